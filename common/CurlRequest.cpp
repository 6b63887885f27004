/*
 * Builds and configures libcurl easy handles for plain HTTP(S) GETs. initCurlOnce guards the
 * process-wide set-up, newCurlHandle and acceptAnyHeaders hand out owned handles, encodedHttpUrl
 * filters and encodes the address, and setUpHttpGet applies the shared options. A caller then adds
 * its own write callback, may add setCancelFlag, performs the transfer and checks
 * answeredWithSuccess. appendWithin is the size guard for such a write callback.
 */
#include "common/CurlRequest.h"

#include <mutex>
#include <QUrl>

namespace {

// Passed to CURLOPT_MAXREDIRS: once a transfer needs more redirects than this, curl fails it.
constexpr long kMaxRedirects = 15;

// Called by curl while the transfer runs, also while nothing arrives (about once a second).
int checkCancel(void *cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero return makes curl abort the transfer, so curl_easy_perform reports an error
    // instead of CURLE_OK.
    return static_cast<const std::atomic<bool> *>(cancel)->load() ? 1 : 0;
}

} // namespace

void initCurlOnce()
{
    // call_once makes concurrent first callers on worker threads wait until the single
    // curl_global_init has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy newCurlHandle()
{
    initCurlOnce();
    return CurlEasy(curl_easy_init());
}

CurlSlist acceptAnyHeaders()
{
    return CurlSlist(curl_slist_append(nullptr, "Accept: text/html, */*"));
}

QByteArray encodedHttpUrl(const QString &url, bool *https)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    // An invalid address, or any scheme but http or https, gives empty bytes, which callers treat
    // as failure; *https is left untouched then.
    if (!parsed.isValid() || (scheme != u"http" && scheme != u"https"))
        return {};
    *https = scheme == u"https";
    return parsed.toEncoded();
}

void setUpHttpGet(CURL *c, const QByteArray &url, curl_slist *headers,
                  const CurlRequestOptions &options)
{
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                     options.redirectsHttpsOnly ? "https" : "http,https");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS,
                     options.redirectsHttpsOnly ? long(CURLPROTO_HTTPS)
                                                : long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // With FAILONERROR, an HTTP status of 400 or above makes the perform call fail instead of
    // delivering the error page as a body.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Worker threads call this: no SIGALRM-based resolver timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (options.noProxy)
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (options.connectTimeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    if (options.totalTimeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    // A low-speed limit of 1 byte per second over stallSeconds: a transfer that stays below that
    // for the whole span is aborted.
    if (options.stallSeconds > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    }
}

void setCancelFlag(CURL *c, const std::atomic<bool> *cancel)
{
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &checkCancel);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool> *>(cancel));
    // curl only calls the transfer-info callback while progress reporting is on, so NOPROGRESS
    // must be cleared or the flag is never read.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

bool appendWithin(QByteArray &body, const char *data, qsizetype size, qsizetype maxBytes)
{
    // Example: with a body of 30 bytes, a chunk of 5 and a maxBytes of 32, the total would be 35,
    // so nothing is appended, not even the part that would fit.
    if (body.size() + size > maxBytes)
        return false;
    body.append(data, size);
    return true;
}

bool answeredWithSuccess(CURL *c)
{
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // status stays 0 when curl has no response code, and 0 falls outside 200..299.
    return status >= 200 && status <= 299;
}
