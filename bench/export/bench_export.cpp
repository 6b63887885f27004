// The export job over a whole card, driven headless, beside `cp -r` and `rsync -a` of the same
// card measured in the same run: copy throughput, then the cost of a repeated (no-op) export.
#include "catalogue/Catalogue.h"
#include "catalogue/Scan.h"
#include "common/WorkerSlot.h"
#include "export/CatalogueRows.h"
#include "export/ExportJob.h"
#include "metadata/PhotoMeta.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Rows come from the card's manifest; the main thread serves the job's hand-overs.
class BenchHost : public ExportHost
{
public:
    std::vector<ExportRowInput> rows;
    ExportSettings s;
    QEventLoop *loop = nullptr;
    QString error;
    int copies = 0;   // status "0": a copy began
    int presents = 0; // "100" without a copy

    int rowCount() override { return int(rows.size()); }
    std::optional<ExportRowInput> readRow(int i) override
    {
        if (i < 0 || i >= int(rows.size()))
            return std::nullopt;
        return rows[size_t(i)];
    }
    ExportSettings settings() override { return s; }
    void setStatus(int, const QString &text) override
    {
        if (text == u"0")
            ++copies;
        if (text == u"100" && m_last != u"100")
            ++presents;
        m_last = text;
    }
    void showSelectItem(int) override { m_last.clear(); }
    void endStep(const QString &e) override
    {
        error = e;
        loop->quit();
    }

private:
    QString m_last;
};

qint64 treeBytes(const QString &dir, int *files = nullptr)
{
    qint64 bytes = 0;
    int n = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
        ++n;
    }
    if (files)
        *files = n;
    return bytes;
}

// Reads every file (or the one file) once so that all runs read from the page cache.
void warm(const QString &path)
{
    QByteArray buf(4 << 20, '\0');
    QStringList files{path};
    if (QFileInfo(path).isDir()) {
        files.clear();
        QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    }
    for (const QString &name : files) {
        QFile f(name);
        if (f.open(QIODevice::ReadOnly))
            while (f.read(buf.data(), buf.size()) > 0) {
            }
    }
}

// Every file of dir, one after the other, into one file, on the disk before it returns.
bool concatenate(const QString &dir, const QString &out)
{
    QFile o(out);
    if (!o.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return false;
    }
    QByteArray buf(4 << 20, '\0');
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (qint64 n; (n = f.read(buf.data(), buf.size())) > 0;)
            if (o.write(buf.constData(), n) != n)
                return false;
    }
    o.close();
    QProcess::execute(u"sync"_s, {});
    return true;
}

void syncDisks()
{
    QProcess::execute(u"sync"_s, {});
}

// Seconds until the program returned, and until its data was on disk as well.
struct Timing
{
    double done = 0;
    double synced = 0;
};

template <typename Run> Timing timed(Run run)
{
    syncDisks();
    QElapsedTimer t;
    t.start();
    run();
    Timing r;
    r.done = t.nsecsElapsed() / 1e9;
    syncDisks();
    r.synced = t.nsecsElapsed() / 1e9;
    return r;
}

Timing runCommand(const QString &program, const QStringList &args)
{
    return timed([&] {
        const int rc = QProcess::execute(program, args);
        if (rc != 0)
            std::fprintf(stderr, "%s failed (%d)\n", qPrintable(program), rc);
    });
}

// The command line's export of the whole card (its scan included), its output dropped.
Timing runCommandLineExport(const QString &card, const QString &root)
{
    return timed([&] {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(QCoreApplication::applicationDirPath() + u"/ZORFILE"_s,
                {u"export"_s, card, u"--to"_s, root, u"--no-places"_s});
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            std::fprintf(stderr, "zorfile export failed (%d)\n", p.exitCode());
    });
}

void runJob(BenchHost &host)
{
    QEventLoop loop;
    host.loop = &loop;
    WorkerSlot slot;
    slot.startWorker([&host](WorkerThread *th) { exportJob(th, host); });
    loop.exec();
    slot.release();
}

// What the command line does, in this process: the scan of the card (no places asked), then the
// export job over its rows. The anchor of the command line's export, which scans first too.
Timing runScanAndExport(const QString &card, const QString &root, const ExportSettings &s)
{
    return timed([&] {
        Catalogue catalogue;
        QStringList paths;
        listFilesRecursive(card, QString::fromUtf16(kScanExtFilter), paths);
        addMediaFiles(catalogue, paths, card, nullptr);
        BenchHost host;
        host.s = s;
        host.s.outPath = root;
        for (int i = 0; i < catalogue.list().count(); ++i)
            if (std::optional<ExportRowInput> row = exportRowOf(catalogue, i))
                host.rows.push_back(std::move(*row));
        runJob(host);
    });
}

Timing runExport(BenchHost &host, const QString &root)
{
    host.s.outPath = root;
    host.copies = host.presents = 0;
    const Timing t = timed([&] { runJob(host); });
    if (!host.error.isEmpty())
        std::fprintf(stderr, "export error: %s\n", qPrintable(host.error));
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double lowest(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

double highest(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

// The 1-minute load average: the machine is shared, and busy spells hit every contender.
double loadNow()
{
    QFile f(u"/proc/loadavg"_s);
    return f.open(QIODevice::ReadOnly) ? f.readLine().split(' ').value(0).toDouble() : -1;
}

// A few places so that the rule spreads files over several folders.
QString placeOf(const QString &cell)
{
    static const QString places[] = {u"成都市 锦江区 春熙路"_s, u"遂宁市 船山区 灵泉街道"_s,
                                     u"成都市 武侯区 科华北路"_s, u"未知"_s};
    return places[qHash(cell) % 4];
}

// The export or the command it is measured against, with its figures.
struct Contender
{
    QString name;
    bool command = false;
    std::vector<double> mbs, disk, secs;
};

// All runs, sorted: this machine has slow spells that a median alone hides.
void printRuns(const std::vector<Contender> &all)
{
    for (const Contender &c : all) {
        std::vector<double> secs = c.secs;
        std::sort(secs.begin(), secs.end());
        std::printf("  %-22s s:", qPrintable(c.name));
        for (double x : secs)
            std::printf(" %.3f", x);
        std::printf("\n");
    }
}

// Median and spread of x / y, round by round: both ran in the same round, under the same load.
void printRatio(const char *what, const std::vector<double> &x, const std::vector<double> &y,
                const char *goal)
{
    std::vector<double> r;
    for (size_t k = 0; k < x.size() && k < y.size(); ++k)
        r.push_back(x[k] / y[k]);
    std::printf("  %-34s %.2f (median of medians %.2f; rounds: min %.2f, max %.2f)%s\n", what,
                median(r), median(x) / median(y), lowest(r), highest(r), goal);
}

// The first export against `cp -r` followed by `sync` (both until their data is on the disk:
// the export flushes every copy before it names it) and against the disk's own limit: `dd` of
// the card's bytes into one file with conv=fsync, plain and with oflag=direct (no copy into the
// page cache: the disk, not this busy machine's processors). `cp -r` alone (until it returned)
// is shown beside them.
void reportCopy(const std::vector<Contender> &all)
{
    const Contender &ours = all[0];
    const Contender &cp = all[1];
    std::printf("\nfirst export, %zu rounds, MB/s until on the disk: median [min, max]\n",
                ours.disk.size());
    for (const Contender &c : all)
        std::printf("  %-22s %7.1f [%7.1f, %7.1f]   s: %.2f [%.2f, %.2f]\n", qPrintable(c.name),
                    median(c.disk), lowest(c.disk), highest(c.disk), median(c.secs), lowest(c.secs),
                    highest(c.secs));
    std::printf("  %-22s %7.1f [%7.1f, %7.1f]   (until it returned; its data not yet on the "
                "disk)\n",
                "cp -r alone", median(cp.mbs), lowest(cp.mbs), highest(cp.mbs));
    std::printf("ratios of MB/s, round by round:\n");
    printRatio("export / (cp -r + sync)", ours.disk, cp.disk, "   goal >= 1.00");
    printRatio("zorfile export / (scan + export)", all[4].disk, all[5].disk, "   goal >= 0.95");
    printRatio("zorfile export / export", all[4].disk, ours.disk,
               "   (its scan and start included)");
    for (size_t k = 2; k < 4; ++k) {
        printRatio(qPrintable(u"export / "_s + all[k].name), ours.disk, all[k].disk, "");
        printRatio(qPrintable(u"(cp -r + sync) / "_s + all[k].name), cp.disk, all[k].disk, "");
    }
    printRuns(all);
}

void reportNoop(const std::vector<Contender> &all)
{
    const Contender &anchor = all.back();
    std::printf("\nrepeated export against rsync -a over its own copy, medians of %zu rounds; goal "
                "rsync/this > 1 (aim 1.5):\n",
                anchor.secs.size());
    for (const Contender &c : all)
        std::printf("  %-22s %7.3f s  %s/this %.2f   best %.3f s\n", qPrintable(c.name),
                    median(c.secs), qPrintable(anchor.name), median(anchor.secs) / median(c.secs),
                    *std::min_element(c.secs.begin(), c.secs.end()));
    printRuns(all);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initPhotoMetaReader();                    // the in-process scan reads photos on several threads
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each round as it ends, also into a file
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: bench_export CARD MANIFEST WORKDIR [ROUNDS]\n");
        return 2;
    }
    const QString card = QDir(args[1]).absolutePath();
    const QString work = QDir(args[3]).absolutePath();
    const int rounds = args.size() > 4 ? std::max(1, args[4].toInt()) : 7;
    const QString phases = qEnvironmentVariable("PHASES", u"copy,noop"_s);
    const QString kind = qEnvironmentVariable("KIND"); // photo or video: only those rows

    QFile mf(args[2]);
    if (!mf.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[2]));
        return 2;
    }
    BenchHost host;
    host.s = ExportSettings{false, true, {}, u"日期/街道"_s, u"遂宁市/船山区/灵泉街道"_s};
    const QJsonArray files = QJsonDocument::fromJson(mf.readAll()).object()[u"files"].toArray();
    for (const QJsonValue &v : files) {
        const QJsonObject f = v.toObject();
        const QString type = f[u"type"].toString();
        if (!f[u"listed"].toBool() || (type != u"photo" && type != u"video"))
            continue;
        if (!kind.isEmpty() && type != kind)
            continue;
        const QString path = card + u'/' + f[u"path"].toString();
        host.rows.push_back({QFileInfo(path).fileName(), type == u"video" ? u"视频"_s : u"图片"_s,
                             placeOf(f[u"cell"].toString()), f[u"time"].toString(), path});
    }
    int cardFiles = 0;
    const qint64 cardBytes = treeBytes(card, &cardFiles);
    std::printf("card: %d files, %.1f MB; %zu rows to export; %d rounds; load %.1f\n", cardFiles,
                cardBytes / 1e6, host.rows.size(), rounds, loadNow());
    warm(card);

    const QString ours = work + u"/ours"_s;
    if (phases.contains(u"copy")) {
        std::vector<Contender> all{
            {u"export"_s, false, {}, {}, {}},        {u"cp -r + sync"_s, true, {}, {}, {}},
            {u"dd conv=fsync"_s, true, {}, {}, {}},  {u"dd oflag=direct"_s, true, {}, {}, {}},
            {u"zorfile export"_s, true, {}, {}, {}}, {u"scan + export"_s, false, {}, {}, {}}};
        const QString cp = work + u"/cp"_s;
        const QString cli = work + u"/cli"_s;
        const QString scanned = work + u"/scanned"_s;
        // The command line keeps its settings and cache out of the build's program folder.
        qputenv("ZORFILE_DATA_DIR", QFile::encodeName(work + u"/data"_s));
        QDir().mkpath(work + u"/data"_s);
        const QString ddOut = work + u"/dd.bin"_s;
        // The card's bytes, every file one after the other, in one file read from the page cache
        // and written into one other file: what the disk takes at best.
        const QString ddIn = work + u"/dd-source.bin"_s;
        if (!concatenate(card, ddIn))
            return 2;
        warm(ddIn);
        // Round 0 is a warm-up. Every other round runs the order backwards, and each pair of
        // rounds turns it by one, so that each contender starts rounds and follows each of the
        // others (its writes and deletions) about as often, and a busy spell of the machine hits
        // each in turn.
        const size_t n = all.size();
        for (int r = 0; r <= rounds; ++r) {
            for (size_t k = 0; k < n; ++k) {
                const size_t turn = size_t(std::max(0, r - 1));
                const size_t shift = turn / 2;
                const size_t which = turn % 2 ? (n - 1 - k + shift) % n : (k + shift) % n;
                Contender &c = all[which];
                const QString dir = which == 0   ? ours
                                    : which == 1 ? cp
                                    : which == 4 ? cli
                                    : which == 5 ? scanned
                                                 : ddOut;
                const bool dd = which == 2 || which == 3;
                QDir(ours).removeRecursively();
                QDir(cp).removeRecursively();
                QDir(cli).removeRecursively();
                QDir(scanned).removeRecursively();
                QFile::remove(ddOut);
                Timing t;
                int copies = 0;
                const double load = loadNow();
                if (which == 1) {
                    t = runCommand(u"cp"_s, {u"-r"_s, card, cp});
                } else if (which == 4) {
                    t = runCommandLineExport(card, cli);
                } else if (which == 5) {
                    QDir().mkpath(scanned);
                    t = runScanAndExport(card, scanned, host.s);
                } else if (dd) {
                    // Plain, and past the page cache (the bytes go from our memory to the disk).
                    QStringList args{u"if="_s + ddIn, u"of="_s + ddOut, u"bs=4M"_s, u"conv=fsync"_s,
                                     u"status=none"_s};
                    if (which == 3)
                        args << u"oflag=direct"_s;
                    t = runCommand(u"dd"_s, args);
                } else {
                    QDir().mkpath(ours);
                    t = runExport(host, ours);
                    copies = host.copies;
                }
                const qint64 bytes = dd ? QFileInfo(ddOut).size() : treeBytes(dir);
                if (r == 0)
                    continue;
                c.mbs.push_back(bytes / 1e6 / t.done);
                c.disk.push_back(bytes / 1e6 / t.synced);
                c.secs.push_back(t.synced); // until on the disk, as the anchor
                std::printf("round %d: %-16s %6.2f s %7.1f MB/s, on disk %6.2f s %7.1f MB/s  "
                            "load %.1f%s\n",
                            r, qPrintable(c.name), t.done, c.mbs.back(), t.synced, c.disk.back(),
                            load, c.command ? "" : qPrintable(u"  (%1 copies)"_s.arg(copies)));
            }
        }
        QDir(cp).removeRecursively();
        QDir(cli).removeRecursively();
        QDir(scanned).removeRecursively();
        QFile::remove(ddOut);
        QFile::remove(ddIn);
        reportCopy(all);
    }

    if (phases.contains(u"noop")) {
        // Repeated export over the tree it made, against rsync over a tree rsync made, in turns.
        if (!QFileInfo::exists(ours)) {
            QDir().mkpath(ours);
            runExport(host, ours);
        }
        const QString rs = work + u"/rsync"_s;
        std::vector<Contender> all{{u"export"_s, false, {}, {}, {}},
                                   {u"rsync -a"_s, true, {}, {}, {}}};
        runCommand(u"rsync"_s, {u"-a"_s, card + u'/', rs + u'/'});
        int presents = 0;
        int noopCopies = 0;
        for (int r = 0; r <= rounds; ++r) {
            for (size_t k = 0; k < all.size(); ++k) {
                Contender &c = all[(k + size_t(r)) % all.size()];
                Timing t;
                if (c.command) {
                    t = runCommand(u"rsync"_s, {u"-a"_s, card + u'/', rs + u'/'});
                } else {
                    t = runExport(host, ours);
                    presents = host.presents;
                    noopCopies = host.copies;
                }
                if (r > 0)
                    c.secs.push_back(t.done);
            }
        }
        std::printf("\nno-op export: %d rows found present, %d copies\n", presents, noopCopies);
        reportNoop(all);
        QDir(rs).removeRecursively();
    }
    QDir(ours).removeRecursively();
    return 0;
}
