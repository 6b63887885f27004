// A program that runs the export job on rows from a file, for tests that end it from outside
// (a real SIGKILL in the middle of a real copy).
//
//   zor_test_export_child ROOT ROWS BLOCK_ROW BLOCK_STATUS
//
// ROWS holds one row a line: kind, name, place, time and source path, separated by tabs. When
// row BLOCK_ROW shows the status BLOCK_STATUS, the program prints "blocked" and stops there,
// in the middle of that row's copy, until it is killed (at the latest after two minutes). When
// the job ends first, it prints "ended" and the job's message.

#include "common/WorkerSlot.h"
#include "export/ExportJob.h"

#include <csignal>
#include <cstdio>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

class ChildHost : public ExportHost
{
public:
    std::vector<ExportRowInput> rows;
    ExportSettings s{false, true, {}, u"日期/街道"_s, u"遂宁市/船山区/灵泉街道"_s};
    int blockRow = -1;
    QString blockStatus;
    QEventLoop *loop = nullptr;

    int rowCount() override { return int(rows.size()); }
    std::optional<ExportRowInput> readRow(int i) override
    {
        if (i < 0 || i >= int(rows.size()))
            return std::nullopt;
        return rows[size_t(i)];
    }
    ExportSettings settings() override { return s; }
    void setStatus(int i, const QString &text) override
    {
        if (i != blockRow || text != blockStatus)
            return;
        std::printf("blocked\n");
        std::fflush(stdout);
        // The job waits for this hand-over with its copy half done; so does everything else.
        for (;;)
            ::pause();
    }
    void showSelectItem(int) override {}
    void endStep(const QString &error) override
    {
        std::printf("ended %s\n", error.toUtf8().constData());
        std::fflush(stdout);
        loop->quit();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: zor_test_export_child ROOT ROWS BLOCK_ROW BLOCK_STATUS\n");
        return 2;
    }
    // Never outlives a test that failed to end it.
    ::alarm(120);
    ChildHost host;
    host.s.outPath = args[1];
    host.blockRow = args[3].toInt();
    host.blockStatus = args[4];
    QFile rows(args[2]);
    if (!rows.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[2]));
        return 2;
    }
    for (const QByteArray &line : rows.readAll().split('\n')) {
        const QStringList f = QString::fromUtf8(line).split(u'\t');
        if (f.size() == 5)
            host.rows.push_back({f[1], f[0], f[2], f[3], f[4]});
    }
    QEventLoop loop;
    host.loop = &loop;
    WorkerSlot slot;
    slot.startWorker([&host](WorkerThread *t) { exportJob(t, host); });
    loop.exec();
    slot.release();
    return 0;
}
