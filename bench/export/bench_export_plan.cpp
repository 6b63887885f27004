// The export's plan ("预览导出") over a card already exported, beside the repeated (no-op)
// export of the same rows in the same run: the plan compares every file as that export does,
// so its time should stay near the no-op export's.
#include "common/WorkerSlot.h"
#include "export/ExportJob.h"
#include "export/ExportPlan.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Rows from the card's manifest; the main thread serves the job's hand-overs.
class BenchHost : public ExportHost
{
public:
    std::vector<ExportRowInput> rows;
    ExportSettings s;
    // Set by runExport before each job starts and quit by endStep, so it must point at the live
    // loop whenever a job runs.
    QEventLoop *loop = nullptr;
    QString error;
    ExportAccount account;

    int rowCount() override { return int(rows.size()); }
    std::optional<ExportRowInput> readRow(int i) override
    {
        if (i < 0 || i >= int(rows.size()))
            return std::nullopt;
        return rows[size_t(i)];
    }
    ExportSettings settings() override { return s; }
    void setStatus(int, const QString &) override {}
    void showSelectItem(int) override {}
    // The account is kept for main, which reads the copy count and the target paths of copied
    // files from it.
    void finished(const ExportAccount &a) override { account = a; }
    // endStep ends runExport's wait: an empty message counts as success there, and anything else
    // is printed.
    void endStep(const QString &e) override
    {
        error = e;
        loop->quit();
    }
};

// The worker runs exportJob on its own thread, while loop.exec keeps the main thread serving the
// host's calls. The time runs from the start until endStep quits the loop, and the slot is
// released only after that.
double runExport(BenchHost &host)
{
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    host.loop = &loop;
    WorkerSlot slot;
    slot.startWorker([&host](WorkerThread *th) { exportJob(th, host); });
    loop.exec();
    slot.release();
    // Only the first 300 characters of the error are printed.
    if (!host.error.isEmpty())
        std::fprintf(stderr, "export error: %s\n", qPrintable(host.error.left(300)));
    return t.nsecsElapsed() / 1e9;
}

// Copying rows and settings into the snapshot happens before the timer starts, so only planExport
// is timed. The cancel callback always returns false, so the plan runs to its end.
double runPlan(const BenchHost &host, ExportPlan *out)
{
    ExportSnapshot snapshot;
    snapshot.rows = host.rows;
    snapshot.settings = host.s;
    QElapsedTimer t;
    t.start();
    *out = planExport(std::move(snapshot), [] { return false; });
    return t.nsecsElapsed() / 1e9;
}

// Takes a copy and returns the upper middle value. For example, with four rounds sorted as 1, 2,
// 3, 4 it returns index 2, the value 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// qHash of the cell text picks one of four places, so rows from the same cell get the same place.
QString placeOf(const QString &cell)
{
    static const QString places[] = {u"成都市 锦江区 春熙路"_s, u"遂宁市 船山区 灵泉街道"_s,
                                     u"成都市 武侯区 科华北路"_s, u"未知"_s};
    return places[qHash(cell) % 4];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: bench_export_plan CARD MANIFEST WORKDIR [ROUNDS]\n");
        return 2;
    }
    const QString card = QDir(args[1]).absolutePath();
    const QString work = QDir(args[3]).absolutePath();
    // Defaults to 5 rounds. A missing count, a zero or non-numeric text is raised to 1, so median
    // never gets an empty vector.
    const int rounds = args.size() > 4 ? std::max(1, args[4].toInt()) : 5;
    QFile mf(args[2]);
    if (!mf.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[2]));
        return 2;
    }
    BenchHost host;
    host.s =
        ExportSettings{false, true, work + u"/out"_s, u"日期/街道"_s, u"遂宁市/船山区/灵泉街道"_s};
    // Unreadable JSON gives an empty array and so zero rows.
    const QJsonArray files = QJsonDocument::fromJson(mf.readAll()).object()[u"files"].toArray();
    for (const QJsonValue &v : files) {
        const QJsonObject f = v.toObject();
        const QString type = f[u"type"].toString();
        // Only entries that are listed and are photos or videos become rows.
        if (!f[u"listed"].toBool() || (type != u"photo" && type != u"video"))
            continue;
        const QString path = card + u'/' + f[u"path"].toString();
        host.rows.push_back({QFileInfo(path).fileName(), type == u"video" ? u"视频"_s : u"图片"_s,
                             placeOf(f[u"cell"].toString()), f[u"time"].toString(), path});
    }
    QDir().mkpath(host.s.outPath);
    std::printf("%zu rows; first export ...\n", host.rows.size());
    std::fflush(stdout);
    const double first = runExport(host);
    std::printf("first export: %.2f s, %d files copied\n", first,
                host.account.count(FileAction::Copy));

    // The target holds most of them: one file in twenty is taken away again.
    int removed = 0;
    std::vector<QString> taken;
    // Visits decisions 0, 20, 40 and so on. A target is recorded only if it was a copy and its
    // removal succeeded.
    for (size_t k = 0; k < host.account.files.size(); k += 20) {
        const FileDecision &f = host.account.files[k];
        if (f.action == FileAction::Copy && QFile::remove(f.target)) {
            taken.push_back(f.target);
            ++removed;
        }
    }
    std::printf("%d exported files removed again\n", removed);

    // In turns: the plan over the tree with gaps, then (after an export fills them) the plan
    // over the full tree and the no-op export.
    std::vector<double> planGaps, planFull, noop;
    ExportPlan plan;
    // Runs rounds + 1 times. Round 0 is a warm-up, so each median covers exactly `rounds` values.
    for (int r = 0; r <= rounds; ++r) {
        // The previous round's export put these files back, so they are removed again to give
        // every plan the same gaps.
        for (const QString &t : taken)
            QFile::remove(t);
        const double pg = runPlan(host, &plan);
        // The copy count is read here because the next runPlan overwrites plan.
        const int toCopy = plan.count(FileAction::Copy);
        runExport(host); // fills the gaps
        const double pf = runPlan(host, &plan);
        // The gaps were just filled, so this export finds every file in place.
        const double ne = runExport(host);
        if (r == 0)
            continue; // warm-up
        planGaps.push_back(pg);
        planFull.push_back(pf);
        noop.push_back(ne);
        std::printf("round %d: plan with gaps %.3f s (%d to copy), plan %.3f s, no-op export "
                    "%.3f s (%d copied)\n",
                    r, pg, toCopy, pf, ne, host.account.count(FileAction::Copy));
    }
    const double n = median(noop);
    std::printf("\nplan of %zu rows against the no-op export, medians of %d rounds:\n",
                host.rows.size(), rounds);
    std::printf("  %-28s %7.3f s  plan/no-op %.2f\n", "plan, 1 file in 20 missing",
                median(planGaps), median(planGaps) / n);
    std::printf("  %-28s %7.3f s  plan/no-op %.2f\n", "plan, all in place", median(planFull),
                median(planFull) / n);
    std::printf("  %-28s %7.3f s  (anchor)\n", "no-op export", n);
    QDir(host.s.outPath).removeRecursively();
    return 0;
}
