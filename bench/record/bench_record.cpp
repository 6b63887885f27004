// The player's flight-record loader against a plain read of the same file (same run, warm page
// cache): a 100,000-entry per-frame record (60 a second, about 28 minutes), read whole into the
// subtitle map with its places from the cache; then the loader's peak memory on a 150 MB record
// of short lines beside a one-minute clip and with no clip length at all.
#include "location/FlightRecordReader.h"
#include "location/LocationCache.h"
#include "metadata/FlightRecord.h"
#include "tests/support/RecordForms.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Peak resident memory since the last reset, in MB.
double peakMb()
{
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}
void resetPeak()
{
    QFile f(u"/proc/self/clear_refs"_s);
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F> double timedMs(F &&f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

qint64 plainRead(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    char buf[64 * 1024];
    for (qint64 n; (n = f.read(buf, sizeof buf)) > 0;)
        total += n;
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir dir;
    if (!dir.isValid() || !openLocationCache(dir.filePath(u"Cha.mdb"_s)).isOpen()) {
        std::fprintf(stderr, "no temporary folder or place cache\n");
        return 1;
    }

    // 150 MB of short lines.
    const QString huge = dir.filePath(u"HUGE.SRT"_s);
    {
        QFile f(huge);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray lines = QByteArray("12\n").repeated(1 << 20);
        for (int k = 0; k < 50; ++k)
            f.write(lines);
    }
    const double base = peakMb();
    SubtitleMap map;
    GeocoderConfig cfg;
    cfg.baseUrl = u"http://127.0.0.1:9/"_s; // never asked: every cell is cached
    for (const qint64 us : {qint64(60) * 1000000, qint64(-1)}) {
        resetPeak();
        const double before = peakMb();
        double ms = 0;
        const std::atomic<bool> goOn{true};
        ms = timedMs([&] { readFlightRecord(huge, map, goOn, cfg, us); });
        const double plainMs = timedMs([&] { plainRead(huge); });
        std::printf("150 MB of short lines, %s: %.1f ms (plain read of all %.1f ms), cut %s, "
                    "peak memory +%.1f MB (process %.1f MB at start)\n",
                    us > 0 ? "one-minute clip" : "no clip length", ms, plainMs,
                    map.isCut() ? "yes" : "no", peakMb() - before, base);
    }

    PerFrameRecord r;
    r.frames = 100000;
    r.fps = 60;
    r.zeroFrames = 120;
    const QString record = dir.filePath(u"FRAMES.SRT"_s);
    {
        QFile f(record);
        if (!f.open(QIODevice::WriteOnly) || f.write(perFrameRecordText(r).toUtf8()) <= 0)
            return 1;
    }
    // The flight stays in a few cells, all known: the loader's work is the reading, not the
    // service.
    for (int k = 0; k <= 8; ++k)
        cacheAdd(QString::fromLatin1(kCacheTableGps), cellKey(r.longitude, r.latitude + k / 60.0),
                 u"杭州市 西湖区 北山街道"_s);
    const qint64 durationUs = qint64(r.frames) * 1000000 / r.fps;

    std::vector<double> plain, parse, loader;
    qint64 bytes = 0;
    qint64 entries = 0;
    int seconds = 0;
    for (int k = 0; k < rounds; ++k) {
        plain.push_back(timedMs([&] { bytes = plainRead(record); }));
        parse.push_back(timedMs([&] {
            entries = 0;
            readFlightEntries(record, [&](const FlightEntry &) {
                ++entries;
                return true;
            });
        }));
        loader.push_back(timedMs([&] {
            const std::atomic<bool> goOn{true};
            readFlightRecord(record, map, goOn, cfg, durationUs);
            seconds = map.count();
        }));
    }
    std::printf("per-frame record: %lld entries, %.1f MB, %d seconds kept in the map\n",
                static_cast<long long>(entries), double(bytes) / 1048576.0, seconds);
    std::printf("  plain read (64 KB pieces)   %8.1f ms   1.00x\n", median(plain));
    std::printf("  reader alone (all entries)  %8.1f ms  %5.2fx\n", median(parse),
                median(parse) / median(plain));
    std::printf("  loader (subtitle map)       %8.1f ms  %5.2fx\n", median(loader),
                median(loader) / median(plain));

    closeLocationCache();
    return 0;
}
