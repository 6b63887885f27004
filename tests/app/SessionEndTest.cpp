// The program itself, ended by a signal as a closing session does while the update check's
// dialog is open: it ends at once, in order, with its settings saved.
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestUtil.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <ostream>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>

using namespace Qt::Literals::StringLiterals;

namespace {

// An offer of another version (not forced), or a notice that stays up for ten minutes.
QByteArray document(bool offer)
{
    const QJsonObject version{{u"TIME"_s, u"2024-05-18"_s},
                              {u"VERSION"_s, offer ? u"9.0.0.0"_s : u"1.0.0.1"_s},
                              {u"FORCEUPDATE"_s, u"0.0.0.1"_s},
                              {u"TEXT"_s, u"新版本#修复了若干问题"_s}};
    const QJsonObject notice{
        {u"ID"_s, u"n1"_s}, {u"TIMEOUT"_s, u"600"_s}, {u"TEXT"_s, u"服务器维护#今晚 22:00"_s}};
    // A document lists at least one file, or it is no document.
    const QJsonObject files{
        {u"ZORFILE"_s,
         QJsonObject{{u"TIME"_s, u"t"_s}, {u"MD5"_s, u"0123456789abcdef0123456789abcdef"_s}}}};
    const QJsonObject top{{u"VERSION"_s, version}, {u"Notice"_s, notice}, {u"File"_s, files}};
    QStringEncoder gbk("GBK");
    return gbk.encode(QString::fromUtf8(QJsonDocument(top).toJson()));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Case
{
    int signal;
    bool offer;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << (c.offer ? "offer, signal " : "notice, signal ") << c.signal;
}

class SessionEndTest : public ::testing::TestWithParam<Case>
{
};

} // namespace

TEST_P(SessionEndTest, EndsInOrderWhileTheUpdateDialogIsOpen)
{
    const Case c = GetParam();
    const QByteArray body = document(c.offer);
    std::atomic_int documentRequests{0};
    TestHttpServer server([&](const TestHttpRequest &request) {
        TestHttpResponse r;
        if (request.target != "/zorfile/Json.txt") {
            r.status = 404;
            return r;
        }
        ++documentRequests;
        r.body = body;
        return r;
    });
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    {
        QFile config(data.filePath(u"Config.dyi"_s));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("[UpdateBaseUrl]\nUpdateBaseUrl=" + server.url(u"/zorfile/"_s).toUtf8() +
                     "\n");
    }
    QTemporaryDir runtime;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ZORFILE_DATA_DIR"_s, data.path());
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    program.setProcessEnvironment(env);
    program.start(QString::fromUtf8(ZORFILE_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());

    // The first check comes 5 s after the start; the dialog opens as soon as its answer is read.
    const bool asked = waitUntil([&] { return documentRequests > 0; }, 30000);
    if (!asked) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(asked) << "no update check";
    // Nothing outside shows the dialog; reading a small document and opening it takes
    // milliseconds.
    QThread::msleep(1500);
    ASSERT_EQ(program.state(), QProcess::Running);
    ::kill(pid_t(program.processId()), c.signal);

    const bool ended = program.waitForFinished(20000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(ended) << "still running 20 s after the signal";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().constData();
    const QByteArray saved = readAll(data.filePath(u"Config.dyi"_s));
    EXPECT_TRUE(saved.contains("CityText=日期/街道")) << saved.constData();
    EXPECT_TRUE(saved.contains("UpdateBaseUrl=" + server.url(u"/zorfile/"_s).toUtf8()));
    EXPECT_EQ(documentRequests, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEndTest,
                         ::testing::Values(Case{SIGTERM, false}, Case{SIGHUP, false},
                                           Case{SIGINT, false}, Case{SIGTERM, true},
                                           Case{SIGHUP, true}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             const char *name = info.param.signal == SIGTERM  ? "TERM"
                                                : info.param.signal == SIGHUP ? "HUP"
                                                                              : "INT";
                             return std::string(info.param.offer ? "Offer" : "Notice") + name;
                         });

// A place cache that cannot be opened: its message box is open before the main loop runs.
TEST(SessionEndBeforeTheLoopTest, EndsInOrderWhileAMessageBoxOfTheStartIsOpen)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(QDir(data.path()).mkdir(u"Cha.mdb"_s));
    QTemporaryDir runtime;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ZORFILE_DATA_DIR"_s, data.path());
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    program.setProcessEnvironment(env);
    program.start(QString::fromUtf8(ZORFILE_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    // Nothing outside shows the box; it opens as soon as the cache is tried, at the start.
    QThread::msleep(2000);
    ASSERT_EQ(program.state(), QProcess::Running);
    ::kill(pid_t(program.processId()), SIGTERM);

    const bool ended = program.waitForFinished(20000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(ended) << "still running 20 s after the signal";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().constData();
    EXPECT_TRUE(readAll(data.filePath(u"Config.dyi"_s)).contains("CityText=日期/街道"));
}
