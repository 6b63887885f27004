// The export job over a whole card, driven headless, beside `cp -r` and `rsync -a` of the same
// card measured in the same run: copy throughput, then the cost of a repeated (no-op) export.
#include "common/WorkerSlot.h"
#include "export/ExportJob.h"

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

// Reads every file once so that all runs read from the page cache.
void warm(const QString &dir)
{
    QByteArray buf(4 << 20, '\0');
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            while (f.read(buf.data(), buf.size()) > 0) {
            }
    }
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

Timing runExport(BenchHost &host, const QString &root)
{
    host.s.outPath = root;
    host.copies = host.presents = 0;
    const Timing t = timed([&] {
        QEventLoop loop;
        host.loop = &loop;
        WorkerSlot slot;
        slot.startWorker([&host](WorkerThread *th) { exportJob(th, host); });
        loop.exec();
        slot.release();
    });
    if (!host.error.isEmpty())
        std::fprintf(stderr, "export error: %s\n", qPrintable(host.error));
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double best(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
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

// The first export against `cp -r`: the export flushes its copies to the disk before it gives
// them their names, `cp` does not, so the anchor is `cp -r` followed by `sync` (both until the
// data is on the disk); `cp -r` alone (until it returned) is shown beside it.
void reportCopy(const Contender &ours, const Contender &cp)
{
    std::printf("\nfirst export against cp -r, medians of %zu rounds:\n", cp.secs.size());
    std::printf("  %-22s %7.1f MB/s until on disk   %7.1f MB/s until it returned   best %7.1f\n",
                qPrintable(ours.name), median(ours.disk), median(ours.mbs), best(ours.disk));
    std::printf("  %-22s %7.1f MB/s   export/anchor %.2f   (goal >= 0.90)   best %7.1f\n",
                "cp -r + sync (anchor)", median(cp.disk), median(ours.disk) / median(cp.disk),
                best(cp.disk));
    std::printf("  %-22s %7.1f MB/s   export/cp     %.2f   (old anchor, cp's data not yet on "
                "the disk)   best %7.1f\n",
                "cp -r", median(cp.mbs), median(ours.mbs) / median(cp.mbs), best(cp.mbs));
    printRuns({ours, cp});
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
    std::printf("card: %d files, %.1f MB; %zu rows to export; %d rounds\n", cardFiles,
                cardBytes / 1e6, host.rows.size(), rounds);
    warm(card);

    const QString ours = work + u"/ours"_s;
    if (phases.contains(u"copy")) {
        std::vector<Contender> all{{u"export"_s, false, {}, {}, {}},
                                   {u"cp -r"_s, true, {}, {}, {}}};
        const QString cp = work + u"/cp"_s;
        // Round 0 is a warm-up; later rounds start with another contender each time, so that
        // none always follows the same one's writes and deletions.
        for (int r = 0; r <= rounds; ++r) {
            for (size_t k = 0; k < all.size(); ++k) {
                Contender &c = all[(k + size_t(r)) % all.size()];
                const QString dir = c.command ? cp : ours;
                QDir(dir).removeRecursively();
                Timing t;
                int copies = 0;
                if (c.command) {
                    t = runCommand(u"cp"_s, {u"-r"_s, card, cp});
                } else {
                    QDir().mkpath(ours);
                    t = runExport(host, ours);
                    copies = host.copies;
                }
                const qint64 bytes = treeBytes(dir);
                if (r == 0)
                    continue;
                c.mbs.push_back(bytes / 1e6 / t.done);
                c.disk.push_back(bytes / 1e6 / t.synced);
                c.secs.push_back(t.synced); // until on the disk, as the anchor
                std::printf("round %d: %-22s %6.2f s %7.1f MB/s, on disk %6.2f s %7.1f MB/s%s\n", r,
                            qPrintable(c.name), t.done, c.mbs.back(), t.synced, c.disk.back(),
                            c.command ? "" : qPrintable(u"  (%1 copies)"_s.arg(copies)));
            }
        }
        QDir(cp).removeRecursively();
        reportCopy(all[0], all[1]);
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
