/*
 * Fetches a text resource with libcurl through the shared request set-up. The address is checked
 * and encoded, a handle and a header list are made, options derived from HttpLimits are applied,
 * and collectBody gathers at most 32 MiB of body. The transfer runs on the calling thread, and the
 * body is decoded only after a 2xx answer.
 */
#include "common/Http.h"

#include "common/CurlRequest.h"

#include <QStringDecoder>

namespace {

// Protects against a server that streams without end within the time limit.
constexpr qsizetype kMaxBodyBytes = 32 * 1024 * 1024;

size_t collectBody(char *data, size_t size, size_t count, void *userData)
{
    const size_t bytes = size * count;
    // Refusing the bytes makes curl fail the transfer.
    return appendWithin(*static_cast<QByteArray *>(userData), data, qsizetype(bytes), kMaxBodyBytes)
               ? bytes
               : 0;
}

} // namespace

QString httpGetText(const QString &url, bool gbk, const HttpLimits &limits)
{
    bool https = false;
    const QByteArray encodedUrl = encodedHttpUrl(url, &https);
    if (encodedUrl.isEmpty())
        return {};

    const CurlEasy curl = newCurlHandle();
    if (!curl)
        return {};
    const CurlSlist headers = acceptAnyHeaders();
    if (!headers)
        return {};

    QByteArray body;
    CURL *c = curl.get();
    CurlRequestOptions options;
    // A request that began over HTTPS may only be redirected to HTTPS.
    options.redirectsHttpsOnly = https;
    options.connectTimeoutMs = qMax(0, limits.connectMs);
    options.totalTimeoutMs = qMax(0, limits.totalMs);
    setUpHttpGet(c, encodedUrl, headers.get(), options);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    // A flag that is already set skips the transfer altogether; otherwise curl polls the flag
    // while the transfer runs.
    if (limits.cancel) {
        if (limits.cancel->load())
            return {};
        setCancelFlag(c, limits.cancel);
    }

    if (curl_easy_perform(c) != CURLE_OK)
        return {};
    if (!answeredWithSuccess(c) || body.isEmpty())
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
