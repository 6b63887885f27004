// The scan as the user starts it: the main window, offscreen, scans a card through "扫描ZOR文件"
// while a 2 ms timer on the UI thread records the longest pause of the event loop. Beside it, in
// the same run over the same photos, the bare exiv2 loop.
// Usage: bench_scan_window CARD_DIR [ROUNDS]. The window figures are the best of ROUNDS warm runs
// (a fresh window each), the pause the worst.
#include "app/MainWindow.h"
#include "bench/scan/BareExiv2.h"
#include "catalogue/Scan.h"
#include "common/AppPaths.h"
#include "settings/SettingsFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kProbeMs = 2;

struct WindowRun
{
    double seconds = 0;
    double longestPauseMs = 0;
    int rows = 0;
};

// Whether the window's scan has ended; the scan ran inside startScan until now.
bool scanEnded(MainWindow &)
{
    return true;
}

WindowRun scanThroughWindow(const QString &card)
{
    MainWindow window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    QTest::qWait(50);

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    window.extraSettings().filePath = card;
    clock.start();
    probe.start();
    // As a click would: the scan starts from an event of the loop.
    QTimer::singleShot(0, &window, [&] { window.startScan(); });
    QTest::qWait(1);
    while (!scanEnded(window))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    WindowRun run;
    run.seconds = clock.nsecsElapsed() / 1e9;
    QCoreApplication::processEvents();
    probe.stop();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    window.locationTimer->stop();
    run.longestPauseMs = double(longest) / 1e6;
    run.rows = window.catalogue().list().count();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_scan_window CARD_DIR [ROUNDS]\n");
        return 2;
    }
    const QString card = args[1];
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 2;
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    QTemporaryDir data;
    AppPaths::setDataDirOverride(data.path());

    QStringList paths;
    listFilesRecursive(card, QString::fromUtf16(kScanExtFilter), paths);
    QStringList photos;
    for (const QString &p : paths)
        if (lowerExt(p) == u".jpg"_s)
            photos << p;
    if (paths.isEmpty()) {
        std::fprintf(stderr, "no media files below %s\n", qPrintable(card));
        return 1;
    }

    (void)scanThroughWindow(card); // warm
    double best = std::numeric_limits<double>::max();
    double worstPause = 0;
    int rows = 0;
    for (int r = 0; r < rounds; ++r) {
        const WindowRun run = scanThroughWindow(card);
        best = std::min(best, run.seconds);
        worstPause = std::max(worstPause, run.longestPauseMs);
        rows = run.rows;
    }
    bareExiv2(photos); // warm
    QElapsedTimer t;
    t.start();
    const int withTime = bareExiv2(photos);
    const double bareSec = t.nsecsElapsed() / 1e9;

    const double windowRate = paths.size() / best;
    const double bareRate = photos.size() / bareSec;
    std::printf("card: %s\nfiles listed: %lld (photos %lld), rows: %d, rounds: %d (warm)\n",
                qPrintable(card), qlonglong(paths.size()), qlonglong(photos.size()), rows, rounds);
    std::printf("%-34s %9.3f s %10.0f files/s  longest pause %.0f ms (goal <= 50)\n",
                "window scan (click to last row)", best, windowRate, worstPause);
    std::printf("%-34s %9.3f s %10.0f files/s  (photos only, %d with a time)\n",
                "bare exiv2 loop, 1 thread", bareSec, bareRate, withTime);
    std::printf("ratio window scan / bare exiv2 (files/s): %.2f\n", windowRate / bareRate);
    return 0;
}
