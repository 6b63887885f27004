// The installed program as a user of a packaged copy meets it: a program folder they cannot
// write, settings kept in their own configuration folder, and the installation's settings read
// first from the system-wide folder (a folder of the build tree here, chosen when configuring).
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kSysconfDir = QString::fromUtf8(ZOR_SYSCONF_DIR);
const QString kBinaryDir = QString::fromUtf8(ZOR_BINARY_DIR);
constexpr uint kNobody = 65534;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The document of the version the test build carries: nothing to offer, nothing shown.
QByteArray currentVersionDocument()
{
    return R"({"Version":{"Time":"2026-12-01","Version":"1.0.0.1","ForceUpdate":"1.0.0.0",)"
           R"("Notes":"-"},"Notice":{"ID":"n1","Timeout":"","Text":""},)"
           R"("File":[{"Path":"ZORFILE","Time":"2026-12-01","MD5":"0"}]})";
}

} // namespace

TEST(InstalledProgramTest, KeepsSettingsPerUserAndReadsTheInstallationsSettingsFirst)
{
    if (!kSysconfDir.startsWith(kBinaryDir + u'/'))
        GTEST_SKIP() << "the system-wide settings folder is " << ZOR_SYSCONF_DIR
                     << ", outside the build tree; configure with "
                        "-DZOR_SYSCONF_DIR=<build folder>/sysconf to run this test";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Everyone may pass; only the home folder may be written by the user who runs the program.
    QFile::setPermissions(tmp.path(), QFile::Permissions(0x7755));
    const QString root = tmp.filePath(u"root"_s);
    const QString home = tmp.filePath(u"home"_s);
    const QString userConfig = home + u"/.config/ZORFILE"_s;
    const QString programDir = root + u"/usr/lib/zorfile"_s;
    const QString runtime = tmp.filePath(u"run"_s);
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::Permissions(0x7700));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), kNobody, kNobody), 0);
    }

    QProcess install;
    QProcessEnvironment installEnv = QProcessEnvironment::systemEnvironment();
    installEnv.insert(u"DESTDIR"_s, root);
    install.setProcessEnvironment(installEnv);
    install.start(QString::fromUtf8(ZOR_CMAKE_COMMAND),
                  {u"--install"_s, kBinaryDir, u"--prefix"_s, u"/usr"_s});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    ASSERT_TRUE(QFileInfo(programDir + u"/ZORFILE"_s).isExecutable());

    TestHttpServer server([](const TestHttpRequest &) {
        TestHttpResponse r;
        r.body = currentVersionDocument();
        return r;
    });
    const QByteArray system = "; installed by the administrator\n[UpdateBaseUrl]\nUpdateBaseUrl=" +
                              server.url(u"/zorfile/"_s).toUtf8() +
                              "\n[GeocoderKey]\nGeocoderKey=SYS\n";
    ASSERT_TRUE(writeAll(kSysconfDir + u"/Config.dyi"_s, system));
    const auto removeSystem = qScopeGuard([] { QFile::remove(kSysconfDir + u"/Config.dyi"_s); });
    QFile::setPermissions(kSysconfDir + u"/Config.dyi"_s, QFile::Permissions(0x6444));

    // The program folder must be one the user cannot write: as root, run as nobody.
    QString program = root + u"/usr/bin/zorfile"_s;
    QStringList args;
    if (::geteuid() == 0) {
        args = {u"--reuid=%1"_s.arg(kNobody), u"--regid=%1"_s.arg(kNobody), u"--clear-groups"_s,
                program};
        program = u"setpriv"_s;
    } else {
        QFile::setPermissions(programDir, QFile::Permissions(0x5555));
    }
    ASSERT_FALSE(QFileInfo::exists(programDir + u"/Config.dyi"_s));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"ZORFILE_DATA_DIR"_s);
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(program, args);
    ASSERT_TRUE(run.waitForStarted(10000));
    // The first update check comes 5 s after the start, to the installation's address.
    EXPECT_TRUE(waitUntil([&] { return server.requestCount() > 0; }, 30000));
    run.terminate(); // the session's end: the program ends in order and keeps its settings
    ASSERT_TRUE(run.waitForFinished(30000));
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);

    ASSERT_GE(server.requestCount(), 1);
    EXPECT_EQ(server.requests().first().target, "/zorfile/Json.txt");
    const QByteArray user = readAll(userConfig + u"/Config.dyi"_s);
    EXPECT_TRUE(user.contains("[CityText]")) << user.toStdString();
    EXPECT_FALSE(user.contains("UpdateBaseUrl")) << "the installation's settings stay its own";
    EXPECT_FALSE(user.contains("GeocoderKey=SYS")) << user.toStdString();
    EXPECT_TRUE(QFileInfo::exists(userConfig + u"/Cha.mdb"_s));
    EXPECT_FALSE(QFileInfo::exists(programDir + u"/Config.dyi"_s));
    EXPECT_FALSE(QFileInfo::exists(programDir + u"/Cha.mdb"_s));
    EXPECT_EQ(readAll(kSysconfDir + u"/Config.dyi"_s), system) << "never written";
    QFile::setPermissions(programDir, QFile::Permissions(0x7755));
}
