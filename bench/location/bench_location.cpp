// The location pass over a long list: requests made, whether the cost of a tick grows with the
// list, and how the window's event loop fares while the service is silent or refuses.
// Runs 1 and 2 tick back-to-back (a zero timer), not at the timer's 10 ms; runs 3 and 4 at 10 ms
// as in the window. A 1 ms probe timer measures the longest pause of the event loop.
#include "catalogue/Catalogue.h"
#include "catalogue/LocationPass.h"
#include "location/LocationCache.h"
#include "tests/support/TestHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kCells = 50;
constexpr int kWindow = 1000;

TestHttpResponse placeAnswer(const TestHttpRequest &req)
{
    const QUrlQuery query(QString::fromUtf8(req.target.mid(req.target.indexOf('?') + 1)));
    const QString location = query.queryItemValue(u"location"_s);
    const QJsonObject result{
        {"address_component", QJsonObject{{"city", u"测试市"_s}, {"district", location}}},
        {"formatted_addresses", QJsonObject{{"recommend", u"某路"_s}}}};
    const QJsonObject root{{"status", 0}, {"result", result}};
    return {200,  QJsonDocument(root).toJson(QJsonDocument::Compact), "application/json", {}, false,
            false};
}

TestHttpResponse refusal()
{
    return {200,  R"({"status":120,"message":"too many requests"})", "application/json", {}, false,
            false};
}

// Row i lies in cell i % 50 (one degree of longitude apart), at one of 35 spots in that cell.
// base moves all cells by whole degrees of latitude, so that runs need not share cells.
void fillCatalogue(Catalogue &cat, int rows, int firstIndex, double base = 30.0)
{
    for (int i = 0; i < rows; ++i) {
        const int n = firstIndex + i;
        const int cell = n % kCells;
        const double lon = 100.0 + cell + 0.0050 + (n % 7) * 0.001;
        const double lat = base + 0.0100 + (n % 5) * 0.001;
        auto item = std::make_shared<MediaItem>();
        item->fileName = u"P%1.JPG"_s.arg(n, 6, 10, QChar(u'0'));
        item->folder = u"/100MEDIA/"_s;
        item->position = positionFromText(u"%1,%2"_s.arg(lon, 0, 'f', 4).arg(lat, 0, 'f', 4));
        item->shootingTime = QDateTime(QDate(2016, 5, 1), QTime(10, 20, 30), Qt::UTC);
        item->sizeText = u"1.00"_s;
        cat.addItem(std::move(item));
    }
}

double medianUs(std::vector<qint64> ns)
{
    if (ns.empty())
        return 0;
    std::nth_element(ns.begin(), ns.begin() + ns.size() / 2, ns.end());
    return double(ns[ns.size() / 2]) / 1000.0;
}

double meanUs(const std::vector<qint64> &ns, size_t from, size_t to)
{
    if (to <= from)
        return 0;
    return std::accumulate(ns.begin() + from, ns.begin() + to, 0.0) / double(to - from) / 1000.0;
}

struct PassFigures
{
    int rows = 0;
    int requests = 0;
    int ticks = 0;            // all ticks, those that waited for an answer included
    int fillingTicks = 0;     // ticks that wrote at least one row
    double firstUs = 0;       // mean filling tick over the first 1,000 rows
    double lastUs = 0;        // mean filling tick over the last 1,000 rows
    double firstMedianUs = 0; // medians: less moved by other work on the machine
    double lastMedianUs = 0;
    double longestTickMs = 0;
    double longestPauseMs = 0; // the longest the event loop did not come round (probe timer)
    double seconds = 0;
    double rowsPerSecond = 0;
    bool allFilled = true;
};

// Runs the pass to its end in an event loop, ticking every intervalMs.
PassFigures runPass(Catalogue &cat, LocationPass &pass, const GeocoderConfig &cfg,
                    const TestHttpServer &server, int intervalMs)
{
    PassFigures f;
    MediaListModel &list = cat.list();
    f.rows = list.count();
    const int requestsBefore = server.requestCount();
    std::vector<qint64> fillNs;
    fillNs.reserve(size_t(f.rows) + 1);
    QEventLoop loop;
    QTimer ticker;
    ticker.setInterval(intervalMs);
    QElapsedTimer total;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const size_t pendingBefore = list.pendingRows().size();
        QElapsedTimer t;
        t.start();
        const bool more = pass.step(cfg);
        const qint64 ns = t.nsecsElapsed();
        f.longestTickMs = std::max(f.longestTickMs, double(ns) / 1e6);
        ++f.ticks;
        if (list.pendingRows().size() != pendingBefore)
            fillNs.push_back(ns);
        if (!more) {
            ticker.stop();
            loop.quit();
        }
    });
    // The probe: the gap between two of its 1 ms timeouts, less the millisecond, is how long
    // the event loop was away.
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QElapsedTimer sinceProbe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        f.longestPauseMs =
            std::max(f.longestPauseMs, double(sinceProbe.nsecsElapsed()) / 1e6 - 1.0);
        sinceProbe.restart();
    });
    total.start();
    sinceProbe.start();
    probe.start();
    ticker.start();
    loop.exec();
    probe.stop();
    f.seconds = double(total.nsecsElapsed()) / 1e9;
    f.requests = server.requestCount() - requestsBefore;
    f.fillingTicks = int(fillNs.size());
    const size_t n = fillNs.size();
    const size_t w = std::min<size_t>(kWindow, n);
    f.firstUs = meanUs(fillNs, 0, w);
    f.lastUs = meanUs(fillNs, n - w, n);
    f.firstMedianUs = medianUs(std::vector<qint64>(fillNs.begin(), fillNs.begin() + w));
    f.lastMedianUs = medianUs(std::vector<qint64>(fillNs.end() - w, fillNs.end()));
    f.rowsPerSecond = f.seconds > 0 ? f.rows / f.seconds : 0;
    for (int r = 0; r < f.rows; ++r)
        if (list.subItem(r, kSubPlace).trimmed() == u"..."_s)
            f.allFilled = false;
    return f;
}

void printTicks(const char *title, const PassFigures &f)
{
    std::printf("%s\n", title);
    std::printf("  rows %d, requests made %d, ticks %d (%d wrote rows), all rows filled: %s\n",
                f.rows, f.requests, f.ticks, f.fillingTicks, f.allFilled ? "yes" : "NO");
    std::printf("  mean tick, first %d rows: %8.1f us\n", kWindow, f.firstUs);
    std::printf("  mean tick, last  %d rows: %8.1f us\n", kWindow, f.lastUs);
    std::printf("  ratio last/first: %.2f\n", f.firstUs > 0 ? f.lastUs / f.firstUs : 0.0);
    std::printf("  median tick, first/last %d rows: %.1f / %.1f us (ratio %.2f)\n", kWindow,
                f.firstMedianUs, f.lastMedianUs,
                f.firstMedianUs > 0 ? f.lastMedianUs / f.firstMedianUs : 0.0);
    std::printf("  rows per second (ticks back-to-back): %.0f\n", f.rowsPerSecond);
    std::printf("  longest tick %.2f ms, longest event-loop pause %.2f ms\n", f.longestTickMs,
                f.longestPauseMs);
}

int envInt(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const CacheOpenResult opened = openLocationCache(dir.filePath(u"Cha.mdb"_s));
    if (opened.status != CacheOpenStatus::Created) {
        std::fprintf(stderr, "cache not created: %s\n", qPrintable(opened.error));
        return 2;
    }
    TestHttpServer server(placeAnswer);
    GeocoderConfig cfg;
    cfg.baseUrl = server.baseUrl();
    cfg.key = u"BENCH-KEY"_s;
    bool ok = true;

    // Anchors measured in the same run: one service request and one cache lookup on their own.
    QElapsedTimer t;
    t.start();
    constexpr int kAnchorRequests = 50;
    for (int i = 0; i < kAnchorRequests; ++i)
        reverseGeocode(u"1.0000"_s, u"1.0000"_s, cfg);
    const double requestUs = double(t.nsecsElapsed()) / kAnchorRequests / 1000.0;
    cacheAdd(QString::fromLatin1(kCacheTableGps), u"anchor"_s, u"x"_s);
    constexpr int kAnchorLookups = 5000;
    t.restart();
    for (int i = 0; i < kAnchorLookups; ++i)
        cacheGet(QString::fromLatin1(kCacheTableGps), u"anchor"_s);
    const double lookupUs = double(t.nsecsElapsed()) / kAnchorLookups / 1000.0;
    std::printf("anchor: one ReverseGeocode to 127.0.0.1 %.1f us, one CacheGet hit %.1f us\n",
                requestUs, lookupUs);

    // 1 and 2: a service that answers at once.
    PassFigures fresh;
    {
        Catalogue cat;
        LocationPass pass(cat);
        fillCatalogue(cat, 10000, 0);
        fresh = runPass(cat, pass, cfg, server, 0);
        printTicks("1. 10,000 rows in 50 cells, fresh cache:", fresh);
    }
    PassFigures cached;
    {
        Catalogue cat;
        LocationPass pass(cat);
        fillCatalogue(cat, 20000, 10000);
        cached = runPass(cat, pass, cfg, server, 0);
        printTicks("2. 20,000 rows in the same 50 cells, all cached:", cached);
    }
    const bool answeredOk = fresh.requests == kCells && cached.requests == 0 && fresh.allFilled &&
                            cached.allFilled && fresh.fillingTicks == fresh.rows &&
                            cached.fillingTicks == cached.rows;
    std::printf("%s\n", answeredOk ? "requests as expected (50, then 0)"
                                   : "UNEXPECTED request count or rows");
    ok = ok && answeredOk;

    // 3: a service that takes each request and never answers. The window's limit is 5 s; the
    // run uses SILENT_LIMIT_MS (default 500) so that it ends in reasonable time.
    {
        const int limitMs = envInt("SILENT_LIMIT_MS", 500);
        server.setHandler([](const TestHttpRequest &) {
            TestHttpResponse r;
            r.hang = true;
            return r;
        });
        GeocoderConfig silent = cfg;
        silent.limits = HttpLimits{limitMs, limitMs};
        t.restart();
        reverseGeocode(u"1.0000"_s, u"1.0000"_s, silent);
        const double anchorMs = double(t.nsecsElapsed()) / 1e6;
        // Fresh cells: latitude 40 instead of 30.
        Catalogue cat;
        LocationPass pass(cat);
        fillCatalogue(cat, 10000, 0, 40.0);
        const PassFigures f = runPass(cat, pass, silent, server, 10);
        std::printf("3. a silent service, 10,000 rows in 50 new cells, ticks at 10 ms, request "
                    "limit %d ms:\n",
                    limitMs);
        std::printf("  requests made %d (goal: at most %d), all rows \"未知\": %s\n", f.requests,
                    kCells, f.allFilled ? "yes" : "NO");
        std::printf("  pass %.1f s; anchor: one request running out of time %.0f ms\n", f.seconds,
                    anchorMs);
        std::printf("  ratio pass time / (rows x anchor) = %.5f (the time one request per row "
                    "would take)\n",
                    f.seconds * 1000.0 / (f.rows * anchorMs));
        std::printf("  with the window's 5 s limit: about %.0f s for the pass (one request per row "
                    "would be %.1f h)\n",
                    f.requests * 5.0, f.rows * 5.0 / 3600.0);
        std::printf("  longest tick %.2f ms, longest event-loop pause %.2f ms (goal: 100 ms)\n",
                    f.longestTickMs, f.longestPauseMs);
        ok = ok && f.requests <= kCells && f.allFilled && f.longestPauseMs <= 100.0;
    }

    // 4: a service that refuses (status 120) for its first 10 s, then answers. Fresh cells and a
    // fresh cache file.
    {
        const int limitedMs = envInt("LIMITED_MS", 10000);
        closeLocationCache();
        openLocationCache(dir.filePath(u"Cha2.mdb"_s));
        struct Limited
        {
            std::mutex mutex;
            QElapsedTimer since;
            std::vector<qint64> refusedAtMs;
        } state;
        server.setHandler([&state, limitedMs](const TestHttpRequest &req) {
            std::lock_guard lock(state.mutex);
            if (!state.since.isValid())
                state.since.start();
            const qint64 at = state.since.elapsed();
            if (at < limitedMs) {
                state.refusedAtMs.push_back(at);
                return refusal();
            }
            return placeAnswer(req);
        });
        Catalogue cat;
        LocationPass pass(cat);
        fillCatalogue(cat, 10000, 0, 50.0);
        const PassFigures f = runPass(cat, pass, cfg, server, 0);
        std::lock_guard lock(state.mutex);
        const int refused = int(state.refusedAtMs.size());
        std::printf("4. a service refusing (status 120) for its first %.0f s, then answering; "
                    "10,000 rows in 50 new cells, ticks back-to-back:\n",
                    limitedMs / 1000.0);
        QStringList at;
        for (qint64 ms : state.refusedAtMs)
            at << QString::number(double(ms) / 1000.0, 'f', 2);
        std::printf("  refused requests %d, at %s s: %.2f requests/s while limited (goal: a "
                    "few at most)\n",
                    refused, qPrintable(at.join(u", "_s)), refused * 1000.0 / limitedMs);
        std::printf("  requests in all %d, pass %.1f s, all rows filled: %s\n", f.requests,
                    f.seconds, f.allFilled ? "yes" : "NO");
        std::printf("  longest tick %.2f ms, longest event-loop pause %.2f ms\n", f.longestTickMs,
                    f.longestPauseMs);
        ok = ok && f.allFilled && refused * 1000.0 / limitedMs <= 3.0;
    }
    closeLocationCache();
    std::printf("%s\n", ok ? "all goals met" : "SOME GOAL MISSED");
    return ok ? 0 : 1;
}
