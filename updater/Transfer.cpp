#include "updater/Transfer.h"

#include "common/CurlRequest.h"

#include <chrono>
#include <QList>

using namespace Qt::Literals::StringLiterals;

namespace {

// A stalled download ends after this long without a byte; a slow one goes on.
constexpr long kConnectTimeoutMs = 15000;
constexpr long kStallSeconds = 60;
constexpr auto kProgressPace = std::chrono::milliseconds(30);

// One transfer's state, seen by curl's callbacks.
struct Exchange
{
    const TransferSink *sink = nullptr;
    const TransferEvents *events = nullptr;
    int status = 0;       // of the answer whose header is being read
    qint64 announced = 0; // its Content-Length
    bool begun = false;   // begin() was called (a 2xx answer's header is complete)
    qint64 received = 0;  // body bytes handed to the sink
    qint64 reported = -1; // the last count progress() was given
    std::chrono::steady_clock::time_point lastReport;

    void report(bool force)
    {
        if (!events || !events->progress || reported == received)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && reported >= 0 && now - lastReport < kProgressPace)
            return;
        lastReport = now;
        reported = received;
        events->progress(received);
    }
};

size_t onHeader(char *data, size_t size, size_t count, void *userData)
{
    auto *x = static_cast<Exchange *>(userData);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer (after a redirect, or a final one): its own status and length.
        const QList<QByteArray> parts = line.split(' ');
        x->status = parts.size() > 1 ? parts[1].toInt() : 0;
        x->announced = 0;
    } else if (line.isEmpty()) {
        if (x->status >= 200 && x->status <= 299 && !x->begun) {
            if (x->events && x->events->admit && !x->events->admit(x->announced))
                return 0; // makes curl fail the transfer
            x->begun = true;
            if (x->events && x->events->begin)
                x->events->begin(x->announced);
        }
    } else {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 &&
            line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 n = line.mid(colon + 1).trimmed().toLongLong(&ok);
            x->announced = ok && n > 0 ? n : 0;
        }
    }
    return bytes;
}

size_t onBody(char *data, size_t size, size_t count, void *userData)
{
    auto *x = static_cast<Exchange *>(userData);
    const size_t bytes = size * count;
    if (!x->begun)
        return 0; // a body without a complete 2xx header: not ours to keep
    if (!(*x->sink)(data, qsizetype(bytes)))
        return 0; // makes curl fail the transfer
    x->received += qint64(bytes);
    x->report(false);
    return bytes;
}

int onProgress(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *x = static_cast<Exchange *>(userData);
    const bool stop = x->events && x->events->stopRequested && x->events->stopRequested();
    return stop ? 1 : 0;
}

// Runs the prepared request with the exchange's callbacks; true for a complete 2xx answer.
bool perform(CURL *c, Exchange &x)
{
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
    if (curl_easy_perform(c) != CURLE_OK || !answeredWithSuccess(c) || !x.begun)
        return false;
    x.report(true);
    return true;
}

} // namespace

struct FileClient::Impl
{
    CurlEasy curl = newCurlHandle();
    CurlSlist headers = acceptAnyHeaders();
};

FileClient::FileClient() : d(std::make_unique<Impl>())
{
    if (CURL *c = d->curl.get())
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // cookies kept in memory, for our life
}

FileClient::~FileClient() = default;

bool FileClient::get(const QString &url, const TransferSink &sink, const TransferEvents &events)
{
    bool https = false;
    const QByteArray encoded = encodedHttpUrl(url, &https);
    CURL *c = d->curl.get();
    if (encoded.isEmpty() || !c || !d->headers)
        return false;
    CurlRequestOptions options;
    options.userAgent = "Mozilla/3.0 (compatible; Indy Library)";
    options.redirectsHttpsOnly = true;
    options.connectTimeoutMs = kConnectTimeoutMs;
    options.stallSeconds = kStallSeconds;
    options.noProxy = true;
    setUpHttpGet(c, encoded, d->headers.get(), options);
    Exchange x;
    x.sink = &sink;
    x.events = &events;
    return perform(c, x);
}

std::optional<QByteArray> fetchBytes(const QString &url, qsizetype maxBytes,
                                     const HttpLimits &limits,
                                     const std::function<bool()> &stopRequested)
{
    bool https = false;
    const QByteArray encoded = encodedHttpUrl(url, &https);
    if (encoded.isEmpty())
        return std::nullopt;
    const CurlEasy curl = newCurlHandle();
    const CurlSlist headers = acceptAnyHeaders();
    if (!curl || !headers)
        return std::nullopt;
    CURL *c = curl.get();
    // The text fetch's request (common/Http).
    CurlRequestOptions options;
    options.redirectsHttpsOnly = https;
    options.connectTimeoutMs = qMax(0, limits.connectMs);
    options.totalTimeoutMs = qMax(0, limits.totalMs);
    setUpHttpGet(c, encoded, headers.get(), options);

    QByteArray body;
    const TransferSink sink = [&body, maxBytes](const char *data, qsizetype size) {
        return appendWithin(body, data, size, maxBytes);
    };
    TransferEvents events;
    events.stopRequested = stopRequested;
    Exchange x;
    x.sink = &sink;
    x.events = &events;
    if (!perform(c, x) || body.isEmpty())
        return std::nullopt;
    return body;
}
