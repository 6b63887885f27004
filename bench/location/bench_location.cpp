// The location pass over a long list: requests made, and whether the cost of a tick grows with
// the list. Ticks run back-to-back, not at the timer's 10 ms.
#include "catalogue/Catalogue.h"
#include "catalogue/LocationPass.h"
#include "location/LocationCache.h"
#include "tests/support/TestHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kCells = 50;
constexpr int kWindow = 1000;

// Any position gets a place named after its location text; one answer per request.
TestHttpResponse answer(const TestHttpRequest &req)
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

// Row i lies in cell i % 50 (one degree of longitude apart), at one of 35 spots in that cell.
void fillCatalogue(Catalogue &cat, int rows, int firstIndex)
{
    for (int i = 0; i < rows; ++i) {
        const int n = firstIndex + i;
        const int cell = n % kCells;
        const double lon = 100.0 + cell + 0.0050 + (n % 7) * 0.001;
        const double lat = 30.0100 + (n % 5) * 0.001;
        auto item = std::make_unique<MediaItem>();
        item->fileName = u"P%1.JPG"_s.arg(n, 6, 10, QChar(u'0'));
        item->folder = u"/100MEDIA/"_s;
        item->kind = u"图片"_s;
        item->position = u"%1,%2"_s.arg(lon, 0, 'f', 4).arg(lat, 0, 'f', 4);
        item->shootingTime = u"2016/05/01 10:20:30"_s;
        const QString key = itemKey(item->fileName, item->shootingTime);
        cat.list().addRow(item->fileName,
                          {item->kind, u"1.00"_s, u"..."_s, item->shootingTime, QString()},
                          kIconPhoto);
        cat.insertItem(key, std::move(item));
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
    int ticks = 0;
    double firstUs = 0;       // mean tick over the first 1,000 rows
    double lastUs = 0;        // mean tick over the last 1,000 rows
    double firstCachedUs = 0; // the same, without the ticks that asked the service
    double firstMedianUs = 0; // medians: less moved by other work on the machine
    double lastMedianUs = 0;
    double rowsPerSecond = 0;
    bool allFilled = true;
};

PassFigures runPass(Catalogue &cat, const GeocoderConfig &cfg, const TestHttpServer &server)
{
    PassFigures f;
    f.rows = cat.list().count();
    const int requestsBefore = server.requestCount();
    std::vector<qint64> tickNs;
    std::vector<bool> asked;
    tickNs.reserve(size_t(f.rows) + 1);
    QElapsedTimer total;
    total.start();
    for (;;) {
        const int before = server.requestCount();
        QElapsedTimer t;
        t.start();
        const bool more = locationPassStep(cat, cfg);
        const qint64 ns = t.nsecsElapsed();
        if (!more)
            break;
        tickNs.push_back(ns);
        asked.push_back(server.requestCount() != before);
    }
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    f.ticks = int(tickNs.size());
    f.requests = server.requestCount() - requestsBefore;
    // Every row has a position, so tick k fills row k.
    const size_t n = tickNs.size();
    const size_t w = std::min<size_t>(kWindow, n);
    f.firstUs = meanUs(tickNs, 0, w);
    f.lastUs = meanUs(tickNs, n - w, n);
    std::vector<qint64> cachedFirst;
    for (size_t k = 0; k < w; ++k)
        if (!asked[k])
            cachedFirst.push_back(tickNs[k]);
    f.firstCachedUs = meanUs(cachedFirst, 0, cachedFirst.size());
    f.firstMedianUs = medianUs(std::vector<qint64>(tickNs.begin(), tickNs.begin() + w));
    f.lastMedianUs = medianUs(std::vector<qint64>(tickNs.end() - w, tickNs.end()));
    f.rowsPerSecond = seconds > 0 ? f.rows / seconds : 0;
    for (int r = 0; r < f.rows; ++r)
        if (cat.list().subItem(r, kSubPlace).trimmed() == u"..."_s)
            f.allFilled = false;
    return f;
}

void print(const char *title, const PassFigures &f)
{
    std::printf("%s\n", title);
    std::printf("  rows %d, ticks %d, requests made %d, all rows filled: %s\n", f.rows, f.ticks,
                f.requests, f.allFilled ? "yes" : "NO");
    std::printf("  mean tick, first %d rows: %8.1f us (cache hits only: %.1f us)\n", kWindow,
                f.firstUs, f.firstCachedUs);
    std::printf("  mean tick, last  %d rows: %8.1f us\n", kWindow, f.lastUs);
    std::printf("  ratio last/first: %.2f, last/first cache hits: %.2f\n",
                f.firstUs > 0 ? f.lastUs / f.firstUs : 0.0,
                f.firstCachedUs > 0 ? f.lastUs / f.firstCachedUs : 0.0);
    std::printf("  median tick, first/last %d rows: %.1f / %.1f us (ratio %.2f)\n", kWindow,
                f.firstMedianUs, f.lastMedianUs,
                f.firstMedianUs > 0 ? f.lastMedianUs / f.firstMedianUs : 0.0);
    std::printf("  rows per second (ticks back-to-back): %.0f\n", f.rowsPerSecond);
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
    TestHttpServer server(answer);
    GeocoderConfig cfg;
    cfg.baseUrl = server.baseUrl();
    cfg.key = u"BENCH-KEY"_s;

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

    PassFigures fresh;
    {
        Catalogue cat;
        fillCatalogue(cat, 10000, 0);
        fresh = runPass(cat, cfg, server);
        print("10,000 rows in 50 cells, fresh cache:", fresh);
    }
    PassFigures cached;
    {
        Catalogue cat;
        fillCatalogue(cat, 20000, 10000);
        cached = runPass(cat, cfg, server);
        print("20,000 rows in the same 50 cells, all cached:", cached);
    }
    closeLocationCache();

    const bool ok = fresh.requests == kCells && cached.requests == 0 && fresh.allFilled &&
                    cached.allFilled && fresh.ticks == fresh.rows && cached.ticks == cached.rows;
    std::printf("%s\n", ok ? "requests as expected (50, then 0)" : "UNEXPECTED request count");
    return ok ? 0 : 1;
}
