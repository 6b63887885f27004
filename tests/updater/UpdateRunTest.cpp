// Runs of the updater against a real HTTP server on 127.0.0.1 in temporary program folders.
#include "updater/UpdateRun.h"
#include "tests/support/TestUtil.h"
#include "tests/updater/UpdaterFixture.h"
#include "updater/InstallTarget.h"
#include "updater/Signing.h"
#include "updater/StatusImages.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTimer>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(gen.bounded(256));
    return bytes;
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The script that stands in for ZORFILE: it records that it was started.
const QByteArray kStandIn = "#!/bin/sh\necho started >> \"$(dirname \"$0\")/zorfile-started\"\n";

} // namespace

class UpdateRunTest : public UpdaterTest
{
protected:
    QString memoText() const { return m_window->notesMemo()->toPlainText(); }
};

TEST_F(UpdateRunTest, AFolderWithUpdateAloneIsFilledAndZorfileStartsThreeSecondsLater)
{
    const QByteArray updater = "\x7f"
                               "ELF: the updater itself";
    writeFile(u"Update"_s, updater);
    const QByteArray data = randomBytes(70000, 1);
    publishAll({{u"Update"_s, updater}, {u"ZORFILE"_s, kStandIn}, {u"lib/data.bin"_s, data}});
    UpdaterWindow &w = makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::Changed));
    EXPECT_TRUE(QFileInfo(path(u"lib"_s)).isDir());
    EXPECT_EQ(readFile(u"lib/data.bin"_s), data);
    EXPECT_EQ(readFile(u"ZORFILE"_s), kStandIn);
    EXPECT_EQ(readFile(u"Update"_s), updater);
    EXPECT_EQ(m_server.requestsFor(u"Update"_s), 0) << "the current file is not fetched";
    EXPECT_EQ(folderListing(),
              QStringList({"Config.dyi", "Update", "ZORFILE", "lib", "lib/data.bin"}));

    EXPECT_EQ(w.infoLabel()->text(), "更新完成.");
    EXPECT_EQ(w.statusImageIndex(), kStatusFinished);
    EXPECT_TRUE(texts().contains("下载文件:ZORFILE"));
    EXPECT_TRUE(texts().contains("下载文件:lib/data.bin"));
    EXPECT_TRUE(texts().contains("下载文件:lib/data.bin(68 KB/68 KB)"));
    EXPECT_TRUE(m_buttonFollowed) << "the status button follows the label after every change";
    EXPECT_EQ(memoText(), "---------------------------1.0.0.2(2024-05-01 10:00)"
                          "--------------------------------\n修复了导出问题\n新增签名更新");

    // ZORFILE is started 3 s after the run ended, once.
    m_clock.advance(2999);
    EXPECT_TRUE(m_started.isEmpty());
    m_clock.advance(1);
    EXPECT_EQ(m_started, QStringList{"ZORFILE.exe"});
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(path(u"zorfile-started"_s)); }, 15000))
        << "the fetched ZORFILE is a program that starts";
    m_clock.advance(5000);
    EXPECT_EQ(m_started.size(), 1);
}

TEST_F(UpdateRunTest, EverythingCurrentFillsTheBarAndAClickStartsZorfileAtOnce)
{
    writeFile(u"a.txt"_s, "alpha");
    writeFile(u"sub/b.txt"_s, "beta");
    publishAll({{u"a.txt"_s, "alpha"}, {u"sub/b.txt"_s, "beta"}});
    UpdaterWindow &w = makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::Unchanged));
    EXPECT_EQ(texts(), QStringList{"已是最新版,无需更新."});
    EXPECT_EQ(w.statusImageIndex(), kStatusFinished);
    EXPECT_EQ(w.progressBar()->maximum(), 100);
    EXPECT_EQ(w.progressBar()->value(), 100);
    EXPECT_EQ(m_server.requests().size(), 1) << "only the document was asked for";
    EXPECT_TRUE(m_buttonFollowed);

    m_clock.advance(1000);
    EXPECT_TRUE(m_started.isEmpty());
    clickStatusButton();
    EXPECT_EQ(m_started, QStringList{"ZORFILE.exe"});
    clickStatusButton();
    m_clock.advance(5000);
    EXPECT_EQ(m_started.size(), 1) << "ZORFILE is started once";
}

TEST_F(UpdateRunTest, AChangedFileIsReplacedInOneStepAndKeepsItsPermissions)
{
    const QByteArray oldContent = randomBytes(3'000'000, 2);
    const QByteArray newContent = randomBytes(3'100'000, 3);
    writeFile(u"data.bin"_s, oldContent);
    ASSERT_EQ(::chmod(QFile::encodeName(path(u"data.bin"_s)).constData(), 0640), 0);
    publishAll({{u"data.bin"_s, newContent}});

    // A reader that opens the file over and over while the run goes on (a missing file would
    // show in a short gap), and reads it whole every so often.
    std::atomic_bool stop{false};
    std::atomic_int opens{0}, reads{0}, missing{0}, torn{0};
    const QByteArray target = QFile::encodeName(path(u"data.bin"_s));
    std::thread reader([&] {
        QByteArray buffer(4'000'000, Qt::Uninitialized);
        for (int i = 0; !stop; ++i) {
            const int fd = ::open(target.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                missing += errno == ENOENT;
                continue;
            }
            ++opens;
            if (i % 256 == 0) {
                qsizetype total = 0;
                ssize_t n;
                while ((n = ::read(fd, buffer.data() + total, size_t(buffer.size() - total))) > 0)
                    total += n;
                const QByteArrayView seen(buffer.constData(), total);
                if (seen != oldContent && seen != newContent)
                    ++torn;
                ++reads;
            }
            ::close(fd);
        }
    });
    makeWindow();
    const int outcome = runToEnd();
    stop = true;
    reader.join();

    ASSERT_EQ(outcome, int(RunOutcome::Changed));
    EXPECT_EQ(readFile(u"data.bin"_s), newContent);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(opens.load(), 100);
    EXPECT_EQ(missing.load(), 0) << "the file was never missing";
    EXPECT_EQ(torn.load(), 0) << "the file was always whole, old or new";
    EXPECT_EQ(modeOf(path(u"data.bin"_s)), mode_t(0640));
    EXPECT_EQ(folderListing(), QStringList({"Config.dyi", "data.bin"})) << "no side file left";
    EXPECT_TRUE(texts().contains("更新文件:data.bin"));
    EXPECT_EQ(texts().last(), "更新完成.");
}

TEST_F(UpdateRunTest, PermissionsAreKeptOnReplacementAndSetForNewPrograms)
{
    const mode_t oldMask = ::umask(022);
    writeFile(u"private.bin"_s, "old");
    writeFile(u"tool.sh"_s, "#!/bin/sh\nold\n");
    ::chmod(QFile::encodeName(path(u"private.bin"_s)).constData(), 0600);
    ::chmod(QFile::encodeName(path(u"tool.sh"_s)).constData(), 0750);
    publishAll({{u"private.bin"_s, "\x7f"
                                   "ELF new, but not executable before"},
                {u"tool.sh"_s, "#!/bin/sh\nnew\n"},
                {u"bin/prog"_s, "\x7f"
                                "ELF\x02\x01\x01 a program"},
                {u"run.sh"_s, "#!/bin/sh\necho hi\n"},
                {u"notes.txt"_s, "plain text #! not at the start"}});
    makeWindow();
    const int outcome = runToEnd();
    ::umask(oldMask);

    ASSERT_EQ(outcome, int(RunOutcome::Changed));
    EXPECT_EQ(modeOf(path(u"private.bin"_s)), mode_t(0600));
    EXPECT_EQ(modeOf(path(u"tool.sh"_s)), mode_t(0750));
    EXPECT_EQ(modeOf(path(u"bin/prog"_s)), mode_t(0755));
    EXPECT_EQ(modeOf(path(u"run.sh"_s)), mode_t(0755));
    EXPECT_EQ(modeOf(path(u"notes.txt"_s)), mode_t(0644));
    EXPECT_EQ(readFile(u"tool.sh"_s), "#!/bin/sh\nnew\n");
}

TEST_F(UpdateRunTest, AWrongDigestWritesNothingAndTheRunSaysSo)
{
    writeFile(u"keep.txt"_s, "installed");
    m_server.publish(u"keep.txt"_s, "served, but not what is listed");
    m_server.publish(u"new.txt"_s, "served, but not what is listed either");
    m_server.publish(u"Json.txt"_s, updateDocument({{u"keep.txt"_s, md5Text("the listed one")},
                                                    {u"new.txt"_s, md5Text("another one")}}));
    UpdaterWindow &w = makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::DownloadFailed));
    EXPECT_EQ(m_server.requestsFor(u"keep.txt"_s), 1);
    EXPECT_EQ(m_server.requestsFor(u"new.txt"_s), 1);
    EXPECT_EQ(readFile(u"keep.txt"_s), "installed");
    EXPECT_EQ(folderListing(), QStringList({"Config.dyi", "keep.txt"}));
    EXPECT_EQ(w.infoLabel()->text(), "更新失败,有文件未能下载,请再试一次!");
    EXPECT_EQ(w.statusImageIndex(), kStatusFailed);
    m_clock.advance(10000);
    EXPECT_TRUE(m_started.isEmpty()) << "a failed update does not start ZORFILE";
}

TEST_F(UpdateRunTest, ACutTransferKeepsTheInstalledFileAndARetryFinishesTheUpdate)
{
    const QByteArray installed = randomBytes(200'000, 6);
    const QByteArray published = randomBytes(600'000, 7);
    const QByteArray added = randomBytes(300'000, 8);
    writeFile(u"app.bin"_s, installed);
    publishAll({{u"app.bin"_s, published}, {u"added.bin"_s, added}});
    // The server announces the whole files, sends part of each and closes the connection.
    for (const auto &[name, body] : {std::pair{u"app.bin"_s, published}, {u"added.bin"_s, added}}) {
        TestHttpResponse cut;
        cut.body = body;
        cut.contentType = "application/octet-stream";
        cut.cutAfter = body.size() / 2;
        m_server.publish(name, cut);
    }
    UpdaterWindow &w = makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::DownloadFailed));
    EXPECT_EQ(m_server.requestsFor(u"app.bin"_s), 1);
    EXPECT_EQ(m_server.requestsFor(u"added.bin"_s), 1);
    EXPECT_EQ(readFile(u"app.bin"_s), installed);
    EXPECT_EQ(folderListing(), QStringList({"Config.dyi", "app.bin"})) << "no partial file left";
    EXPECT_EQ(w.statusImageIndex(), kStatusFailed);
    m_clock.advance(10000);
    EXPECT_TRUE(m_started.isEmpty());

    // The server mended, a click on the failure image runs the whole update again.
    m_server.publish(u"app.bin"_s, published);
    m_server.publish(u"added.bin"_s, added);
    clickStatusButton();
    ASSERT_EQ(runToEnd(), int(RunOutcome::Changed));
    EXPECT_EQ(readFile(u"app.bin"_s), published);
    EXPECT_EQ(readFile(u"added.bin"_s), added);
    EXPECT_EQ(folderListing(), QStringList({"Config.dyi", "added.bin", "app.bin"}));
    EXPECT_EQ(w.infoLabel()->text(), "更新完成.");
    m_clock.advance(3000);
    EXPECT_EQ(m_started, QStringList{"ZORFILE.exe"});
}

TEST_F(UpdateRunTest, NothingOutsideTheProgramFolderIsWrittenOrDeleted)
{
    QTemporaryDir outside;
    const QString victim = outside.filePath(u"victim.txt"_s);
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("victim");
    }
    ASSERT_TRUE(QFile::link(outside.path(), path(u"plugins"_s)));
    ASSERT_TRUE(QFile::link(victim, path(u"linked.txt"_s)));
    ASSERT_TRUE(QDir().mkpath(path(u"lib64"_s)));
    ASSERT_EQ(::symlink("lib64", QFile::encodeName(path(u"lib"_s)).constData()), 0);
    const QString escapeName = u"zorupd-escape-"_s + QFileInfo(programDir()).fileName();
    const QStringList unsafe = {
        u"../"_s + escapeName,
        u"sub/../../"_s + escapeName,
        outside.filePath(u"absolute.txt"_s), // starts with "/"
        u"C:/drive.txt"_s,
        u"c:drive2.txt"_s,
        u"\\\\server\\share.txt"_s,
        u"a\\..\\..\\"_s + escapeName,
        u"plugins/evil.so"_s, // through a link out of the folder
        u"linked.txt"_s,      // a link at the file itself
        u"bad\x01name.txt"_s  // a control character
    };
    QList<QPair<QString, QByteArray>> files;
    for (const QString &name : unsafe)
        files.append({name, "must not land anywhere"});
    files.append({u"lib/inside.bin"_s, "through a link that stays inside"});
    files.append({u"ok.txt"_s, "fine"});
    publishAll(files);
    const QStringList outsideBefore = QDir(outside.path()).entryList(QDir::AllEntries);
    makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::Changed));
    for (const QString &name : unsafe)
        EXPECT_EQ(m_server.requestsFor(name), 0) << name.toStdString();
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries), outsideBefore);
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), "victim");
    EXPECT_EQ(QFileInfo(path(u"linked.txt"_s)).symLinkTarget(), victim) << "the link stays";
    EXPECT_TRUE(QFileInfo(path(u"plugins"_s)).isSymLink());
    EXPECT_FALSE(QFile::exists(programDir() + u"/../"_s + escapeName));
    EXPECT_EQ(readFile(u"lib64/inside.bin"_s), "through a link that stays inside");
    EXPECT_EQ(readFile(u"ok.txt"_s), "fine");
    EXPECT_EQ(folderListing(), QStringList({"Config.dyi", "lib", "lib64", "lib64/inside.bin",
                                            "linked.txt", "ok.txt", "plugins"}));
}

TEST_F(UpdateRunTest, AnUpperCaseDigestIsFetchedOnEveryRun)
{
    const QByteArray content = "same content every time";
    writeFile(u"up.txt"_s, content);
    publishAll({{u"up.txt"_s, content}}, {{u"up.txt"_s, md5Text(content).toUpper()}});
    for (int run = 1; run <= 2; ++run) {
        m_window.reset();
        m_texts.clear();
        makeWindow();
        ASSERT_EQ(runToEnd(), int(RunOutcome::Changed)) << run;
        EXPECT_TRUE(texts().contains("更新文件:up.txt")) << run;
        EXPECT_EQ(m_server.requestsFor(u"up.txt"_s), run);
        EXPECT_EQ(readFile(u"up.txt"_s), content);
    }
}

TEST_F(UpdateRunTest, A500000ByteTransferEndsAt488KBOf488KB)
{
    const QByteArray big = randomBytes(500'000, 4);
    publishAll({{u"big.bin"_s, big}});
    UpdaterWindow &w = makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::Changed));
    QStringList progress;
    for (const QString &t : texts())
        if (t.startsWith("下载文件:big.bin("))
            progress << t;
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), "下载文件:big.bin(488 KB/488 KB)");
    for (const QString &t : progress)
        EXPECT_TRUE(t.endsWith("/488 KB)")) << t.toStdString();
    EXPECT_EQ(w.progressBar()->maximum(), 500'000);
    EXPECT_EQ(w.progressBar()->value(), 500'000);
    EXPECT_EQ(readFile(u"big.bin"_s), big);
}

TEST_F(UpdateRunTest, NoDocumentFailsAndAClickRetriesTheWholeRun)
{
    writeFile(u"a.txt"_s, "old");
    UpdaterWindow &w = makeWindow();
    ASSERT_EQ(runToEnd(), int(RunOutcome::NoDocument));
    EXPECT_EQ(w.infoLabel()->text(), "无法连接服务器.");
    EXPECT_EQ(w.statusImageIndex(), kStatusFailed);
    EXPECT_TRUE(m_buttonFollowed);
    m_clock.advance(10000);
    EXPECT_TRUE(m_started.isEmpty());
    EXPECT_EQ(m_server.requests().size(), 1) << "no run without a click";

    // The retry: while it waits for the document, the failure image still shows, and a
    // second click does not start a second run.
    std::atomic_bool hold{true};
    m_server.setOnRequest([&hold](const QString &name) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (name == u"Json.txt" && hold && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    publishAll({{u"a.txt"_s, "new"}});
    clickStatusButton();
    m_clock.advance(100);
    ASSERT_TRUE(waitUntil([&] { return m_server.requestsFor(u"Json.txt"_s) == 2; }));
    EXPECT_EQ(w.statusImageIndex(), kStatusFailed);
    clickStatusButton();
    m_clock.advance(1000);
    hold = false;
    ASSERT_TRUE(waitUntil([&] { return m_outcomes.size() == 2; }, 30000));
    EXPECT_EQ(m_outcomes.last(), int(RunOutcome::Changed));
    EXPECT_EQ(readFile(u"a.txt"_s), "new");
    EXPECT_EQ(w.statusImageIndex(), kStatusFinished);
    m_clock.advance(1000);
    EXPECT_EQ(m_server.requestsFor(u"Json.txt"_s), 2) << "one run per click";
}

TEST_F(UpdateRunTest, AFileThatCannotBeReplacedStopsTheRunUntilARetry)
{
    writeFile(u"a.txt"_s, "old a");
    writeFile(u"b.txt"_s, "old b");
    publishAll({{u"a.txt"_s, "new a"}, {u"b.txt"_s, "new b"}});
    // While a.txt is being fetched, a folder takes its place: no file can be renamed over it.
    std::atomic_bool block{true};
    m_server.setOnRequest([this, &block](const QString &name) {
        if (name == u"a.txt" && block) {
            QFile::remove(path(u"a.txt"_s));
            QDir().mkpath(path(u"a.txt/inner"_s));
        }
    });
    UpdaterWindow &w = makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::ReplaceFailed));
    EXPECT_EQ(w.infoLabel()->text(), "更新失败,请关闭ZOR-FILE再试一次!");
    EXPECT_EQ(w.statusImageIndex(), kStatusFailed);
    EXPECT_EQ(m_server.requestsFor(u"b.txt"_s), 0) << "the list is left at the failure";
    EXPECT_EQ(readFile(u"b.txt"_s), "old b");
    EXPECT_EQ(folderListing(), QStringList({"Config.dyi", "a.txt", "a.txt/inner", "b.txt"}))
        << "no side file left";
    m_clock.advance(10000);
    EXPECT_TRUE(m_started.isEmpty());

    block = false;
    ASSERT_TRUE(QDir(path(u"a.txt"_s)).removeRecursively());
    writeFile(u"a.txt"_s, "old a");
    clickStatusButton();
    ASSERT_EQ(runToEnd(), int(RunOutcome::Changed));
    EXPECT_EQ(readFile(u"a.txt"_s), "new a");
    EXPECT_EQ(readFile(u"b.txt"_s), "new b");
}

TEST_F(UpdateRunTest, TheWindowPaintsAndTakesClicksWhileATransferRuns)
{
    std::atomic_bool release{false};
    m_server.setOnRequest([&release](const QString &name) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (name == u"slow.bin" && !release && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    publishAll({{u"slow.bin"_s, randomBytes(20000, 5)}});
    UpdaterWindow &w = makeWindow();
    m_clock.advance(100);
    ASSERT_TRUE(waitUntil([&] { return m_server.requestsFor(u"slow.bin"_s) == 1; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return texts().contains("下载文件:slow.bin"); }));

    // The transfer waits on the server; the window's thread does not.
    EXPECT_EQ(w.statusImageIndex(), kStatusWorking);
    EXPECT_FALSE(memoText().isEmpty());
    bool timerRan = false;
    QTimer::singleShot(0, &w, [&timerRan] { timerRan = true; });
    EXPECT_TRUE(waitUntil([&] { return timerRan; }));
    EXPECT_FALSE(w.grab().toImage().isNull());
    clickStatusButton(); // the working image: nothing happens
    m_clock.advance(1000);
    EXPECT_EQ(m_server.requestsFor(u"Json.txt"_s), 1);
    EXPECT_TRUE(w.isRunning());

    release = true;
    ASSERT_TRUE(waitUntil([&] { return !m_outcomes.isEmpty(); }, 30000));
    EXPECT_EQ(m_outcomes.last(), int(RunOutcome::Changed));
}

TEST_F(UpdateRunTest, ClosingTheWindowCutsTheTransferAndKeepsTheInstalledFile)
{
    writeFile(u"big.bin"_s, "installed");
    TestHttpResponse hanging;
    hanging.hang = true;
    m_server.publish(u"big.bin"_s, hanging);
    m_server.publish(u"Json.txt"_s, updateDocument({{u"big.bin"_s, md5Text("newer")}}));
    UpdaterWindow &w = makeWindow();
    m_clock.advance(100);
    ASSERT_TRUE(waitUntil([&] { return m_server.requestsFor(u"big.bin"_s) == 1; }, 10000));
    ASSERT_TRUE(w.isRunning());

    w.close();
    EXPECT_TRUE(waitUntil([&] { return !w.isRunning(); }, 10000));
    EXPECT_EQ(readFile(u"big.bin"_s), "installed");
    EXPECT_EQ(folderListing(), QStringList({"Config.dyi", "big.bin"})) << "no side file left";
    m_clock.advance(10000);
    EXPECT_TRUE(m_started.isEmpty());
    EXPECT_TRUE(m_outcomes.isEmpty());
}

TEST_F(UpdateRunTest, DownloadsKeepCookiesAndFollowRedirectsOnlyToHttps)
{
    TestHttpResponse withCookie;
    withCookie.body = "one";
    withCookie.headers = {{"Set-Cookie", "session=abc123; Path=/"}};
    m_server.publish(u"one.txt"_s, withCookie);
    m_server.publish(u"two.txt"_s, "two");
    TestHttpResponse moved;
    moved.status = 302;
    moved.headers = {{"Location", m_server.baseUrl().toUtf8() + "target.txt"}};
    m_server.publish(u"moved.txt"_s, moved);
    m_server.publish(u"target.txt"_s, "target");
    m_server.publish(u"Json.txt"_s, updateDocument({{u"moved.txt"_s, md5Text("target")},
                                                    {u"one.txt"_s, md5Text("one")},
                                                    {u"two.txt"_s, md5Text("two")}}));
    makeWindow();

    ASSERT_EQ(runToEnd(), int(RunOutcome::DownloadFailed));
    EXPECT_EQ(m_server.requestsFor(u"target.txt"_s), 0) << "a redirect to plain HTTP is refused";
    EXPECT_FALSE(QFile::exists(path(u"moved.txt"_s)));
    EXPECT_EQ(readFile(u"two.txt"_s), "two");
    for (const TestHttpRequest &r : m_server.requests()) {
        if (r.target.endsWith("Json.txt")) {
            EXPECT_EQ(r.header("User-Agent"), "Mozilla/5.0");
            continue;
        }
        EXPECT_EQ(r.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
        EXPECT_EQ(r.header("Accept"), "text/html, */*");
        if (r.target.endsWith("two.txt")) {
            EXPECT_TRUE(r.header("Cookie").contains("session=abc123"));
        }
    }
}

class SignedUpdateTest : public UpdateRunTest
{
protected:
    void SetUp() override
    {
        const auto pair = Signing::generateKeyPair();
        ASSERT_TRUE(pair);
        m_privateKey = pair->privateKeyPem;
        writeConfig(pair->publicKeyBase64);
        m_content = "signed content";
        m_server.publish(u"app.bin"_s, m_content);
        m_document = updateDocument({{u"app.bin"_s, md5Text(m_content)}});
        m_server.publish(u"Json.txt"_s, m_document);
    }
    QByteArray signatureOf(const QByteArray &document) const
    {
        return *Signing::sign(m_privateKey, document);
    }
    // A run that must install nothing and say so.
    void expectRefused(int outcome, const char *text)
    {
        makeWindow();
        ASSERT_EQ(runToEnd(), outcome);
        EXPECT_EQ(m_window->infoLabel()->text(), QString::fromUtf8(text));
        EXPECT_EQ(m_window->statusImageIndex(), kStatusFailed);
        EXPECT_EQ(m_server.requestsFor(u"app.bin"_s), 0);
        EXPECT_FALSE(QFile::exists(path(u"app.bin"_s)));
        EXPECT_TRUE(memoText().isEmpty()) << "unverified notes are not shown";
        m_clock.advance(10000);
        EXPECT_TRUE(m_started.isEmpty());
    }

    QByteArray m_privateKey;
    QByteArray m_content;
    QByteArray m_document;
};

TEST_F(SignedUpdateTest, ADocumentWithAValidSignatureIsInstalled)
{
    m_server.publish(u"Json.txt.sig"_s, signatureOf(m_document));
    makeWindow();
    ASSERT_EQ(runToEnd(), int(RunOutcome::Changed));
    EXPECT_EQ(readFile(u"app.bin"_s), m_content);
    EXPECT_TRUE(memoText().contains("修复了导出问题")) << "the GBK notes read as Chinese";
}

TEST_F(SignedUpdateTest, ATamperedDocumentIsRefused)
{
    m_server.publish(u"Json.txt.sig"_s, signatureOf(m_document));
    QByteArray tampered = m_document;
    tampered.replace("1.0.0.2", "1.0.0.3");
    ASSERT_NE(tampered, m_document);
    m_server.publish(u"Json.txt"_s, tampered);
    expectRefused(int(RunOutcome::UnverifiedDocument), "更新信息未通过签名验证,未安装任何文件.");
}

TEST_F(SignedUpdateTest, AMissingSignatureIsRefused)
{
    expectRefused(int(RunOutcome::UnverifiedDocument), "更新信息未通过签名验证,未安装任何文件.");
    EXPECT_EQ(m_server.requestsFor(u"Json.txt.sig"_s), 1);
}

TEST_F(SignedUpdateTest, ASignatureByAnotherKeyIsRefused)
{
    const auto other = Signing::generateKeyPair();
    ASSERT_TRUE(other);
    m_server.publish(u"Json.txt.sig"_s, *Signing::sign(other->privateKeyPem, m_document));
    expectRefused(int(RunOutcome::UnverifiedDocument), "更新信息未通过签名验证,未安装任何文件.");
}

TEST_F(SignedUpdateTest, AKeyThatIsNoKeyRefusesEverythingWithoutAsking)
{
    m_server.publish(u"Json.txt.sig"_s, signatureOf(m_document));
    writeConfig(u"bm90IGEga2V5"_s);
    expectRefused(int(RunOutcome::BadPublicKey), "更新公钥设置无效,未安装任何文件.");
    EXPECT_EQ(m_server.requests().size(), 0);
}
