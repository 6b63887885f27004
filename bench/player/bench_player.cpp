// The player engine played headless to the end of a clip, with the video hook drawing a line of
// text on every frame, shown into a 1280x720 surface; beside the ffmpeg CLI decoding the same
// clip (plain and scaled to 1280x720 BGRA) and ffplay showing it in a 1280x720 window under
// Xvfb, all in the same run, in alternating order. Also: 1,000 files opened and closed in a row.
//
//   bench_player compare ROUNDS CLIP...        the comparison (see run.sh)
//   bench_player play CLIP [WxH] [hook|nohook] one playback, figures on stdout
//   bench_player churn CLIP COUNT              opening and closing COUNT times
//   bench_player measure OUTFILE -- CMD...     runs CMD, its output into OUTFILE, its rusage
#include "player/Player.h"
#include "player/StreamAdapter.h"
#include "player/VideoSurface.h"

#include "BenchMeasure.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Handles "measure OUTFILE -- CMD...", with args[0] being "measure" itself. The "--" has to sit at
// index 2 and at least one command word has to follow it, otherwise it returns 2, the usage code.
// It returns 0 even when the measured command fails, because the child's status goes out only in
// the printed line.
int measureMain(const QStringList &args)
{
    // measure OUTFILE -- CMD...
    const qsizetype dash = args.indexOf(QStringLiteral("--"));
    // For example, "measure inner.txt -- ffplay clip.mp4" has size 5 with the dash at 2. "measure
    // -- ffplay" is refused, because its dash sits at 1.
    if (args.size() < 4 || dash != 2)
        return 2;
    // args.mid(3) is the command after "--" and args.at(1) is where its output goes. The rusage is
    // that child's alone, so anything wrapping this process (xvfb-run and its X server) stays out
    // of the figures.
    const Measured m = runMeasured(args.mid(3), args.at(1));
    // The keys wall, cpu, peak_mb and status are the exact names compareMain's ffplay case reads
    // back with realField and field, so they must not be renamed on one side only.
    printf("MEASURE wall=%.3f cpu=%.3f peak_mb=%.1f status=%d\n", m.wall, m.cpu, m.peakMb,
           m.status);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Our player, in this process

// Keeps the last picture as a widget would until its next paint.
class MemorySurface : public VideoSurface
{
public:
    // The size is fixed for the surface's life and is what surfaceSize reports, so the player
    // scales every picture to it.
    explicit MemorySurface(QSize size) : m_size(size) {}
    QSize surfaceSize() const override { return m_size; }
    // Each call replaces the kept picture and appends the current m_clock reading in nanoseconds.
    // The mutex is the one gaps and clear take, so a read never sees m_times mid-append.
    void present(const QImage &picture) override
    {
        QMutexLocker lock(&m_mutex);
        m_picture = picture;
        m_times.push_back(m_clock.nsecsElapsed());
    }
    // How evenly the pictures came: the longest gap between two and the number of gaps longer
    // than 2.5 frames (a skipped run of two or more), from the fourth picture on (the start's
    // pre-roll aside).
    void gaps(qint64 frameUs, double &maxGapMs, int &longGaps)
    {
        // Both outputs are reset first, so with five or fewer pictures the caller gets 0 and 0.
        QMutexLocker lock(&m_mutex);
        maxGapMs = 0;
        longGaps = 0;
        // The loop starts at i = 4, so the first gap counted is the one between the fourth and
        // fifth pictures.
        for (size_t i = 4; i < m_times.size(); ++i) {
            // The timestamps are nanoseconds, so dividing by 1e6 gives milliseconds.
            const double gap = double(m_times[i] - m_times[i - 1]) / 1e6;
            maxGapMs = std::max(maxGapMs, gap);
            // Here gap * 1000 is in microseconds, to compare with frameUs. At 25 fps frameUs is
            // 40,000, so the threshold is 100,000 µs: a 100 ms gap is not counted and a 101 ms gap
            // is. When frameUs is 0, maxGapMs is still computed but longGaps stays 0.
            if (frameUs > 0 && gap * 1000 > 2.5 * double(frameUs))
                ++longGaps;
        }
    }
    // Only the picture is dropped. m_times is kept, so gaps still covers every picture presented
    // since the surface was made, across stops.
    void clear() override
    {
        QMutexLocker lock(&m_mutex);
        m_picture = QImage();
    }

private:
    QSize m_size;
    QMutex m_mutex;
    QImage m_picture;
    // The lambda is run at once, so the clock is already running when the surface is constructed
    // and every timestamp is relative to that moment.
    QElapsedTimer m_clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Grows by one entry per present and is never trimmed.
    std::vector<qint64> m_times;
};

// Returns the current resident size in KiB from VmRSS, unlike peakKb's high-water mark. It returns
// -1 when the status file can't be read or has no such line.
qint64 rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+)"));
    const auto match = rss.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

int fdCount()
{
    // /proc/self/fd lists symlinks. QDir::System is added so that entries which are not regular
    // files, such as those for sockets, pipes and devices, are counted too.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// CPU seconds of each thread of this process, by name, e.g. "zor-video 1.84".
QString threadCpuText()
{
    QStringList parts;
    // Converts the clock ticks in the stat files to seconds. For example, utime 150 plus stime 34
    // at 100 ticks a second gives 1.84.
    const long ticks = sysconf(_SC_CLK_TCK);
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // A std::map sums threads that share a name and prints the names sorted.
    std::map<QString, double> byName;
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // The name lies between the first '(' and the last ')', so a thread name containing spaces
        // or parentheses does not shift the fields that follow.
        const qsizetype open = line.indexOf(QLatin1Char('('));
        const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
        // The offset close + 2 skips ") ", so rest[0] is stat's third field (the state). That puts
        // utime at rest[11] and stime at rest[12].
        const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
        // The size check guarantees that rest[12] exists. When either parenthesis is missing, the
        // thread is skipped.
        if (open < 0 || close < 0 || rest.size() < 13)
            continue;
        // utime and stime are the 14th and 15th fields; rest starts at the 3rd.
        byName[line.mid(open + 1, close - open - 1)] +=
            double(rest[11].toLongLong() + rest[12].toLongLong()) / double(ticks);
    }
    for (const auto &[name, cpu] : byName)
        parts << QStringLiteral("%1 %2").arg(name).arg(cpu, 0, 'f', 2);
    return parts.join(QStringLiteral(", "));
}

// The overlay's drawing: white bold text centred 10 px below the top, at the frame's resolution.
void drawTelemetry(VideoHookFrame &frame, qint64 ptsUs, bool &)
{
    // The static font is built on the first call only and reused for every frame after that.
    static const QFont font = [] {
        QFont f(QStringLiteral("Times New Roman"));
        f.setPointSize(33);
        f.setBold(true);
        return f;
    }();
    // Turns the presentation time in microseconds into whole seconds.
    const qint64 s = ptsUs / 1000000;
    // The minutes and seconds come from the pts, zero-padded to two digits, and the D value is
    // 12.5 plus the seconds, with two decimals. For example, pts 75,300,000 µs gives s = 75, so
    // the minutes read 01, the seconds 15 and D reads 87.50.
    const QString text =
        QStringLiteral("TIME:2016.05.18 16:%1:%2 D:%3M LOCATION:四川省 成都市 天府大道")
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'))
            .arg(12.5 + double(s), 0, 'f', 2);
    QPainter &p = frame.painter();
    p.setFont(font);
    p.setPen(Qt::white);
    // The start x is half the frame width minus half the text's advance, which centres the text
    // horizontally at the frame's own resolution.
    const int x = frame.size().width() / 2 - p.fontMetrics().horizontalAdvance(text) / 2;
    // drawText's y is the baseline, so adding the ascent puts the top of the text 10 px below the
    // top of the frame.
    p.drawText(x, 10 + p.fontMetrics().ascent(), text);
}

// Opens through the stream adapter, as the video window does.
struct AdapterAddress
{
    std::shared_ptr<FileStreamAdapter> adapter = std::make_shared<FileStreamAdapter>();
    // The registration happens once per object, and every open reuses this id.
    int id = StreamRegistry::add(adapter);
    // Unregisters the adapter when the object goes out of scope, which is after the Player
    // declared before it in playMain and churnMain is still alive.
    ~AdapterAddress() { StreamRegistry::remove(id); }
    // Points the single adapter at a new file and returns the registry address the player opens.
    // churnMain calls this once per cycle with the same id.
    QString open(const QString &path)
    {
        adapter->setFileName(path);
        return StreamRegistry::address(id, QStringLiteral("PrivateData"));
    }
};

// Runs a local event loop until one of three things happens: the player enters `wanted`, it
// reports an error, or timeoutMs passes. It returns true only in the first case. The state must be
// entered after the call starts, which is why each caller calls tryOpen just before it.
bool waitFor(Player &player, PlayState wanted, int timeoutMs, bool *failed = nullptr)
{
    QEventLoop loop;
    bool reached = false;
    const auto stateConnection =
        QObject::connect(&player, &Player::stateChanged, &loop, [&](PlayState s) {
            if (s == wanted) {
                reached = true;
                loop.quit();
            }
        });
    const auto errorConnection = QObject::connect(
        &player, &Player::errorOccurred, &loop, [&](PlayerError, const QString &message) {
            // An error ends the wait at once, even if the wanted state would still come. `reached`
            // stays false.
            fprintf(stderr, "error: %s\n", qPrintable(message));
            if (failed)
                *failed = true;
            loop.quit();
        });
    // The loop is the timer's context, so the timer is dropped with the loop if the wait ends
    // first. On timeout, reached stays false.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // The connections are removed explicitly so that a player reused for the next wait does not
    // call lambdas that refer to this frame's locals.
    QObject::disconnect(stateConnection);
    QObject::disconnect(errorConnection);
    return reached;
}

int playMain(const QStringList &args)
{
    // args[0] is "play", args[1] the clip, args[2] an optional WxH (default 1280x720) and args[3]
    // an optional hook or nohook (default hook).
    const QString clip = args.value(1);
    QSize size(1280, 720);
    const QStringList wh = args.value(2, QStringLiteral("1280x720")).split(QLatin1Char('x'));
    // Only a string with exactly one 'x' replaces the default size. "640x360" gives 640x360, while
    // "720p" leaves 1280x720.
    if (wh.size() == 2)
        size = QSize(wh[0].toInt(), wh[1].toInt());
    // Any word other than "hook" turns the overlay off.
    const bool hook = args.value(3, QStringLiteral("hook")) == u"hook";

    Player player;
    if (!player.loadAVLib()) {
        fprintf(stderr, "%s\n", qPrintable(player.lastErrMsg()));
        return 1;
    }
    // This hue filter leaves colours as they are, but it keeps a filter stage in the video path.
    player.setVideoFilters(QStringLiteral("hue=b=0.00:s=1.00:H=0.00"));
    if (hook)
        player.setVideoHook(drawTelemetry);
    MemorySurface surface(size);
    AdapterAddress address;
    qint64 durationUs = 0;
    // The duration from fileOpened is kept to derive the frame interval for gaps.
    QObject::connect(&player, &Player::fileOpened,
                     [&](qint64 duration, QSize, QSize *) { durationUs = duration; });
    // The CPU and wall clocks start before tryOpen, so opening the file is part of the figures.
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    player.tryOpen(address.open(clip), &surface, false);
    bool failed = false;
    // The timeout of 600000 ms caps one playback at ten minutes. When it hits, ended is false and
    // the process exits 1.
    const bool ended = waitFor(player, PlayState::Ended, 600000, &failed);
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const PlayerStatistics stats = player.statistics();
    // The per-thread CPU is read before stop, while the playback threads still exist and can be
    // listed.
    const QString threads = threadCpuText();
    player.stop(true);
    // Because this is read after stop(true), the CPU figure includes the stop.
    const double cpu = cpuSeconds() - cpuBefore;
    double maxGapMs = 0;
    int longGaps = 0;
    // The frame interval is estimated as duration over frames. For example, 10,000,000 µs over 250
    // frames gives 40,000 µs. With no frames the interval passed is 0, which turns off the
    // long-gap count.
    const qint64 frames = stats.shownFrames + stats.droppedFrames;
    surface.gaps(frames > 0 ? durationUs / frames : 0, maxGapMs, longGaps);
    // compareMain reads this line back by the names decoded, shown, dropped, max_gap_ms and
    // long_gaps.
    printf("RESULT ended=%d decoded=%lld shown=%lld dropped=%lld wall=%.3f cpu=%.3f "
           "peak_mb=%.1f max_gap_ms=%.1f long_gaps=%d\n",
           ended && !failed, stats.decodedFrames, stats.shownFrames, stats.droppedFrames, elapsed,
           cpu, double(peakKb()) / 1024.0, maxGapMs, longGaps);
    printf("THREADS %s\n", qPrintable(threads));
    // A run counts as successful only if Ended was reached and no error came; compareMain tests
    // this exit code.
    return ended && !failed ? 0 : 1;
}

int churnMain(const QStringList &args)
{
    const QString clip = args.value(1);
    // args[1] is the clip and args[2] the count (default 1000). An optional args[3] picks hook or
    // nohook, as in play mode.
    const int count = args.value(2, QStringLiteral("1000")).toInt();
    Player player;
    if (!player.loadAVLib())
        return 1;
    if (args.value(3, QStringLiteral("hook")) == u"hook")
        player.setVideoHook(drawTelemetry);
    // A smaller surface than play mode's is used, since only opening and stopping are timed here.
    MemorySurface surface(QSize(640, 360));
    AdapterAddress address;
    double openSeconds = 0, stopSeconds = 0;
    // Each cycle adds the time from tryOpen to Playing to openSeconds and the time of stop(true)
    // to stopSeconds. It returns whether Playing came within 10 s.
    auto cycle = [&] {
        QElapsedTimer t;
        t.start();
        player.tryOpen(address.open(clip), &surface, false);
        const bool ok = waitFor(player, PlayState::Playing, 10000);
        openSeconds += double(t.nsecsElapsed()) / 1e9;
        t.restart();
        player.stop(true);
        stopSeconds += double(t.nsecsElapsed()) / 1e9;
        // When the TRIM variable is set, freed heap is handed back to the system after each stop,
        // so the RSS figures show what stays in use rather than what the allocator keeps.
        if (qEnvironmentVariableIsSet("TRIM"))
            malloc_trim(0);
        return ok;
    };
    // What the process sets up once (fonts, SDL, the codecs' tables) is in before counting.
    for (int i = 0; i < 20; ++i)
        cycle();
    // Pending events are delivered before the baseline is taken, so work queued during the warm-up
    // does not land in the counted part.
    QCoreApplication::processEvents();
    // The 20 warm-up cycles' times and failures are thrown away.
    openSeconds = stopSeconds = 0;
    const qint64 rssBefore = rssKb();
    const int fdsBefore = fdCount();
    QElapsedTimer wall;
    wall.start();
    int failures = 0;
    for (int i = 1; i <= count; ++i) {
        failures += cycle() ? 0 : 1;
        // A progress line is printed every 100 opens and after the last one. With COUNT 250 that
        // gives 100, 200 and 250.
        if (i % 100 == 0 || i == count) {
            QCoreApplication::processEvents();
            printf("  after %5d: rss %.1f MB, %d fds\n", i, double(rssKb()) / 1024.0, fdCount());
            fflush(stdout);
        }
    }
    QCoreApplication::processEvents();
    // The times are averages per open: each total is divided by count, and 1000 converts to
    // milliseconds.
    printf("CHURN opens=%d failures=%d seconds=%.1f (open to first picture %.1f ms, stop %.1f "
           "ms each) rss_before_mb=%.1f rss_after_mb=%.1f fds_before=%d fds_after=%d\n",
           count, failures, double(wall.nsecsElapsed()) / 1e9, 1000 * openSeconds / count,
           1000 * stopSeconds / count, double(rssBefore) / 1024.0, double(rssKb()) / 1024.0,
           fdsBefore, fdCount());
    return failures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// The comparison

struct Sample
{
    // The values of -1 stand for "not read". field and realField also return -1 when a key is
    // missing, and num later prints any negative median as "-".
    Measured m;
    qint64 decoded = -1, shown = -1, dropped = -1;
    double maxGapMs = -1;
    qint64 longGaps = -1;
    // Only samples with ok set feed the medians, but failed samples stay in the per-run listings.
    bool ok = false;
};

int compareMain(const QStringList &args)
{
    // rounds is at least 1. Every argument after it is a clip, each compared on its own.
    const int rounds = std::max(1, args.value(1).toInt());
    const QStringList clips = args.mid(2);
    const QString self = QCoreApplication::applicationFilePath();
    // out is the outer output file and inner the one ffplay writes through measure mode. Both are
    // deleted with the temporary directory at the end.
    QTemporaryDir work;
    const QString out = work.filePath(QStringLiteral("out.txt"));
    const QString inner = work.filePath(QStringLiteral("inner.txt"));

    enum Contender
    {
        Ours,
        FfmpegDecode,
        FfmpegScaled,
        Ffplay,
        kContenders
    };
    const char *names[kContenders] = {"player (hook, 1280x720)", "ffmpeg -threads 2 decode",
                                      "ffmpeg -threads 2 scale 1280x720 bgra",
                                      "ffplay 1280x720 (Xvfb)"};

    for (const QString &clip : clips) {
        std::vector<Sample> samples[kContenders];
        int total = -1;
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < kContenders; ++k) {
                // Rotating the start spreads warm-cache effects across the contenders. With 4
                // contenders, round 1 runs FfmpegDecode, FfmpegScaled, Ffplay and then Ours.
                const int who = (k + round) % kContenders; // each round starts with another one
                Sample s;
                switch (who) {
                case Ours: {
                    // This program runs itself in play mode as a child, so its rusage is measured
                    // the same way as the ffmpeg and ffplay processes.
                    s.m = runMeasured({self, QStringLiteral("play"), clip,
                                       QStringLiteral("1280x720"), QStringLiteral("hook")},
                                      out);
                    const QString text = readAll(out);
                    s.decoded = field(text, "decoded");
                    s.shown = field(text, "shown");
                    s.dropped = field(text, "dropped");
                    s.maxGapMs = realField(text, "max_gap_ms");
                    s.longGaps = field(text, "long_gaps");
                    s.ok = s.m.status == 0;
                    break;
                }
                case FfmpegDecode:
                case FfmpegScaled: {
                    QStringList cmd{QStringLiteral("ffmpeg"),    QStringLiteral("-nostdin"),
                                    QStringLiteral("-loglevel"), QStringLiteral("error"),
                                    QStringLiteral("-threads"),  QStringLiteral("2"),
                                    QStringLiteral("-i"),        clip};
                    if (who == FfmpegScaled)
                        cmd << QStringLiteral("-vf") << QStringLiteral("scale=1280:720")
                            << QStringLiteral("-pix_fmt") << QStringLiteral("bgra");
                    // "-f null -" decodes, and scales when asked, but writes nothing, so only the
                    // work itself is measured.
                    cmd << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
                    s.m = runMeasured(cmd, out);
                    s.ok = s.m.status == 0;
                    break;
                }
                case Ffplay: {
                    // ffplay alone is measured (not the X server) by this program's measure
                    // mode running inside xvfb-run.
                    const QStringList cmd{QStringLiteral("xvfb-run"),
                                          QStringLiteral("-a"),
                                          QStringLiteral("-s"),
                                          QStringLiteral("-screen 0 1920x1080x24"),
                                          self,
                                          QStringLiteral("measure"),
                                          inner,
                                          QStringLiteral("--"),
                                          QStringLiteral("ffplay"),
                                          QStringLiteral("-autoexit"),
                                          QStringLiteral("-an"),
                                          QStringLiteral("-stats"),
                                          QStringLiteral("-x"),
                                          QStringLiteral("1280"),
                                          QStringLiteral("-y"),
                                          QStringLiteral("720"),
                                          clip};
                    // The xvfb-run measurement is thrown away. The figures are parsed from the
                    // MEASURE line that the inner measure mode printed into out.
                    runMeasured(cmd, out);
                    const QString text = readAll(out);
                    s.m.wall = realField(text, "wall");
                    s.m.cpu = realField(text, "cpu");
                    s.m.peakMb = realField(text, "peak_mb");
                    // A missing status line gives -1, which makes the sample fail below.
                    s.m.status = int(field(text, "status"));
                    // The last statistics line (carriage returns between updates).
                    const QString stats = readAll(inner);
                    static const QRegularExpression fd(QStringLiteral("fd=\\s*(\\d+)"));
                    // The loop keeps overwriting dropped, so the last fd= match in the output, the
                    // final statistics update, is the value that stays.
                    auto it = fd.globalMatch(stats);
                    while (it.hasNext())
                        s.dropped = it.next().captured(1).toLongLong();
                    // If there is no fd= match, dropped stays -1 and the sample counts as failed
                    // even when ffplay exited 0.
                    s.ok = s.m.status == 0 && s.dropped >= 0;
                    break;
                }
                }
                if (!s.ok)
                    fprintf(stderr, "%s failed on %s (status %d)\n", names[who], qPrintable(clip),
                            s.m.status);
                samples[who].push_back(s);
            }
        }
        // The clip's frame count is the largest shown + dropped among our runs. Failed runs add -1
        // + -1 = -2, and so leave total at -1.
        for (const Sample &s : samples[Ours])
            total = std::max<int>(total, int(s.shown + s.dropped));

        // get is a generic accessor. Failed samples are skipped, and a contender with none left
        // gets a median of 0.
        auto med = [&](int who, auto get) {
            std::vector<double> v;
            for (const Sample &s : samples[who])
                if (s.ok)
                    v.push_back(get(s));
            return median(v);
        };
        printf("\n%s (%d frames, %d rounds, medians)\n", qPrintable(QFileInfo(clip).fileName()),
               total, rounds);
        printf("  %-40s %8s %8s %9s %8s %8s %8s %8s\n", "", "wall s", "CPU s", "peak MB", "decoded",
               "shown", "dropped", "gap ms");
        for (int who = 0; who < kContenders; ++who) {
            const double wall = med(who, [](const Sample &s) { return s.m.wall; });
            const double cpu = med(who, [](const Sample &s) { return s.m.cpu; });
            const double peak = med(who, [](const Sample &s) { return s.m.peakMb; });
            auto num = [&](auto get) {
                const double v = med(who, get);
                // A negative median means the field was never read, as with ffmpeg's decoded, so
                // "-" is printed instead of a number.
                return v < 0 ? QStringLiteral("-") : QString::number(qint64(v));
            };
            printf("  %-40s %8.2f %8.2f %9.0f %8s %8s %8s %8s\n", names[who], wall, cpu, peak,
                   qPrintable(num([](const Sample &s) { return double(s.decoded); })),
                   qPrintable(num([](const Sample &s) { return double(s.shown); })),
                   qPrintable(num([](const Sample &s) { return double(s.dropped); })),
                   qPrintable(num([](const Sample &s) { return s.maxGapMs; })));
        }
        const double ourCpu = med(Ours, [](const Sample &s) { return s.m.cpu; });
        const double ourPeak = med(Ours, [](const Sample &s) { return s.m.peakMb; });
        const double ourDropped = med(Ours, [](const Sample &s) { return double(s.dropped); });
        const double playCpu = med(Ffplay, [](const Sample &s) { return s.m.cpu; });
        const double playPeak = med(Ffplay, [](const Sample &s) { return s.m.peakMb; });
        const double playDropped = med(Ffplay, [](const Sample &s) { return double(s.dropped); });
        const double scaledCpu = med(FfmpegScaled, [](const Sample &s) { return s.m.cpu; });
        // A contender without one successful run has median 0, so its ratio prints as inf or nan.
        printf("  our CPU / ffplay CPU          %.2f   (goal <= 1)\n", ourCpu / playCpu);
        printf("  our CPU / scaled ffmpeg CPU   %.2f   (goal <= 1.5)\n", ourCpu / scaledCpu);
        printf("  our peak / ffplay peak        %.2f   (goal < 1)\n", ourPeak / playPeak);
        // Each percentage is a median drop count over the clip's frame count. For example, 12
        // dropped of 1500 is 0.80 %.
        printf("  our dropped                   %.2f %% (goal < 1 %%); ffplay %.2f %%\n",
               total > 0 ? 100.0 * ourDropped / total : 0.0,
               total > 0 ? 100.0 * playDropped / total : 0.0);
        printf("  every run, ours:   ");
        for (const Sample &s : samples[Ours])
            printf(" [%.2f s CPU, %lld dropped, longest gap %.0f ms, %lld gaps > 2.5 frames]",
                   s.m.cpu, s.dropped, s.maxGapMs, s.longGaps);
        printf("\n  every run, ffplay: ");
        for (const Sample &s : samples[Ffplay])
            printf(" [%.2f s CPU, %lld dropped]", s.m.cpu, s.dropped);
        printf("\n");
        fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The mode is read from argv before any Qt application exists.
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // Measure mode returns before a QGuiApplication is made, so it needs no display platform. args
    // keeps "measure" at index 0, as measureMain expects.
    if (mode == u"measure") {
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return measureMain(args);
    }
    // The offscreen platform is used only when the caller has not chosen one, so the player modes
    // run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Dropping the program name leaves the mode at args[0], which is the layout playMain,
    // churnMain and compareMain index by.
    const QStringList args = app.arguments().mid(1);
    // play and churn need at least a clip. compare needs ROUNDS and at least one clip.
    if (mode == u"play" && args.size() >= 2)
        return playMain(args);
    if (mode == u"churn" && args.size() >= 2)
        return churnMain(args);
    if (mode == u"compare" && args.size() >= 3)
        return compareMain(args);
    fprintf(stderr, "usage: bench_player compare ROUNDS CLIP... | play CLIP [WxH] [hook|nohook]"
                    " | churn CLIP COUNT | measure OUTFILE -- CMD...\n");
    return 2;
}
