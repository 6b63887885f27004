// The folder scan over a card, beside two anchors measured in the same run over the same files:
// a bare single-threaded exiv2 loop reading the same three tags, and exiftool.
// Usage: bench_scan CARD_DIR [ROUNDS]. Every figure is the best of ROUNDS warm runs.
#include "bench/scan/BareExiv2.h"
#include "catalogue/Catalogue.h"
#include "catalogue/Scan.h"

#include <exiv2/exiv2.hpp>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

double bestOf(int rounds, const std::function<void()> &run)
{
    run(); // warm: the page cache holds the files from here on
    double best = std::numeric_limits<double>::max();
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        run();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_scan CARD_DIR [ROUNDS]\n");
        return 2;
    }
    const QString card = args[1];
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);

    QStringList paths;
    const double listSec = bestOf(rounds, [&] {
        paths.clear();
        listFilesRecursive(card, QString::fromUtf16(kScanExtFilter), paths);
    });
    QStringList photos;
    for (const QString &p : paths)
        if (lowerExt(p) == u".jpg"_s)
            photos << p;
    if (paths.isEmpty()) {
        std::fprintf(stderr, "no media files below %s\n", qPrintable(card));
        return 1;
    }

    int added = 0;
    const double scanSec = bestOf(rounds, [&] {
        Catalogue cat;
        ScanFilter all;
        added = addMediaFiles(cat, paths, card, &all).added;
    });
    int withTime = 0;
    const double bareSec = bestOf(rounds, [&] { withTime = bareExiv2(photos); });

    double exiftoolSec = -1.0;
    int exiftoolLines = 0;
    const QString exiftool = QStandardPaths::findExecutable("exiftool");
    if (!exiftool.isEmpty()) {
        // exiftool is slow: one warm-up and one timed run.
        exiftoolSec = bestOf(1, [&] {
            QProcess proc;
            proc.start(exiftool, {"-fast", "-q", "-r", "-p",
                                  "$ExifIFD:CreateDate $GPSLatitude# $GPSLongitude#", card});
            proc.waitForFinished(-1);
            exiftoolLines = int(proc.readAllStandardOutput().count('\n'));
        });
    }

    const double scanAll = listSec + scanSec;
    std::printf("card: %s\nfiles listed: %lld (photos %lld), rows added: %d, rounds: %d (warm, "
                "best of)\n",
                qPrintable(card), qlonglong(paths.size()), qlonglong(photos.size()), added, rounds);
    std::printf("%-34s %9.3f s %10.0f files/s\n", "ListFilesRecursive", listSec,
                paths.size() / listSec);
    std::printf("%-34s %9.3f s %10.0f files/s\n", "AddMediaFiles", scanSec, paths.size() / scanSec);
    std::printf("%-34s %9.3f s %10.0f files/s\n", "scan total (list + add)", scanAll,
                paths.size() / scanAll);
    std::printf("%-34s %9.3f s %10.0f files/s  (photos only, %d with a time)\n",
                "bare exiv2 loop, 1 thread", bareSec, photos.size() / bareSec, withTime);
    if (exiftoolSec > 0)
        std::printf("%-34s %9.3f s %10.0f files/s  (%d lines)\n", "exiftool -fast -r -p",
                    exiftoolSec, paths.size() / exiftoolSec, exiftoolLines);
    else
        std::printf("exiftool not found: no exiftool figure\n");
    // Rates per file, since the scan also handles the videos the bare loop skips.
    const double scanRate = paths.size() / scanAll;
    const double bareRate = photos.size() / bareSec;
    std::printf("ratio bare exiv2 / scan (files/s): %.2f  (goal <= 2)\n", bareRate / scanRate);
    if (exiftoolSec > 0)
        std::printf("ratio scan / exiftool (files/s):   %.1f  (goal >= 20)\n",
                    scanRate / (paths.size() / exiftoolSec));
    return 0;
}
