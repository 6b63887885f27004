// bench_viewer: the image viewer window, offscreen, stepping through a card's photos beside a
// plain QImageReader::read() of the same files (see run.sh and README.md).
//
//   bench_viewer CARD_DIR [ROUNDS]
//
// Each round: the plain decode of every photo on one thread; then the viewer, opened on the
// first photo and hidden between the runs (which lets go of everything decoded ahead):
//   paced, best fit      D every 500 ms through all photos and around to the first again;
//   paced, actual size   the same after S;
//   held key, best fit   D again as soon as the new picture was painted, twice around.
// Paced runs give the time from the key press to the end of the paint that drew the new photo
// (its preview, a reduced decode or the full one); the held key gives photos painted per second.
#include "catalogue/Catalogue.h"
#include "catalogue/Scan.h"
#include "metadata/PhotoMeta.h"
#include "preview/ImageViewer.h"
#include "preview/PictureView.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QTest>
#include <QTimer>
#include <sys/resource.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

QElapsedTimer g_clock;

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double maxOf(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Runs the event loop until pred holds (checked after every event) or timeoutMs passes.
bool spinUntil(const std::function<bool()> &pred, int timeoutMs)
{
    // A precise timer re-armed for the time left: a coarse one may fire early and leave the
    // loop waiting for an event that never comes.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    const qint64 end = g_clock.elapsed() + timeoutMs;
    while (!pred()) {
        const qint64 left = end - g_clock.elapsed();
        if (left <= 0)
            return false;
        wake.start(int(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void spinFor(int ms)
{
    const qint64 end = g_clock.elapsed() + ms;
    spinUntil([end] { return g_clock.elapsed() >= end; }, ms + 1);
}

QString loadAverage()
{
    QFile f(u"/proc/loadavg"_s);
    if (!f.open(QIODevice::ReadOnly))
        return u"?"_s;
    return QString::fromLatin1(f.readAll()).section(u' ', 0, 2);
}

struct Run
{
    std::vector<double> ms; // key press to painted, per step
    int preview = 0, reduced = 0, full = 0;
    double seconds = 0;
};

class Bench
{
public:
    Bench(const QStringList &photos, const QString &root) : m_photos(photos)
    {
        addMediaFiles(m_catalogue, photos, root, nullptr);
        m_catalogue.list().sortRows(kColName, 1);
        m_viewer.setCatalogue(&m_catalogue);
        QObject::connect(m_viewer.pictureView(), &PictureView::painted,
                         [this](quint64 serial) { m_painted[serial] = g_clock.nsecsElapsed(); });
    }

    // Opens the first photo in a freshly shown window and waits until its picture is painted and
    // the decodes ahead have settled.
    void reopen(bool actualSize)
    {
        m_viewer.hide();
        if (m_viewer.actualSize() != actualSize)
            m_viewer.switchScale();
        m_viewer.openRow(0);
        m_viewer.show();
        if (!QTest::qWaitForWindowExposed(&m_viewer))
            std::fprintf(stderr, "the viewer was not exposed\n");
        waitPainted(5000);
        spinUntil([this] { return m_viewer.loader().pendingJobs() == 0; }, 10000);
        spinFor(200);
    }

    // Presses D; the time until the new picture was painted, in ms (-1 when it never was).
    double step(Run &run)
    {
        const qint64 t0 = g_clock.nsecsElapsed();
        QTest::keyClick(&m_viewer, Qt::Key_D);
        const quint64 serial = m_viewer.pictureView()->pictureSerial();
        switch (m_viewer.shown()) {
        case ImageViewer::Shown::Preview:
            ++run.preview;
            break;
        case ImageViewer::Shown::Reduced:
            ++run.reduced;
            break;
        case ImageViewer::Shown::Full:
            ++run.full;
            break;
        case ImageViewer::Shown::Nothing:
            break;
        }
        if (!waitPainted(10000))
            return -1;
        return (m_painted[serial] - t0) / 1e6;
    }

    Run paced(bool actualSize, int steps)
    {
        reopen(actualSize);
        Run run;
        for (int i = 0; i < steps; ++i) {
            const qint64 next = g_clock.elapsed() + 500;
            run.ms.push_back(step(run));
            spinFor(int(std::max<qint64>(0, next - g_clock.elapsed())));
        }
        return run;
    }

    Run held(int steps)
    {
        reopen(false);
        Run run;
        const qint64 t0 = g_clock.nsecsElapsed();
        for (int i = 0; i < steps; ++i)
            run.ms.push_back(step(run));
        run.seconds = (g_clock.nsecsElapsed() - t0) / 1e9;
        return run;
    }

    ImageViewer &viewer() { return m_viewer; }

private:
    bool waitPainted(int timeoutMs)
    {
        PictureView *view = m_viewer.pictureView();
        return spinUntil([view] { return view->paintedSerial() == view->pictureSerial(); },
                         timeoutMs);
    }

    QStringList m_photos;
    Catalogue m_catalogue;
    ImageViewer m_viewer;
    std::map<quint64, qint64> m_painted;
};

// One thread decoding every photo whole, as a viewer without help would: ms per photo.
std::vector<double> plainDecode(const QStringList &photos)
{
    std::vector<double> ms;
    for (const QString &p : photos) {
        QElapsedTimer t;
        t.start();
        QImageReader reader(p);
        const QImage img = reader.read();
        ms.push_back(t.nsecsElapsed() / 1e6);
        if (img.isNull())
            std::fprintf(stderr, "cannot decode %s: %s\n", qPrintable(p),
                         qPrintable(reader.errorString()));
    }
    return ms;
}

void printRun(const char *name, const Run &r)
{
    std::printf("  %-22s median %7.1f ms  worst %7.1f ms   (shown first: %d preview, %d reduced, "
                "%d full)\n",
                name, median(r.ms), maxOf(r.ms), r.preview, r.reduced, r.full);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_viewer CARD_DIR [ROUNDS]\n");
        return 2;
    }
    g_clock.start();
    initPhotoMetaReader();
    QImageReader::setAllocationLimit(1024);
    const QString root = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    QStringList photos;
    listFilesRecursive(root, u".jpg"_s, photos);
    std::sort(photos.begin(), photos.end());
    if (photos.isEmpty()) {
        std::fprintf(stderr, "no photos under %s\n", argv[1]);
        return 2;
    }
    qint64 bytes = 0;
    for (const QString &p : photos)
        bytes += QFile(p).size();
    const QSize size = QImageReader(photos.first()).size();
    Bench bench(photos, root);
    std::printf("%lld photos, %dx%d, %.1f MB on average; screen %dx%d, viewer %dx%d; %d decoding "
                "threads\n",
                qlonglong(photos.size()), size.width(), size.height(),
                bytes / 1e6 / double(photos.size()),
                QGuiApplication::primaryScreen()->geometry().width(),
                QGuiApplication::primaryScreen()->geometry().height(), bench.viewer().width(),
                bench.viewer().height(), bench.viewer().loader().threadCount());
    const int steps = int(photos.size());
    std::vector<double> plainMs, plainRate, bfMedian, bfWorst, asMedian, asWorst, heldRate;
    for (int r = 0; r < rounds; ++r) {
        std::printf("round %d (load %s)\n", r + 1, qPrintable(loadAverage()));
        std::fflush(stdout);
        // Alternate which contender goes first.
        std::vector<double> plain;
        if (r % 2 == 0)
            plain = plainDecode(photos);
        const Run bf = bench.paced(false, steps);
        const Run as = bench.paced(true, steps);
        const Run held = bench.held(2 * steps);
        if (r % 2 == 1)
            plain = plainDecode(photos);
        double total = 0;
        for (double m : plain)
            total += m;
        const double rate = plain.size() / (total / 1000);
        std::printf("  %-22s median %7.1f ms  worst %7.1f ms   %.2f photos/s\n", "plain decode",
                    median(plain), maxOf(plain), rate);
        printRun("paced, best fit", bf);
        printRun("paced, actual size", as);
        const double heldPerSecond = held.ms.size() / held.seconds;
        std::printf("  %-22s %.2f photos/s painted (%.2fx the plain decode rate); step median "
                    "%.1f ms, worst %.1f ms (shown first: %d preview, %d reduced, %d full)\n",
                    "held key, best fit", heldPerSecond, heldPerSecond / rate, median(held.ms),
                    maxOf(held.ms), held.preview, held.reduced, held.full);
        std::fflush(stdout);
        plainMs.push_back(median(plain));
        plainRate.push_back(rate);
        bfMedian.push_back(median(bf.ms));
        bfWorst.push_back(maxOf(bf.ms));
        asMedian.push_back(median(as.ms));
        asWorst.push_back(maxOf(as.ms));
        heldRate.push_back(heldPerSecond);
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    const double plain = median(plainMs);
    std::printf("\nmedians of %d rounds (load %s at the end; peak memory %.0f MB)\n", rounds,
                qPrintable(loadAverage()), ru.ru_maxrss / 1024.0);
    std::printf("  plain decode            %.1f ms a photo, %.2f photos/s on one thread\n", plain,
                median(plainRate));
    std::printf("  paced, best fit         median %.1f ms (%.3fx a plain decode), worst %.1f ms "
                "(%.3fx; worst of all rounds %.1f ms)  goal: worst <= 50 ms\n",
                median(bfMedian), median(bfMedian) / plain, median(bfWorst),
                median(bfWorst) / plain, maxOf(bfWorst));
    std::printf("  paced, actual size      median %.1f ms (%.3fx a plain decode), worst %.1f ms "
                "(%.3fx; worst of all rounds %.1f ms)  goal: worst <= 50 ms\n",
                median(asMedian), median(asMedian) / plain, median(asWorst),
                median(asWorst) / plain, maxOf(asWorst));
    std::printf("  held key, best fit      %.2f photos/s = %.2fx the plain decode rate  goal: >= "
                "2x\n",
                median(heldRate), median(heldRate) / median(plainRate));
    std::printf(
        "  decode memory           at most %.0f MB estimated at once (budget %lld MB ahead, "
        "%lld MB a photo)\n",
        double(bench.viewer().loader().peakDecodeBytes()) / (1 << 20), kAheadBudgetBytes >> 20,
        kMaxDecodeBytes >> 20);
    return 0;
}
