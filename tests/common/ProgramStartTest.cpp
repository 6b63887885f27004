#include "common/ProgramStart.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// The routine ends the application's event loop, so it runs in a program of its own
// (zor_test_start_probe) rather than in this test process.
namespace {

struct ProbeRun
{
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray output;
};

ProbeRun runProbe(const QString &programName, const QString &workDir,
                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess probe;
    probe.setProgram(QCoreApplication::applicationDirPath() + "/zor_test_start_probe");
    probe.setArguments({programName});
    probe.setWorkingDirectory(workDir);
    probe.setProcessEnvironment(env);
    probe.start();
    ProbeRun run;
    run.finished = probe.waitForStarted() && probe.waitForFinished(90000);
    run.exitCode = probe.exitCode();
    run.status = probe.exitStatus();
    run.output = probe.readAllStandardOutput();
    return run;
}

} // namespace

TEST(StartProgramAndExitTest, MissingProgramStillEndsTheProgram)
{
    QTemporaryDir dir;
    const ProbeRun run = runProbe("NoSuchProgram.exe", dir.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0); // 3 would mean only the probe's watchdog ended it
    EXPECT_TRUE(run.output.contains("aboutToQuit")) << run.output.constData();
}

TEST(StartProgramAndExitTest, StartsTheSiblingFromTheProgramFolder)
{
    // The probe runs in another folder: the sibling is found beside the program, not there.
    QTemporaryDir dir;
    const QString marker = dir.filePath("started");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZOR_START_MARKER", marker);
    const ProbeRun run = runProbe("zor_test_start_target.exe", dir.path(), env);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 30000));
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // No working folder of its own: the sibling inherits the caller's.
    EXPECT_EQ(QDir(QString::fromLocal8Bit(f.readAll())).canonicalPath(),
              QDir(dir.path()).canonicalPath());
}

TEST(NativeProgramNameTest, MapsWindowsNames)
{
#ifdef Q_OS_WIN
    EXPECT_EQ(nativeProgramName("Update.exe"), "Update.exe");
#else
    EXPECT_EQ(nativeProgramName("Update.exe"), "Update");
    EXPECT_EQ(nativeProgramName("ZORFILE.exe"), "ZORFILE");
    EXPECT_EQ(nativeProgramName("Tool.EXE"), "Tool");
    EXPECT_EQ(nativeProgramName("Update"), "Update");
    EXPECT_EQ(nativeProgramName("my.exe.txt"), "my.exe.txt");
#endif
}
