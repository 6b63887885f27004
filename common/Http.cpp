#include "common/Http.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <QStringDecoder>
#include <QUrl>

namespace {

// Protects against a server that streams without end within the time limit.
constexpr qsizetype kMaxBodyBytes = 32 * 1024 * 1024;

size_t collectBody(char *data, size_t size, size_t count, void *userData)
{
    auto *body = static_cast<QByteArray *>(userData);
    const size_t bytes = size * count;
    if (body->size() + qsizetype(bytes) > kMaxBodyBytes)
        return 0; // makes curl fail the transfer
    body->append(data, qsizetype(bytes));
    return bytes;
}

// Called by curl while the transfer runs, also while nothing arrives (about once a second).
int checkCancel(void *cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool> *>(cancel)->load() ? 1 : 0;
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyDeleter
{
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct CurlSlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

} // namespace

QString httpGetText(const QString &url, bool gbk, const HttpLimits &limits)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != u"http" && scheme != u"https"))
        return {};
    const QByteArray encodedUrl = parsed.toEncoded();

    initCurlOnce();
    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl)
        return {};
    std::unique_ptr<curl_slist, CurlSlistDeleter> headers(
        curl_slist_append(nullptr, "Accept: text/html, */*"));
    if (!headers)
        return {};

    QByteArray body;
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, encodedUrl.constData());
    // What was asked over TLS is never followed onto a plain connection.
    const bool tlsOnly = scheme == u"https";
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, tlsOnly ? "https" : "http,https");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS,
                     tlsOnly ? long(CURLPROTO_HTTPS) : long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 15L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Worker threads call this: no SIGALRM-based resolver timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(0, limits.connectMs)));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(qMax(0, limits.totalMs)));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (limits.cancel) {
        if (limits.cancel->load())
            return {};
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &checkCancel);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool> *>(limits.cancel));
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    if (curl_easy_perform(c) != CURLE_OK)
        return {};
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A redirect without a target, or any other non-success answer, is a failure too.
    if (status < 200 || status > 299)
        return {};
    if (body.isEmpty())
        return {};

    if (gbk) {
        QStringDecoder decoder("GBK");
        if (!decoder.isValid())
            return {};
        return decoder.decode(body);
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(body);
}
