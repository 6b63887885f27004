// The export's plan against what the export then does, the room check before any copy, and the
// account at the end: on a card made by make-card and on real (small) file systems.

#include "export/ExportPlan.h"
#include "ExportTestHost.h"
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/mount.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A tmpfs of a known size (read-only when asked) at path, unmounted at the end; false where
// mounting is not allowed.
class TmpMount
{
public:
    bool mount(const QString &path, const char *options, bool readOnly = false)
    {
        QDir().mkpath(path);
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", readOnly ? MS_RDONLY : 0,
                    options) != 0)
            return false;
        m_paths << QFile::encodeName(path);
        return true;
    }
    ~TmpMount()
    {
        for (auto it = m_paths.crbegin(); it != m_paths.crend(); ++it)
            ::umount2(it->constData(), MNT_DETACH);
    }

private:
    QList<QByteArray> m_paths;
};

QString decisionText(const FileDecision &f)
{
    static const char *const kActions[] = {"copy", "in place", "fail"};
    return u"row %1%2 %3 -> %4 [%5]"_s.arg(f.row)
        .arg(f.record ? u" record"_s : QString())
        .arg(f.source, f.target, QLatin1StringView(kActions[int(f.action)]));
}

QStringList decisions(const std::vector<FileDecision> &files)
{
    QStringList out;
    for (const FileDecision &f : files)
        out << decisionText(f);
    return out;
}

class ExportPlanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_root = m_tmp.path() + u"/out"_s;
        QDir().mkpath(m_root);
        host.s.outPath = m_root;
    }

    // A card by make-card, its listed photos and videos as rows, their places chosen so that
    // default places and names that need cleaning occur.
    void makeCard()
    {
        const QString card = m_tmp.path() + u"/card"_s;
        QProcess p;
        p.start(QCoreApplication::applicationDirPath() + u"/make-card"_s,
                {u"--out"_s, card, u"--photos"_s, u"40"_s, u"--videos"_s, u"6"_s, u"--burst"_s,
                 u"4"_s, u"--stub-videos"_s, u"--no-hidden"_s, u"--seed"_s, u"5"_s, u"--quiet"_s});
        ASSERT_TRUE(p.waitForFinished(120000)) << "make-card did not finish";
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QFile mf(card + u".manifest.json"_s);
        ASSERT_TRUE(mf.open(QIODevice::ReadOnly));
        const QJsonArray files = QJsonDocument::fromJson(mf.readAll()).object()[u"files"].toArray();
        const QString places[] = {u"遂宁市 船山区 灵泉街道"_s, u"未知"_s,
                                  u"成都市 锦江区 春熙路:3号?"_s, u"成都市 a/b\\c 武侯 x y"_s,
                                  u"..."_s};
        for (const QJsonValue &v : files) {
            const QJsonObject f = v.toObject();
            const QString type = f[u"type"].toString();
            if (!f[u"listed"].toBool() || (type != u"photo" && type != u"video"))
                continue;
            const QString path = card + u'/' + f[u"path"].toString();
            host.rows.push_back(
                {QFileInfo(path).fileName(), type == u"video" ? u"视频"_s : u"图片"_s,
                 places[qHash(f[u"time"].toString()) % 5], f[u"time"].toString(), path});
        }
        ASSERT_GT(host.rows.size(), 50u);
    }

    ExportSnapshot snapshot() const
    {
        ExportSnapshot s;
        s.rows = host.rows;
        for (size_t k = 0; k < s.rows.size(); ++k)
            s.rows[k].row = int(k);
        s.settings = host.s;
        return s;
    }

    // Every file below the root with its length and time: what "wrote nothing" compares.
    QStringList treeState() const
    {
        QStringList out;
        for (const QString &f : filesBelow(m_root)) {
            const QFileInfo fi(m_root + u'/' + f);
            out << u"%1 %2 %3"_s.arg(f).arg(fi.size()).arg(
                fi.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch());
        }
        return out;
    }

    QTemporaryDir m_tmp;
    QString m_root;
    TestHost host;
};

} // namespace

// What the plan says for each file is what the export then does: the same target and the same
// decision, for bursts in one second, flight records, default places, names that need cleaning,
// files already in place, targets taken by other files, missing sources and unreadable times.
TEST_F(ExportPlanTest, PlanEqualsWhatTheExportDoes)
{
    ZOR_SKIP_WITH_A_CHILD_UNDER_TSAN();
    makeCard();
    if (HasFatalFailure())
        return;
    const std::vector<ExportRowInput> all = host.rows;
    // An earlier export of every third row: those are in place now.
    host.rows.clear();
    for (size_t k = 0; k < all.size(); k += 3)
        host.rows.push_back(all[k]);
    runExport(host);
    ASSERT_EQ(host.error, u""_s);
    std::vector<FileDecision> earlier;
    for (const FileDecision &f : host.account.files)
        if (f.action == FileAction::Copy && !f.record)
            earlier.push_back(f);
    ASSERT_GE(earlier.size(), 3u);
    // One copy replaced by another file of its length: the row must take a numbered name.
    {
        QFile f(earlier[0].target);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write(QByteArray(10, 'x'));
    }
    // One copy with another time but equal bytes: found in place after the whole comparison.
    setModified(earlier[1].target, QDateTime::currentDateTime().addDays(-3));

    host.rows = all;
    host.rows[7].time = u"2016-05-01 13:45:02"_s; // a time that does not read back
    host.rows[9].sourcePath.clear();              // its record is gone
    ASSERT_TRUE(QFile::remove(host.rows[11].sourcePath));

    const QStringList before = treeState();
    const auto plan = std::make_shared<const ExportPlan>(planExport(snapshot(), nullptr));
    EXPECT_EQ(treeState(), before) << "the plan wrote something";
    ASSERT_TRUE(plan->complete);
    EXPECT_GT(plan->count(FileAction::Copy), 20);
    EXPECT_GT(plan->count(FileAction::InPlace), 10);
    EXPECT_EQ(plan->count(FileAction::Fail), 3);
    const QStringList planned = decisions(plan->files);
    EXPECT_FALSE(planned.filter(u"_1."_s).isEmpty()) << "no numbered name";
    EXPECT_FALSE(planned.filter(u" record "_s).isEmpty()) << "no flight record";
    EXPECT_FALSE(planned.filter(u"/遂宁市/"_s).isEmpty() &&
                 planned.filter(u"灵泉街道/"_s).isEmpty());
    EXPECT_FALSE(planned.filter(u"春熙路_3号_/"_s).isEmpty()) << "no name that needed cleaning";
    const QString equalTimes = decisionText(
        *std::find_if(plan->files.begin(), plan->files.end(),
                      [&](const FileDecision &f) { return f.target == earlier[1].target; }));
    EXPECT_TRUE(equalTimes.endsWith(u"[in place]"_s)) << equalTimes.toStdString();

    runExportWith(host, plan);
    EXPECT_EQ(host.account.end, ExportAccount::End::Done);
    const QStringList done = decisions(host.account.files);
    EXPECT_EQ(done.size(), planned.size());
    for (qsizetype i = 0; i < std::min(done.size(), planned.size()); ++i)
        EXPECT_EQ(done[i], planned[i]) << i;
    // Bursts in one second (four of them): the second frame of each takes a numbered name.
    EXPECT_GE(filesBelow(m_root).filter(u"_1.JPG"_s).size(), 4)
        << filesBelow(m_root).join(u' ').toStdString();

    // Afterwards the plan finds everything it copied in place.
    const ExportPlan again = planExport(snapshot(), nullptr);
    EXPECT_EQ(again.count(FileAction::Copy), 0);
    EXPECT_EQ(again.count(FileAction::InPlace),
              plan->count(FileAction::InPlace) + plan->count(FileAction::Copy));
}

// A target too small for the copies: nothing is copied and the message names both figures and
// the target; a selection that fits is exported.
TEST_F(ExportPlanTest, TargetTooSmallCopiesNothingButASelectionThatFitsExports)
{
    const QString mnt = m_tmp.path() + u"/small"_s;
    TmpMount mount;
    if (!mount.mount(mnt, "size=20m"))
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const QString card = m_tmp.path() + u"/card/"_s;
    for (int k = 0; k < 4; ++k) {
        const QString path = card + u"clip%1.MOV"_s.arg(k);
        writeFile(path, 8'000'000, quint32(k + 1));
        host.rows.push_back({QFileInfo(path).fileName(), u"视频"_s, u"遂宁市 船山区 灵泉街道"_s,
                             u"2016/05/01 13:45:0%1"_s.arg(k), path});
    }
    host.s.outPath = mnt;
    const qint64 available = freeSpace(mnt);
    ASSERT_GT(available, 0);
    const ExportPlan plan = planExport(snapshot(), nullptr);
    EXPECT_FALSE(plan.fits());
    EXPECT_GT(plan.neededBytes, 32'000'000);

    runExport(host);
    EXPECT_EQ(host.account.end, ExportAccount::End::NoSpace);
    EXPECT_TRUE(host.error.contains(sizeText(plan.neededBytes))) << host.error.toStdString();
    EXPECT_TRUE(host.error.contains(sizeText(available))) << host.error.toStdString();
    EXPECT_TRUE(host.error.contains(mnt)) << host.error.toStdString();
    EXPECT_TRUE(filesBelow(mnt).isEmpty());
    EXPECT_TRUE(host.statuses.empty());
    EXPECT_EQ(accountSummary(host.account, {}).count(host.error), 1);

    // A root that the export would make first lies on the same small file system.
    host.s.outPath = mnt + u"/新/文件夹"_s;
    const ExportPlan deeper = planExport(snapshot(), nullptr);
    EXPECT_EQ(deeper.freeBytes, available);
    EXPECT_FALSE(deeper.fits());
    runExport(host);
    EXPECT_EQ(host.account.end, ExportAccount::End::NoSpace);
    EXPECT_TRUE(filesBelow(mnt).isEmpty());
    host.s.outPath = mnt;

    // Rows 1 and 3 fit: they are exported, and show their progress on their own rows.
    ExportSnapshot selection = snapshot();
    selection.rows = {selection.rows[1], selection.rows[3]};
    runExportWith(host, selection);
    EXPECT_EQ(host.error, u""_s);
    EXPECT_EQ(host.account.count(FileAction::Copy), 2);
    EXPECT_EQ(filesBelow(mnt), (QStringList{u"2016-05-01/灵泉街道/V-20160501134501.MOV"_s,
                                            u"2016-05-01/灵泉街道/V-20160501134503.MOV"_s}));
    EXPECT_EQ(host.statuses.count(0) + host.statuses.count(2), 0u);
    EXPECT_EQ(host.statuses[1].last(), u"100"_s);
    EXPECT_EQ(host.statuses[3].last(), u"100"_s);
}

// The account after a run with failures: a read-only target folder and a source removed while
// the run goes on. The message names them with their reasons; the written account lists all.
TEST_F(ExportPlanTest, AccountNamesTheFailures)
{
    const QString card = m_tmp.path() + u"/card/"_s;
    auto add = [&](const QString &name, qint64 size, const QString &time) {
        writeFile(card + name, size, quint32(qHash(name)));
        host.rows.push_back({name, u"图片"_s, u"遂宁市 船山区 灵泉街道"_s, time, card + name});
    };
    add(u"P1.JPG"_s, 5'000'000, u"2016/05/01 10:00:01"_s); // three chunks
    add(u"P2.JPG"_s, 1000, u"2016/05/02 10:00:02"_s);      // into the read-only folder
    add(u"P3.JPG"_s, 1000, u"2016/05/01 10:00:03"_s);      // removed while P1 is copied
    add(u"P4.JPG"_s, 1000, u"2016/05/01 10:00:04"_s);
    TmpMount mount;
    if (!mount.mount(m_root + u"/2016-05-02/灵泉街道"_s, "size=1m", true))
        GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root)";
    host.reset();
    host.onStatus = [&](int row, const QString &text) {
        if (row == 0 && text == u"40"_s)
            QFile::remove(card + u"P3.JPG"_s);
    };
    WorkerSlot slot;
    slot.startWorker([this](WorkerThread *t) { exportJob(t, host); });
    ASSERT_TRUE(waitUntil([&] { return host.ended; }, 120000));
    slot.release();

    const ExportAccount &a = host.account;
    EXPECT_EQ(a.end, ExportAccount::End::Done);
    EXPECT_EQ(a.count(FileAction::Copy), 2);
    EXPECT_EQ(a.bytes(FileAction::Copy), 5'001'000);
    ASSERT_EQ(a.count(FileAction::Fail), 2);
    const QString report = m_tmp.path() + u"/data/ExportReport.txt"_s;
    const QString summary = accountSummary(a, report);
    EXPECT_TRUE(summary.contains(u"已复制 2 个文件 (4.77 MB), 已存在而跳过 0 个, 失败 2 个."_s))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(card + u"P2.JPG: "_s)) << summary.toStdString();
    EXPECT_TRUE(summary.contains(card + u"P3.JPG: 源文件不存在"_s)) << summary.toStdString();
    EXPECT_TRUE(summary.contains(report)) << summary.toStdString();
    QString why;
    ASSERT_TRUE(writeAccountReport(a, report, &why)) << why.toStdString();
    const QString text = QString::fromUtf8(readAll(report));
    EXPECT_TRUE(text.contains(card + u"P2.JPG: "_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(card + u"P3.JPG: 源文件不存在"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(card + u"P4.JPG -> "_s)) << text.toStdString();
}

// Many failures: the message names the first ten and counts the rest; the report has them all.
TEST(ExportAccountTest, FirstFailuresInTheMessageAllInTheReport)
{
    ExportAccount a;
    a.copies = true;
    for (int k = 0; k < 25; ++k)
        a.files.push_back(
            {k, false, u"/card/P%1.JPG"_s.arg(k), {}, FileAction::Fail, u"源文件不存在"_s, 0});
    a.files.push_back(
        {25, false, u"/card/P25.JPG"_s, u"/out/I-1.JPG"_s, FileAction::Copy, {}, 3 * 1024 * 1024});
    const QString summary = accountSummary(a, u"/data/ExportReport.txt"_s);
    EXPECT_TRUE(summary.contains(u"/card/P9.JPG: 源文件不存在"_s));
    EXPECT_FALSE(summary.contains(u"/card/P10.JPG"_s));
    EXPECT_TRUE(summary.contains(u"另有 15 个文件未能导出"_s));
    EXPECT_TRUE(summary.contains(u"已复制 1 个文件 (3.00 MB), 已存在而跳过 0 个, 失败 25 个."_s))
        << summary.toStdString();
    const QString report = accountReport(a);
    for (int k = 0; k < 25; ++k)
        EXPECT_TRUE(report.contains(u"/card/P%1.JPG: "_s.arg(k))) << k;
}
