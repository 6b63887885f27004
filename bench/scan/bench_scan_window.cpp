// The scan as the user starts it: the main window, offscreen, scans a card through "扫描ZOR文件"
// while a 2 ms timer on the UI thread records the longest pause of the event loop. Beside it, in
// the same run over the same files: the same scan done the way the window did it before (on the
// UI thread, painted by processEvents), and the bare exiv2 loop over the photos.
// Usage: bench_scan_window CARD_DIR [ROUNDS]. The window figures are the best time of ROUNDS warm
// runs (a fresh window each), the pause the worst.
#include "app/MainWindow.h"
#include "app/ScanControl.h"
#include "bench/scan/BareExiv2.h"
#include "catalogue/Scan.h"
#include "common/AppPaths.h"
#include "settings/SettingsFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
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

bool scanEnded(MainWindow &window)
{
    return !window.scanControl().isRunning();
}

// The scan as the window ran it before it had a task of its own: the walk and the adding on the
// UI thread, the window kept painted by processEvents in the progress calls.
void scanOnTheUiThread(MainWindow &window, const QString &card)
{
    QStringList paths;
    listFilesRecursive(card, QString::fromUtf16(kScanExtFilter), paths);
    ScanFilter all;
    addMediaFiles(window.catalogue(), paths, card, &all, [&](int done, int total) {
        window.scanProgress->setText(u"%1/%2"_s.arg(done).arg(total));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    window.scanProgress->clear();
}

WindowRun scanThroughWindow(const QString &card, bool onTheUiThread)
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
    bool started = false;
    bool ended = false;
    clock.start();
    probe.start();
    // As a click would: the scan starts from an event of the loop.
    QTimer::singleShot(0, &window, [&] {
        started = true;
        if (onTheUiThread) {
            scanOnTheUiThread(window, card);
            ended = true;
        } else {
            window.startScan();
        }
    });
    while (!started || !(onTheUiThread ? ended : scanEnded(window)))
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

    // Warm, then the two ways in turns, so that both see the same load.
    (void)scanThroughWindow(card, false);
    WindowRun task{std::numeric_limits<double>::max(), 0, 0};
    WindowRun uiThread{std::numeric_limits<double>::max(), 0, 0};
    for (int r = 0; r < rounds; ++r) {
        for (const bool onTheUiThread : {false, true}) {
            const WindowRun run = scanThroughWindow(card, onTheUiThread);
            WindowRun &best = onTheUiThread ? uiThread : task;
            best.seconds = std::min(best.seconds, run.seconds);
            best.longestPauseMs = std::max(best.longestPauseMs, run.longestPauseMs);
            best.rows = run.rows;
        }
    }
    bareExiv2(photos); // warm
    QElapsedTimer t;
    t.start();
    const int withTime = bareExiv2(photos);
    const double bareSec = t.nsecsElapsed() / 1e9;

    const double taskRate = paths.size() / task.seconds;
    const double uiRate = paths.size() / uiThread.seconds;
    const double bareRate = photos.size() / bareSec;
    std::printf("card: %s\nfiles listed: %lld (photos %lld), rows: %d, rounds: %d (warm; best "
                "time, worst pause)\n",
                qPrintable(card), qlonglong(paths.size()), qlonglong(photos.size()), task.rows,
                rounds);
    std::printf("%-36s %9.3f s %10.0f files/s  longest pause %.0f ms (goal <= 50)\n",
                "window scan, task (click to last row)", task.seconds, taskRate,
                task.longestPauseMs);
    std::printf("%-36s %9.3f s %10.0f files/s  longest pause %.0f ms\n",
                "window scan on the UI thread (before)", uiThread.seconds, uiRate,
                uiThread.longestPauseMs);
    std::printf("%-36s %9.3f s %10.0f files/s  (photos only, %d with a time)\n",
                "bare exiv2 loop, 1 thread", bareSec, bareRate, withTime);
    std::printf("ratio task / bare exiv2 (files/s): %.2f, UI thread / bare exiv2: %.2f, task / UI "
                "thread: %.2f (goal >= 1)\n",
                taskRate / bareRate, uiRate / bareRate, taskRate / uiRate);
    return 0;
}
