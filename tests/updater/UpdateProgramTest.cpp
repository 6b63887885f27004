// The programs themselves: the publisher signs with zorfile-sign, and Update, copied into a
// folder of its own, brings that folder up to date, starts ZORFILE and ends.
#include "tests/support/TestUtil.h"
#include "tests/updater/UpdaterFixture.h"

#include <csignal>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString sibling(const QString &name)
{
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

struct Result
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Result runSign(const QStringList &args)
{
    QProcess p;
    p.start(sibling(u"zorfile-sign"_s), args);
    Result r;
    if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit)
        r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

} // namespace

TEST(SignCommandTest, KeygenSignAndVerify)
{
    QTemporaryDir dir;
    const QString key = dir.filePath(u"publisher.pem"_s);
    const Result made = runSign({u"keygen"_s, key});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    EXPECT_TRUE(made.out.startsWith("[UpdatePublicKey]\nUpdatePublicKey="));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the private key is its owner's alone";
    EXPECT_NE(runSign({u"keygen"_s, key}).exitCode, 0) << "an existing key is never replaced";
    EXPECT_EQ(runSign({u"pubkey"_s, key}).out, made.out);

    const QString publicKey =
        QString::fromLatin1(made.out.split('\n').value(1).mid(int(strlen("UpdatePublicKey="))));
    const QString document = dir.filePath(u"Json.txt"_s);
    writeAll(document, updateDocument({{u"a.txt"_s, md5Text("a")}}));
    const Result signedDoc = runSign({u"sign"_s, key, document});
    ASSERT_EQ(signedDoc.exitCode, 0) << signedDoc.err.constData();
    EXPECT_TRUE(QFile::exists(document + u".sig"_s));
    EXPECT_EQ(runSign({u"verify"_s, publicKey, document}).exitCode, 0);
    writeAll(document, readAll(document) + " ");
    EXPECT_EQ(runSign({u"verify"_s, publicKey, document}).exitCode, 1);
    EXPECT_EQ(runSign({u"frobnicate"_s}).exitCode, 2);
}

TEST(UpdateProgramTest, UpdateInItsOwnFolderInstallsASignedUpdateAndStartsZorfile)
{
    QTemporaryDir publisher;
    QTemporaryDir install;
    const QString updateCopy = install.filePath(u"Update"_s);
    ASSERT_TRUE(QFile::copy(sibling(u"Update"_s), updateCopy));
    const QByteArray updateBytes = readAll(updateCopy);

    const QString key = publisher.filePath(u"publisher.pem"_s);
    const Result made = runSign({u"keygen"_s, key});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();

    UpdateServer server;
    const QByteArray standIn = "#!/bin/sh\necho started >> \"$(dirname \"$0\")/zorfile-started\"\n";
    const QByteArray readme = "说明: 新版本\n";
    server.publish(u"ZORFILE"_s, standIn);
    server.publish(u"doc/readme.txt"_s, readme);
    const QString document = publisher.filePath(u"Json.txt"_s);
    writeAll(document, updateDocument({{u"Update"_s, md5Text(updateBytes)},
                                       {u"ZORFILE"_s, md5Text(standIn)},
                                       {u"doc/readme.txt"_s, md5Text(readme)}}));
    ASSERT_EQ(runSign({u"sign"_s, key, document}).exitCode, 0);
    server.publish(u"Json.txt"_s, readAll(document));
    server.publish(u"Json.txt.sig"_s, readAll(document + u".sig"_s));
    // The installation's settings, as ZORFILE keeps them beside the program.
    writeAll(install.filePath(u"Config.dyi"_s),
             "[UpdateBaseUrl]\r\nUpdateBaseUrl=" + server.baseUrl().toUtf8() + "\r\n" + made.out);

    QProcess update;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"ZORFILE_DATA_DIR"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    update.setProcessEnvironment(env);
    update.start(updateCopy, {});
    ASSERT_TRUE(update.waitForStarted());
    // The run, 3 s of countdown, the start of ZORFILE, the end.
    ASSERT_TRUE(update.waitForFinished(60000)) << update.readAllStandardError().constData();
    EXPECT_EQ(update.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(update.exitCode(), 0) << update.readAllStandardError().constData();
    EXPECT_EQ(readAll(install.filePath(u"doc/readme.txt"_s)), readme);
    EXPECT_EQ(server.requestsFor(u"Update"_s), 0);
    EXPECT_EQ(server.requestsFor(u"Json.txt.sig"_s), 1);
    EXPECT_TRUE(
        waitUntil([&] { return QFile::exists(install.filePath(u"zorfile-started"_s)); }, 15000))
        << "ZORFILE was started";
}

namespace {

// Runs Update from its folder on the offscreen platform until it ends (after its run and the
// 3 s countdown); true when it ended normally with code 0.
bool runUpdate(const QString &program)
{
    QProcess update;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"ZORFILE_DATA_DIR"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    update.setProcessEnvironment(env);
    update.start(program, {});
    if (!update.waitForStarted() || !update.waitForFinished(60000)) {
        update.kill();
        update.waitForFinished();
        return false;
    }
    return update.exitStatus() == QProcess::NormalExit && update.exitCode() == 0;
}

} // namespace

TEST(UpdateProgramTest, UpdateReplacesItsOwnRunningFileAndTheNewOneStartsToo)
{
    QTemporaryDir install;
    const QString updateCopy = install.filePath(u"Update"_s);
    ASSERT_TRUE(QFile::copy(sibling(u"Update"_s), updateCopy));
    ASSERT_EQ(::chmod(QFile::encodeName(updateCopy).constData(), 0750), 0);
    // A newer Update: the same program with bytes after its end, which do not change how it
    // runs but do change its digest.
    const QByteArray newUpdate = readAll(updateCopy) + QByteArray(4096, '\x5a');
    const QByteArray standIn = "#!/bin/sh\necho started >> \"$(dirname \"$0\")/zorfile-started\"\n";

    UpdateServer server;
    server.publish(u"Update"_s, newUpdate);
    server.publish(u"ZORFILE"_s, standIn);
    server.publish(u"Json.txt"_s, updateDocument({{u"Update"_s, md5Text(newUpdate)},
                                                  {u"ZORFILE"_s, md5Text(standIn)}}));
    writeAll(install.filePath(u"Config.dyi"_s),
             "[UpdateBaseUrl]\nUpdateBaseUrl=" + server.baseUrl().toUtf8() + "\n");

    // The running Update renames the new file over its own; it goes on and ends normally.
    ASSERT_TRUE(runUpdate(updateCopy));
    EXPECT_EQ(readAll(updateCopy), newUpdate);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(updateCopy).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the replaced program keeps its permissions";
    ASSERT_EQ(::stat(QFile::encodeName(install.filePath(u"ZORFILE"_s)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u) << "a new program can be started";
    ASSERT_TRUE(
        waitUntil([&] { return QFile::exists(install.filePath(u"zorfile-started"_s)); }, 15000));

    // The new Update runs: everything is current, nothing is fetched, ZORFILE starts again.
    ASSERT_TRUE(runUpdate(updateCopy));
    EXPECT_EQ(server.requestsFor(u"Update"_s), 1);
    EXPECT_EQ(server.requestsFor(u"ZORFILE"_s), 1);
    EXPECT_EQ(server.requestsFor(u"Json.txt"_s), 2);
    EXPECT_TRUE(waitUntil(
        [&] { return readAll(install.filePath(u"zorfile-started"_s)) == "started\nstarted\n"; },
        15000));
}

// A session that ends while a transfer waits: Update ends at once and leaves no side file.
TEST(UpdateProgramTest, ASignalDuringATransferEndsUpdateWithoutItsSideFile)
{
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        QTemporaryDir install;
        const QString updateCopy = install.filePath(u"Update"_s);
        ASSERT_TRUE(QFile::copy(sibling(u"Update"_s), updateCopy));
        UpdateServer server;
        TestHttpResponse waiting;
        waiting.hang = true;
        server.publish(u"big.bin"_s, waiting);
        server.publish(u"Json.txt"_s, updateDocument({{u"big.bin"_s, md5Text("big")}}));
        writeAll(install.filePath(u"Config.dyi"_s),
                 "[UpdateBaseUrl]\nUpdateBaseUrl=" + server.baseUrl().toUtf8() + "\n");
        const auto sideFiles = [&] {
            return QDir(install.path()).entryList({u".zorupd-*.tmp"_s}, QDir::Files | QDir::Hidden);
        };

        QProcess update;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"ZORFILE_DATA_DIR"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        update.setProcessEnvironment(env);
        update.start(updateCopy, {});
        ASSERT_TRUE(update.waitForStarted());
        const bool began = waitUntil(
            [&] { return server.requestsFor(u"big.bin"_s) == 1 && !sideFiles().isEmpty(); }, 30000);
        if (!began) {
            update.kill();
            update.waitForFinished();
        }
        ASSERT_TRUE(began) << "no transfer began";
        ::kill(pid_t(update.processId()), sig);
        const bool ended = update.waitForFinished(15000);
        if (!ended) {
            update.kill();
            update.waitForFinished();
        }
        ASSERT_TRUE(ended) << "still running 15 s after the signal";
        EXPECT_EQ(update.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(update.exitCode(), 0);
        EXPECT_EQ(sideFiles(), QStringList());
        EXPECT_FALSE(QFile::exists(install.filePath(u"big.bin"_s)));
    }
}
