// Runs against a hostile or unlucky update server: the user's own files, downloads without
// end, names the file system cannot hold, huge release notes, and what killed runs left.
#include "tests/support/TestUtil.h"
#include "tests/updater/UpdaterFixture.h"
#include "updater/InstallTarget.h"
#include "updater/StatusImages.h"
#include "updater/UpdateRun.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class HostileUpdateTest : public UpdaterTest
{
protected:
    QString memoText() const { return m_window->notesMemo()->toPlainText(); }
};

} // namespace

TEST_F(HostileUpdateTest, TheUsersSettingsAndPlaceCacheAreNeverInstalledOver)
{
    const QByteArray config = readFile(u"Config.dyi"_s);
    writeFile(u"Cha.mdb"_s, "the user's places");
    writeFile(u"Cha.mdb-wal"_s, "its log");
    // A link that stays inside: the program folder under another name.
    ASSERT_EQ(::symlink(".", QFile::encodeName(path(u"same"_s)).constData()), 0);
    const QStringList userFiles = {u"Config.dyi"_s,      u"CONFIG.DYI"_s,      u"./cha.MDB"_s,
                                   u".\\Cha.mdb-wal"_s,  u"same/Config.dyi"_s, u"//Cha.mdb"_s,
                                   u"Cha.mdb-journal"_s, u"cha.mdb-SHM"_s};
    QList<QPair<QString, QByteArray>> files;
    for (const QString &name : userFiles)
        files.append({name, "[UpdateBaseUrl]\nUpdateBaseUrl=http://elsewhere.invalid/\n"});
    files.append({u"sub/Config.dyi"_s, "a file of the program's own, in a folder of its own"});
    files.append({u"ok.txt"_s, "fine"});
    publishAll(files);
    UpdaterWindow &w = makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::Changed));
    for (const QString &name : userFiles)
        EXPECT_EQ(m_server.requestsFor(name), 0) << name.toStdString();
    EXPECT_EQ(readFile(u"Config.dyi"_s), config);
    EXPECT_EQ(readFile(u"Cha.mdb"_s), "the user's places");
    EXPECT_EQ(readFile(u"Cha.mdb-wal"_s), "its log");
    EXPECT_EQ(readFile(u"ok.txt"_s), "fine");
    EXPECT_EQ(readFile(u"sub/Config.dyi"_s), "a file of the program's own, in a folder of its own");
    EXPECT_EQ(folderListing(), QStringList({"Cha.mdb", "Cha.mdb-wal", "Config.dyi", "ok.txt",
                                            "same", "sub", "sub/Config.dyi"}));
    EXPECT_TRUE(memoText().contains(u"已跳过Config.dyi: 这是你的设置或位置缓存,更新不会覆盖它."_s))
        << memoText().toStdString();
    EXPECT_TRUE(memoText().contains(u"已跳过cha.MDB"_s));
    EXPECT_EQ(w.infoLabel()->text(), "更新完成.");
}

TEST(UserFileNameTest, TheSettingsThePlaceCacheAndItsSideFilesInAnyCase)
{
    for (const char *name : {"Config.dyi", "config.DYI", "Cha.mdb", "CHA.MDB", "Cha.mdb-journal",
                             "cha.mdb-wal", "Cha.mdb-shm"})
        EXPECT_TRUE(isUserFileName(QString::fromLatin1(name))) << name;
    for (const char *name : {"Config.dyi.bak", "Cha.mdb.old", "ZORFILE", "Config", "xCha.mdb"})
        EXPECT_FALSE(isUserFileName(QString::fromLatin1(name))) << name;
}

// A body without end, or one that announces 2 GB: the run stops at the limit, with nothing
// half-written left and the installed file intact.
TEST_F(HostileUpdateTest, ADownloadPastTheLimitStopsTheRunAndLeavesNothing)
{
    struct Case
    {
        const char *name;
        qint64 announced;
    };
    const Case cases[] = {{"a body without end", -1}, {"2 GB announced", qint64(2) << 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_window.reset();
        writeConfig();
        {
            QFile config(path(u"Config.dyi"_s));
            ASSERT_TRUE(config.open(QIODevice::Append));
            config.write("[UpdateMaxFileSize]\nUpdateMaxFileSize=1\n");
        }
        writeFile(u"app.bin"_s, "installed");
        const QByteArray config = readFile(u"Config.dyi"_s);
        publishAll({{u"app.bin"_s, "whatever"}});
        TestHttpResponse endless;
        endless.contentType = "application/octet-stream";
        endless.body = "start";
        // Stops by itself at 64 MB: past any limit of this test, short of a full disk.
        endless.streamBytes = 64 << 20;
        endless.announcedLength = c.announced;
        m_server.publish(u"app.bin"_s, endless);
        UpdaterWindow &w = makeWindow();

        ASSERT_EQ(runToEnd(), int(RunOutcome::TooLarge));
        EXPECT_EQ(w.infoLabel()->text(), "更新失败,文件过大或磁盘空间不足,已停止更新.");
        EXPECT_EQ(w.statusImageIndex(), kStatusFailed);
        EXPECT_TRUE(memoText().contains(
            u"app.bin 超过了下载上限 1.0 MB (设置 UpdateMaxFileSize),已停止更新."_s))
            << memoText().toStdString();
        EXPECT_EQ(readFile(u"app.bin"_s), "installed");
        EXPECT_EQ(readFile(u"Config.dyi"_s), config);
        EXPECT_EQ(folderListing(), QStringList({"Config.dyi", "app.bin"}));
        m_clock.advance(10000);
        EXPECT_TRUE(m_started.isEmpty());
    }
}

TEST(RunSettingsTest, TheDownloadLimitIsWholeMebibytesAbove0Or512)
{
    const struct
    {
        const char *value;
        qint64 bytes;
    } cases[] = {{nullptr, 512LL << 20},
                 {"1", 1LL << 20},
                 {" 2048 ", 2048LL << 20},
                 {"0", 512LL << 20},
                 {"-5", 512LL << 20},
                 {"1.5", 512LL << 20},
                 {"much", 512LL << 20},
                 {"99999999999999999", (std::numeric_limits<qint64>::max() >> 20) << 20}};
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"Config.dyi"_s);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        if (c.value)
            f.write(QByteArray("[UpdateMaxFileSize]\nUpdateMaxFileSize=") + c.value + "\n");
        f.close();
        EXPECT_EQ(readRunSettings(dir.path(), file).maxFileBytes, c.bytes)
            << (c.value ? c.value : "(none)");
    }
}

// Names longer than a file system takes, paths deeper or longer than any real installation's:
// passed over before any folder is made or byte fetched; the rest is installed.
TEST_F(HostileUpdateTest, NamesTheFileSystemCannotHoldArePassedOver)
{
    const QString longName = QString(300, u'n') + u".txt"_s;
    const QString wideName = QString(100, u'长'); // 300 bytes in UTF-8
    QStringList deep;
    for (int i = 0; i < 40; ++i)
        deep << u"d"_s;
    QStringList longPath;
    for (int i = 0; i < 20; ++i)
        longPath << QString(250, QChar(u'a' + i));
    const QStringList refused = {longName, u"sub/"_s + wideName + u"/x.txt"_s,
                                 deep.join(u'/') + u"/x.txt"_s, longPath.join(u'/')};
    QList<QPair<QString, QByteArray>> files;
    for (const QString &name : refused)
        files.append({name, "never fetched"});
    files.append({u"ok.txt"_s, "fine"});
    publishAll(files);
    UpdaterWindow &w = makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::Changed));
    for (const QString &name : refused)
        EXPECT_EQ(m_server.requestsFor(name), 0) << name.left(40).toStdString();
    EXPECT_EQ(readFile(u"ok.txt"_s), "fine");
    EXPECT_EQ(folderListing(), QStringList({"Config.dyi", "ok.txt"}));
    EXPECT_EQ(w.infoLabel()->text(), "更新完成.");
}

TEST_F(HostileUpdateTest, FailedDownloadsLeaveNoFoldersBehind)
{
    writeFile(u"keep/old.txt"_s, "there before");
    QList<ListedEntry> entries;
    for (int i = 0; i < 300; ++i)
        entries.append({u"f%1/x.txt"_s.arg(i), md5Text("missing")});
    entries.append({u"a/b/c/d/e/x.txt"_s, md5Text("missing")});
    entries.append({u"keep/new/x.txt"_s, md5Text("missing")});
    entries.append({u"got/it.txt"_s, md5Text("here")});
    m_server.publish(u"got/it.txt"_s, "here");
    m_server.publish(u"Json.txt"_s, updateDocument(entries));
    makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::DownloadFailed));
    EXPECT_EQ(m_server.requestsFor(u"f299/x.txt"_s), 1);
    EXPECT_EQ(folderListing(),
              QStringList({"Config.dyi", "got", "got/it.txt", "keep", "keep/old.txt"}));
}

TEST_F(HostileUpdateTest, HugeReleaseNotesShowTheirHead)
{
    QString notes;
    for (int i = 0; i < 1000000; ++i)
        notes += u"第%1行#"_s.arg(i);
    writeFile(u"a.txt"_s, "current");
    m_server.publish(u"Json.txt"_s, updateDocument({{u"a.txt"_s, md5Text("current")}}, notes,
                                                   QString(100000, u'9')));
    makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::Unchanged));
    const QTextDocument *doc = m_window->notesMemo()->document();
    EXPECT_LE(doc->blockCount(), 302);
    EXPECT_LE(doc->characterCount(), 40 * 1024);
    EXPECT_TRUE(doc->firstBlock().text().endsWith(u"…(2024-05-01 10:00)"_s + QString(32, u'-')));
    EXPECT_EQ(doc->findBlockByNumber(1).text(), u"第0行"_s);
    EXPECT_EQ(doc->lastBlock().text(), u"…"_s);
}

// Side files of runs that were killed go at the next run's start: this program's own pattern
// only, regular files only, links never followed.
TEST_F(HostileUpdateTest, LeftoversOfKilledRunsAreRemovedAtTheStart)
{
    QTemporaryDir outside;
    const QString victim = outside.filePath(u".zorupd-0123456789.tmp"_s);
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not ours");
    }
    writeFile(u".zorupd-abcdefghij.tmp"_s, QByteArray(100000, 'x'));
    writeFile(u"plugins/deep/.zorupd-0a1b2c3d4e.tmp"_s, "half a plugin");
    const QStringList kept = {u".zorupd-abcdefghij.tmp.keep"_s, u".zorupd-ABCDEFGHIJ.tmp"_s,
                              u".zorupd-abc.tmp"_s, u"zorupd-abcdefghij.tmp"_s, u"notes.txt"_s};
    for (const QString &name : kept)
        writeFile(name, "someone else's");
    ASSERT_TRUE(QDir().mkpath(path(u".zorupd-klmnopqrst.tmp/inside"_s)));
    ASSERT_TRUE(QFile::link(victim, path(u".zorupd-uvwxyz0123.tmp"_s)));
    ASSERT_TRUE(QFile::link(outside.path(), path(u"linked"_s)));
    writeFile(u"a.txt"_s, "current");
    publishAll({{u"a.txt"_s, "current"}});
    makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::Unchanged));
    QStringList expected = kept;
    expected << u"Config.dyi"_s << u"a.txt"_s << u".zorupd-klmnopqrst.tmp"_s
             << u".zorupd-klmnopqrst.tmp/inside"_s << u".zorupd-uvwxyz0123.tmp"_s << u"linked"_s
             << u"plugins"_s << u"plugins/deep"_s;
    expected.sort();
    EXPECT_EQ(folderListing(), expected);
    EXPECT_TRUE(QFile::exists(victim));
}
