// The video window played headless to the end of a clip with its flight record beside it: the
// real window (offscreen), its picture panel fitted to 1280x720, the overlay on or off, and one
// capture during play. Beside it, in the same run and in turns, the ffmpeg CLI decoding the same
// clip scaled to 1280x720 BGRA (the anchor).
//
//   bench_video_window compare ROUNDS CLIP [BENCH_PLAYER]  the comparison (see run.sh); with
//                                                      the path of bench_player, the engine
//                                                      alone is one more contender
//   bench_video_window window CLIP on|off|timed [capture] [panel]  one playback, figures on
//                                                      stdout; "panel" shows the flight's picture
//   bench_video_window panel ROUNDS CLIP               overlay on, the flight's picture shown
//                                                      against hidden, in turns
//
// "timed" is "on" with the window's hook replaced by the same overlay drawing wrapped in a clock,
// so that the hook's own time per frame can be printed.
#include "catalogue/Catalogue.h"
#include "catalogue/MediaItem.h"
#include "location/Geocoder.h"
#include "location/LocationCache.h"
#include "preview/TelemetryOverlay.h"
#include "preview/VideoPanel.h"
#include "preview/VideoWindow.h"

#include "BenchMeasure.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

// The record has one block per second, so 600 blocks cover ten minutes of flight.
constexpr int kRecordSeconds = 600;
// The capture is clicked at the first position at or past 4 s.
constexpr qint64 kCaptureAtUs = 4000000;
// Drops are counted from the click to this long after the capture's end.
constexpr int kAfterCaptureMs = 1000;
// The same place text is stored in the cache for every cell and given to the catalogue item.
const QString kPlace = u"四川省 成都市 天府大道"_s;

// A record of a slow flight away from the take-off point, one block a second, and the places of
// its cells in the cache (so no service is asked).
bool writeRecord(const QString &path)
{
    // Formats s as hh:mm:ss,000. For example, 75 gives 00:01:15,000.
    auto clock = [](int s) {
        return u"%1:%2:%3,000"_s.arg(s / 3600, 2, 10, QChar(u'0'))
            .arg(s / 60 % 60, 2, 10, QChar(u'0'))
            .arg(s % 60, 2, 10, QChar(u'0'));
    };
    QString text;
    QSet<QString> cells;
    // Block s+1 runs from second s to s+1, and its longitude and latitude step by 0.0001 and
    // 0.00005 a second from the start point.
    for (int s = 0; s < kRecordSeconds; ++s) {
        const double lon = 104.0600 + 0.0001 * s;
        const double lat = 30.5400 + 0.00005 * s;
        text +=
            QString::number(s + 1) + u"\r\n"_s + clock(s) + u" --> "_s + clock(s + 1) + u"\r\n"_s;
        // The clock on this line starts at 16 h, and whole hours of s are added to it.
        text += u"HOME(104.0600,30.5400) 2016.05.18 %1:%2:%3\r\n"_s
                    .arg(16 + s / 3600, 2, 10, QChar(u'0'))
                    .arg(s / 60 % 60, 2, 10, QChar(u'0'))
                    .arg(s % 60, 2, 10, QChar(u'0'));
        text += u"GPS(%1,%2,20) BAROMETER:30.5\r\n"_s.arg(lon, 0, 'f', 4).arg(lat, 0, 'f', 4);
        text += u"ISO:100 Shutter:60 EV:0 Fnum:F2.8\r\n\r\n"_s;
        // The set makes sure each cell key is added to the cache only once, however many seconds
        // fall in the same cell. Any failed add stops the whole record with false.
        const QString cell = cellKey(lon, lat);
        if (!cells.contains(cell)) {
            cells.insert(cell);
            if (!cacheAdd(QString::fromLatin1(kCacheTableGps), cell, kPlace))
                return false;
        }
    }
    QFile f(path);
    // The blocks are joined with CRLF line ends and written as UTF-8. The result is false if the
    // file can't be opened or nothing is written.
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) > 0;
}

int windowMain(const QStringList &args)
{
    // The clip is made absolute because a symlink's relative target would be resolved from the
    // temporary directory, not from the working directory.
    const QString clip = QFileInfo(args.value(1)).absoluteFilePath();
    const QString overlay = args.value(2, u"on"_s);
    // The flags after the overlay word can come in any order.
    const bool capture = args.mid(3).contains(u"capture"_s);
    const bool flightPanel = args.mid(3).contains(u"panel"_s);
    QTemporaryDir dir;
    // The cache has to be open before writeRecord, which fills it. It is closed at the end of this
    // function.
    if (!dir.isValid() || !openLocationCache(dir.filePath(u"Cha.mdb"_s)).isOpen())
        return 1;
    // The clip, linked, beside its flight record.
    const QString video = dir.filePath(u"flight.mp4"_s);
    // The link and the record share the base name "flight" in one folder. Any failure in either
    // exits with 1 before a window exists.
    if (!QFile::link(clip, video) || !writeRecord(dir.filePath(u"flight.SRT"_s)))
        return 1;
    const QString captures = dir.filePath(u"captures"_s);
    QDir().mkpath(captures);

    Catalogue catalogue;
    auto item = std::make_shared<MediaItem>();
    item->fileName = QFileInfo(video).fileName();
    item->folder = dir.path() + u'/';
    item->kind = MediaKind::Video;
    item->shootingTime = QDateTime(QDate(2016, 5, 18), QTime(16, 0), Qt::UTC);
    item->sizeText = u"1.00"_s;
    item->place = ItemPlace::resolved(kPlace);
    catalogue.addItem(std::move(item));
    // Exits with 1 before playing unless the catalogue resolves row 0 to the linked file.
    if (catalogue.sourcePath(0) != video)
        return 1;

    VideoWindow window;
    window.setCatalogue(&catalogue);
    VideoListHooks hooks;
    hooks.geocoderConfig = [] {
        GeocoderConfig cfg;
        cfg.baseUrl = u"http://127.0.0.1:9/"_s; // nothing listens: the cache answers
        return cfg;
    };
    hooks.captureFolder = [captures] { return captures; };
    window.setListHooks(std::move(hooks));
    // The picture stays 1280x720 with the flight's picture beside it.
    window.resize(1280 + (flightPanel ? 280 : 0), 720 + 62);
    window.show();
    if (flightPanel)
        window.setFlightPanelShown(true);
    // Processing events lets show and resize take effect before playback starts.
    QCoreApplication::processEvents();

    // The counters are atomics because the hook and the final printf may run on different threads.
    std::atomic<qint64> hookNs{0};
    std::atomic<qint64> hookCalls{0};
    TelemetryOverlay timedOverlay;
    // "off" hides the subtitles and "on" keeps the window's own hook. Only "timed" replaces it.
    if (overlay == u"off") {
        window.setSubtitlesShown(false);
    } else if (overlay == u"timed") {
        // The replacement draws through a separate TelemetryOverlay with the window's subtitles
        // and adds each call's duration. hookNs / hookCalls gives the mean per frame shown.
        window.player().setVideoHook([&](VideoHookFrame &frame, qint64 pts, bool &) {
            QElapsedTimer t;
            t.start();
            timedOverlay.draw(window.subtitles(), frame, pts);
            hookNs += t.nsecsElapsed();
            ++hookCalls;
        });
    }

    QEventLoop loop;
    bool ended = false;
    bool failed = false;
    bool clicked = false;
    qint64 droppedAtClick = -1, droppedAfter = -1;
    QElapsedTimer captureClock;
    double captureMs = -1;
    QString saved;
    QObject::connect(&window.player(), &Player::stateChanged, &loop, [&](PlayState s) {
        if (s == PlayState::Ended) {
            ended = true;
            // The drops after a capture that ended near the clip's end are all counted.
            QTimer::singleShot(captureMs < 0 && clicked ? 3000 : 0, &loop, &QEventLoop::quit);
        }
    });
    QObject::connect(&window.player(), &Player::errorOccurred, &loop,
                     [&](PlayerError, const QString &message) {
                         fprintf(stderr, "error: %s\n", qPrintable(message));
                         failed = true;
                         loop.quit();
                     });
    QObject::connect(&window.player(), &Player::positionChanged, &loop, [&](qint64 pts) {
        // Only one click is made, at the first position at or past kCaptureAtUs, and only in
        // capture mode.
        if (!capture || clicked || pts < kCaptureAtUs)
            return;
        clicked = true;
        // The drop count at the click is the baseline for capture_dropped.
        droppedAtClick = window.player().statistics().droppedFrames;
        captureClock.start();
        window.captureButton->click();
    });
    QObject::connect(&window, &VideoWindow::captureEnded, &loop, [&](const QString &path) {
        // captureMs is measured from the click to the captureEnded signal.
        captureMs = double(captureClock.nsecsElapsed()) / 1e6;
        saved = path;
        // The drop count kAfterCaptureMs after the capture ends closes the capture window. The
        // loop quits here only if playback already ended; otherwise the Ended handler quits it.
        QTimer::singleShot(kAfterCaptureMs, &loop, [&] {
            droppedAfter = window.player().statistics().droppedFrames;
            if (ended)
                loop.quit();
        });
    });

    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    window.openRow(0);
    // Ten minutes caps the whole run.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const PlayerStatistics stats = window.player().statistics();
    // If the capture's one-second mark never came, the drops at the end are used instead.
    if (droppedAfter < 0)
        droppedAfter = stats.droppedFrames;
    const QSize panel = window.panel->surfaceSize();
    window.hide(); // stops playback
    // Taken after hide, so the CPU figure includes stopping.
    const double cpu = cpuSeconds() - cpuBefore;
    printf("RESULT ended=%d decoded=%lld shown=%lld dropped=%lld wall=%.3f cpu=%.3f "
           "peak_mb=%.1f panel=%dx%d subtitles=%d\n",
           ended && !failed, stats.decodedFrames, stats.shownFrames, stats.droppedFrames, elapsed,
           cpu, double(peakKb()) / 1024.0, panel.width(), panel.height(),
           window.subtitles().count());
    if (overlay == u"timed")
        printf("HOOK calls=%lld us_per_frame=%.1f\n", hookCalls.load(),
               hookCalls ? double(hookNs) / 1000.0 / double(hookCalls) : 0.0);
    // capture_dropped is the drops between the click and the one-second mark. capture_ms is -1 if
    // no captureEnded came.
    if (capture)
        printf("CAPTURE saved=%d capture_ms=%.0f capture_dropped=%lld file=%s\n", !saved.isEmpty(),
               captureMs, droppedAfter - droppedAtClick, qPrintable(QFileInfo(saved).fileName()));
    closeLocationCache();
    // Exits 0 only when the clip ended without error and, in capture mode, a file was saved.
    return ended && !failed && (!capture || !saved.isEmpty()) ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// The comparison

struct Sample
{
    Measured m;
    // captureDropped, hookUs and captureMs stay -1 for runs that don't print them. For example,
    // only "timed" prints us_per_frame.
    qint64 decoded = -1, shown = -1, dropped = -1, captureDropped = -1;
    double hookUs = -1, captureMs = -1;
    bool ok = false;
};

int compareMain(const QStringList &args)
{
    const int rounds = std::max(1, args.value(1).toInt());
    const QString clip = args.value(2);
    const QString enginePlayer = args.value(3);
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir work;
    const QString out = work.filePath(u"out.txt"_s);

    enum Contender
    {
        Off,
        Timed,
        Capture,
        FfmpegScaled,
        Engine,
        kContenders
    };
    const char *names[kContenders] = {
        "window, overlay off", "window, overlay on (hook timed)", "window, overlay on, one capture",
        "ffmpeg -threads 2 scale 1280x720 bgra", "engine alone (bench_player play, hook)"};
    const int contenders = enginePlayer.isEmpty() ? kContenders - 1 : kContenders;
    std::vector<Sample> samples[kContenders];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < contenders; ++k) {
            // The start rotates over the contenders actually run. With 4, round 1 begins with
            // Timed and ends with Off.
            const int who = (k + round) % contenders;
            Sample s;
            if (who == FfmpegScaled) {
                s.m = runMeasured({u"ffmpeg"_s, u"-nostdin"_s, u"-loglevel"_s, u"error"_s,
                                   u"-threads"_s, u"2"_s, u"-i"_s, clip, u"-vf"_s,
                                   u"scale=1280:720"_s, u"-pix_fmt"_s, u"bgra"_s, u"-f"_s,
                                   u"null"_s, u"-"_s},
                                  out);
                s.ok = s.m.status == 0;
            } else if (who == Engine) {
                // The engine runs in bench_player's play mode at 1280x720 with the hook on, like
                // the window's picture.
                s.m = runMeasured({enginePlayer, u"play"_s, clip, u"1280x720"_s, u"hook"_s}, out);
                const QString text = readAll(out);
                s.decoded = field(text, "decoded");
                s.shown = field(text, "shown");
                s.dropped = field(text, "dropped");
                s.ok = s.m.status == 0;
            } else {
                QStringList cmd{self, u"window"_s, clip};
                cmd << (who == Off ? u"off"_s : who == Timed ? u"timed"_s : u"on"_s);
                if (who == Capture)
                    cmd << u"capture"_s;
                s.m = runMeasured(cmd, out);
                const QString text = readAll(out);
                s.decoded = field(text, "decoded");
                s.shown = field(text, "shown");
                s.dropped = field(text, "dropped");
                s.captureDropped = field(text, "capture_dropped");
                s.hookUs = realField(text, "us_per_frame");
                s.captureMs = realField(text, "capture_ms");
                s.ok = s.m.status == 0;
                // A failed window run's whole output goes to stderr, so its error lines can be
                // seen.
                if (!s.ok)
                    fprintf(stderr, "%s", qPrintable(text));
            }
            if (!s.ok)
                fprintf(stderr, "%s failed (status %d)\n", names[who], s.m.status);
            samples[who].push_back(s);
        }
    }
    auto med = [&](int who, auto get) {
        std::vector<double> v;
        for (const Sample &s : samples[who])
            if (s.ok)
                v.push_back(get(s));
        return median(v);
    };
    int total = 0;
    // The frame count is the largest shown + dropped among the capture runs, and it is the
    // denominator of the drop percentage.
    for (const Sample &s : samples[Capture])
        total = std::max(total, int(s.shown + s.dropped));
    printf("\n%s (%d frames, %d rounds, medians)\n", qPrintable(QFileInfo(clip).fileName()), total,
           rounds);
    printf("  %-40s %8s %8s %9s %8s %8s %8s\n", "", "wall s", "CPU s", "peak MB", "decoded",
           "shown", "dropped");
    for (int who = 0; who < contenders; ++who) {
        auto num = [&](auto get) {
            const double v = med(who, get);
            return v < 0 ? u"-"_s : QString::number(qint64(v));
        };
        printf("  %-40s %8.2f %8.2f %9.0f %8s %8s %8s\n", names[who],
               med(who, [](const Sample &s) { return s.m.wall; }),
               med(who, [](const Sample &s) { return s.m.cpu; }),
               med(who, [](const Sample &s) { return s.m.peakMb; }),
               qPrintable(num([](const Sample &s) { return double(s.decoded); })),
               qPrintable(num([](const Sample &s) { return double(s.shown); })),
               qPrintable(num([](const Sample &s) { return double(s.dropped); })));
    }
    const double offCpu = med(Off, [](const Sample &s) { return s.m.cpu; });
    const double onCpu = med(Capture, [](const Sample &s) { return s.m.cpu; });
    const double timedCpu = med(Timed, [](const Sample &s) { return s.m.cpu; });
    const double scaledCpu = med(FfmpegScaled, [](const Sample &s) { return s.m.cpu; });
    const double dropped = med(Capture, [](const Sample &s) { return double(s.dropped); });
    // The window's figure here is the capture run's, with the overlay on and one capture.
    printf("  window (overlay, capture) CPU / scaled ffmpeg CPU  %.2f\n", onCpu / scaledCpu);
    if (contenders == kContenders)
        printf("  window (overlay, capture) CPU / engine alone CPU   %.2f\n",
               onCpu / med(Engine, [](const Sample &s) { return s.m.cpu; }));
    printf("  dropped with overlay and capture    %.2f %% (goal < 1 %%)\n",
           total > 0 ? 100.0 * dropped / total : 0.0);
    // The hook runs for the pictures shown only: the cost is per picture shown.
    const double timedShown = med(Timed, [](const Sample &s) { return double(s.shown); });
    printf("  overlay cost per picture shown: hook %.0f us on the video thread; whole process "
           "%.2f ms (CPU on - CPU off) / picture\n",
           med(Timed, [](const Sample &s) { return s.hookUs; }),
           timedShown > 0 ? 1000.0 * (timedCpu - offCpu) / timedShown : 0.0);
    printf("  capture: %.0f ms from click to message; frames dropped from the click to 1 s after "
           "its end:",
           med(Capture, [](const Sample &s) { return s.captureMs; }));
    for (const Sample &s : samples[Capture])
        printf(" %lld", s.captureDropped);
    printf("\n  every run, dropped (off / timed / capture / engine):");
    // When Engine was not run, its list prints as an empty "[ ]".
    for (int who : {Off, Timed, Capture, Engine}) {
        printf(" [");
        for (const Sample &s : samples[who])
            printf(" %lld", s.dropped);
        printf(" ]");
    }
    printf("\n");
    fflush(stdout);
    return 0;
}

// The flight's picture shown against hidden, overlay on, in turns: drops and CPU.
int panelMain(const QStringList &args)
{
    // There are two contenders: index 0 has the flight's picture hidden and index 1 has it shown.
    const int rounds = std::max(1, args.value(1).toInt());
    const QString clip = args.value(2);
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir work;
    const QString out = work.filePath(u"out.txt"_s);
    std::vector<Sample> samples[2];
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < 2; ++k) {
            // Round 0 runs hidden first and round 1 runs shown first, alternating after that.
            const int shown = (k + round) % 2;
            QStringList cmd{self, u"window"_s, clip, u"on"_s};
            if (shown)
                cmd << u"panel"_s;
            Sample s;
            s.m = runMeasured(cmd, out);
            const QString text = readAll(out);
            s.shown = field(text, "shown");
            s.dropped = field(text, "dropped");
            s.ok = s.m.status == 0;
            if (!s.ok)
                fprintf(stderr, "%s\nfailed (status %d)\n", qPrintable(text), s.m.status);
            samples[shown].push_back(s);
        }
    auto med = [&](int who, auto get) {
        std::vector<double> v;
        for (const Sample &s : samples[who])
            if (s.ok)
                v.push_back(get(s));
        return median(v);
    };
    printf("\n%s, overlay on (%d rounds, medians)\n", qPrintable(QFileInfo(clip).fileName()),
           rounds);
    printf("  %-32s %8s %8s %8s %8s\n", "", "wall s", "CPU s", "shown", "dropped");
    const char *names[2] = {"flight's picture hidden", "flight's picture shown"};
    for (int who = 0; who < 2; ++who)
        printf("  %-32s %8.2f %8.2f %8.0f %8.0f\n", names[who],
               med(who, [](const Sample &s) { return s.m.wall; }),
               med(who, [](const Sample &s) { return s.m.cpu; }),
               med(who, [](const Sample &s) { return double(s.shown); }),
               med(who, [](const Sample &s) { return double(s.dropped); }));
    // The ratio is shown CPU over hidden CPU. For example, 25.5 s over 25.0 s prints 1.020.
    printf("  CPU shown / hidden  %.3f\n  every run, dropped (hidden / shown):",
           med(1, [](const Sample &s) { return s.m.cpu; }) /
               med(0, [](const Sample &s) { return s.m.cpu; }));
    for (int who = 0; who < 2; ++who) {
        printf(" [");
        for (const Sample &s : samples[who])
            printf(" %lld", s.dropped);
        printf(" ]");
    }
    printf("\n");
    fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // QApplication is used because VideoWindow is a widget, on the offscreen platform unless the
    // caller has chosen one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // args starts after the program name, so the mode is args[0]. Every mode needs at least two
    // words after it.
    const QString mode = args.value(0);
    if (mode == u"window" && args.size() >= 3)
        return windowMain(args);
    if (mode == u"compare" && args.size() >= 3)
        return compareMain(args);
    if (mode == u"panel" && args.size() >= 3)
        return panelMain(args);
    fprintf(stderr, "usage: bench_video_window compare ROUNDS CLIP | panel ROUNDS CLIP | window "
                    "CLIP on|off|timed [capture] [panel]\n");
    return 2;
}
