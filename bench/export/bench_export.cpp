// The export job over a whole card, driven headless, beside `cp -r` and `rsync -a` of the same
// card measured in the same run: copy throughput, then the cost of a repeated (no-op) export.
#include "ExportRun.h"
#include "WorkerSlot.h"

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
    QProcess::execute(u"sync"_qs, {});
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
        slot.StartWorker([&host](TMyThread *th) { ExportJob(th, host); });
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
    static const QString places[] = {u"成都市 锦江区 春熙路"_qs, u"遂宁市 船山区 灵泉街道"_qs,
                                     u"成都市 武侯区 科华北路"_qs, u"未知"_qs};
    return places[qHash(cell) % 4];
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
    const int rounds = args.size() > 4 ? std::max(1, args[4].toInt()) : 5;

    QFile mf(args[2]);
    if (!mf.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[2]));
        return 2;
    }
    BenchHost host;
    host.s = ExportSettings{false, true, {}, u"日期/街道"_qs, u"遂宁市/船山区/灵泉街道"_qs};
    const QJsonArray files = QJsonDocument::fromJson(mf.readAll()).object()[u"files"].toArray();
    for (const QJsonValue &v : files) {
        const QJsonObject f = v.toObject();
        const QString type = f[u"type"].toString();
        if (!f[u"listed"].toBool() || (type != u"photo" && type != u"video"))
            continue;
        const QString path = card + u'/' + f[u"path"].toString();
        host.rows.push_back({QFileInfo(path).fileName(), type == u"video" ? u"视频"_qs : u"图片"_qs,
                             placeOf(f[u"cell"].toString()), f[u"time"].toString(), path});
    }
    int cardFiles = 0;
    const qint64 cardBytes = treeBytes(card, &cardFiles);
    std::printf("card: %d files, %.1f MB; %zu rows to export; %d rounds\n", cardFiles,
                cardBytes / 1e6, host.rows.size(), rounds);
    warm(card);

    const QString ours = work + u"/ours"_qs;
    const QString cp = work + u"/cp"_qs;
    // One untimed copy first: every timed run then follows another run's writes, as the
    // disk behaves differently right after a large flush.
    runCommand(u"cp"_qs, {u"-r"_qs, card, cp});
    // MB/s until the copier returned (page cache), and until the data was on disk.
    std::vector<double> oursMBs, cpMBs, oursDisk, cpDisk;
    qint64 oursBytes = 0;
    int oursFiles = 0;
    for (int r = 0; r < rounds; ++r) {
        QDir(ours).removeRecursively();
        QDir().mkpath(ours);
        const Timing t = runExport(host, ours);
        oursBytes = treeBytes(ours, &oursFiles);
        oursMBs.push_back(oursBytes / 1e6 / t.done);
        oursDisk.push_back(oursBytes / 1e6 / t.synced);
        std::printf("run %d: export  %6.2f s %7.1f MB/s, on disk %6.2f s %7.1f MB/s  (%d copies)\n",
                    r + 1, t.done, oursMBs.back(), t.synced, oursDisk.back(), host.copies);

        QDir(cp).removeRecursively();
        const Timing c = runCommand(u"cp"_qs, {u"-r"_qs, card, cp});
        const qint64 bytes = treeBytes(cp);
        cpMBs.push_back(bytes / 1e6 / c.done);
        cpDisk.push_back(bytes / 1e6 / c.synced);
        std::printf("run %d: cp -r   %6.2f s %7.1f MB/s, on disk %6.2f s %7.1f MB/s\n", r + 1,
                    c.done, cpMBs.back(), c.synced, cpDisk.back());
    }
    QDir(cp).removeRecursively();

    // Repeated export over the tree it made, against rsync over a tree rsync made, in turns.
    const QString rs = work + u"/rsync"_qs;
    const double rsFirst = runCommand(u"rsync"_qs, {u"-a"_qs, card + u'/', rs + u'/'}).done;
    std::vector<double> noops, rsNoops;
    int presents = 0;
    int noopCopies = 0;
    for (int r = 0; r < rounds; ++r) {
        noops.push_back(runExport(host, ours).done);
        presents = host.presents;
        noopCopies = host.copies;
        rsNoops.push_back(runCommand(u"rsync"_qs, {u"-a"_qs, card + u'/', rs + u'/'}).done);
    }
    const double noop = median(noops);
    const double rsNoop = median(rsNoops);

    std::printf("\nexport copy: %d files, %.1f MB\n", oursFiles, oursBytes / 1e6);
    std::printf("median MB/s     export %7.1f  cp -r %7.1f  ratio %.2f (goal >= 0.90)\n",
                median(oursMBs), median(cpMBs), median(oursMBs) / median(cpMBs));
    std::printf("best MB/s       export %7.1f  cp -r %7.1f  ratio %.2f\n", best(oursMBs),
                best(cpMBs), best(oursMBs) / best(cpMBs));
    std::printf("median on disk  export %7.1f  cp -r %7.1f  ratio %.2f\n", median(oursDisk),
                median(cpDisk), median(oursDisk) / median(cpDisk));
    std::printf("\nno-op export: median %.3f s, %d rows found present, %d copies\n", noop, presents,
                noopCopies);
    std::printf("rsync -a:     first %.2f s, no-op median %.3f s\n", rsFirst, rsNoop);
    std::printf("best no-op    export %.3f s, rsync %.3f s\n",
                *std::min_element(noops.begin(), noops.end()),
                *std::min_element(rsNoops.begin(), rsNoops.end()));
    std::printf("no-op ratio rsync/export: %.2f (goal > 1: export faster)\n", rsNoop / noop);
    QDir(ours).removeRecursively();
    QDir(rs).removeRecursively();
    return 0;
}
