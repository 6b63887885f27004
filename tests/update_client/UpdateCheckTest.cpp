#include "update_client/UpdateCheck.h"
#include "common/AppPaths.h"
#include "common/Version.h"
#include "common/WorkerSlot.h"
#include "location/LocationCache.h"
#include "ManualClock.h"
#include "tests/support/TestUtil.h"
#include "update_client/DecisionStore.h"
#include "update_client/NoticeDialog.h"
#include "update_client/UpdateLaunch.h"
#include "UpdateTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// What the dialog showed during a check.
struct Seen
{
    // kind, id and title mean something only when shown is true.
    bool shown = false;
    NoticeKind kind = NoticeKind::Update;
    QString id;
    QString title;
};

// One run of the program's update side: the worker slot, the notice dialog, the update timer
// on a clock the test moves, and the checker over them.
struct ProgramRun
{
    // Members are built in declaration order: clock, slot, dialog, timer, checker. The dialog and
    // timer need the clock first, and the checker needs the slot, the timer and the dialog.
    explicit ProgramRun(const QString &baseUrl)
        : dialog(nullptr, clock), timer(clock.createTicker()), checker(slot, *timer, dialog)
    {
        checker.setBaseUrl([baseUrl] { return baseUrl; });
        checker.setBalloon([this](const QString &text) { balloons << text; });
        checker.setHttpLimits(HttpLimits{2000, 5000});
        // The first tick comes after kFirstUpdateCheckMs, which is 5000 ms in the tests below.
        timer->setInterval(kFirstUpdateCheckMs);
        // The handler runs on the test thread whenever clock.advance passes the ticker's moment.
        timer->setHandler([this] { checker.tick(); });
        timer->start();
    }
    // Releasing the slot in the destructor body runs before any member is destroyed, so no job
    // still holds the slot when the checker and the dialog go.
    ~ProgramRun() { slot.release(); }

    bool idle() const { return slot.state() == WorkerState::Idle; }

    // Moves the clock on by ms; a check that this starts runs to its end. When the dialog
    // shows, answer runs inside it (by default it is closed without an answer).
    Seen advance(qint64 ms, std::function<void()> answer = {})
    {
        Seen seen;
        // Records what was shown, then runs the answer. A dialog still open afterwards is
        // rejected, so the modal loop always ends.
        WhenShown driver(&dialog, [&] {
            seen.shown = true;
            seen.kind = dialog.kind();
            seen.id = dialog.content().id;
            seen.title = dialog.windowTitle();
            if (answer)
                answer();
            if (dialog.isVisible())
                dialog.done(QDialog::Rejected);
        });
        clock.advance(ms);
        // The check waits on the worker for the dialog's answer, so idle means the whole check is
        // over, answer included.
        EXPECT_TRUE(waitUntil([this] { return idle(); }, 20000));
        return seen;
    }

    ManualClock clock;
    WorkerSlot slot;
    NoticeDialog dialog;
    std::unique_ptr<Ticker> timer;
    UpdateChecker checker;
    QStringList balloons;
};

class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        useFreshCache();
    }
    void TearDown() override
    {
        closeDecisionStore();
        closeLocationCache();
    }

    // A new "Cha.mdb", as on a first start.
    void useFreshCache()
    {
        // Each call opens a new numbered file (Cha1.mdb, Cha2.mdb, …), so a row never sees
        // decisions stored for another row.
        const QString file = m_tmp.filePath(u"Cha%1.mdb"_s.arg(++m_caches));
        ASSERT_TRUE(openLocationCache(file).isOpen());
        openDecisionStore(file);
    }

    DocumentServer m_server;
    StartRecorder m_starts;
    QTemporaryDir m_tmp;
    int m_caches = 0;
};

} // namespace

TEST_F(UpdateCheckTest, TheTestRunsAsVersion1001)
{
    // Every case below is written for this version of the running program.
    ASSERT_EQ(getAppVersion(), u"1.0.0.1"_s);
}

TEST_F(UpdateCheckTest, EveryRowOfTheDecisionTable)
{
    const struct
    {
        const char *row;
        QString published;
        QString forceUpdate;
        std::optional<QString> ignored;  // "CancleVersion"
        QString timeout;                 // the notice's time
        std::optional<QString> readNote; // "AppNotice"
        std::optional<NoticeKind> shown;
    } rows[] = {
        {"equal, no notice", u"1.0.0.1"_s, u"1.0.0.0"_s, {}, u""_s, {}, {}},
        {"equal, notice read", u"1.0.0.1"_s, u"1.0.0.0"_s, {}, u"10"_s, u"n1"_s, {}},
        {"equal, another notice read",
         u"1.0.0.1"_s,
         u"1.0.0.0"_s,
         {},
         u"10"_s,
         u"n0"_s,
         NoticeKind::Notice},
        {"equal, no notice read yet",
         u"1.0.0.1"_s,
         u"1.0.0.0"_s,
         {},
         u"10"_s,
         {},
         NoticeKind::Notice},
        {"different, nothing ignored",
         u"1.0.0.2"_s,
         u"1.0.0.0"_s,
         {},
         u""_s,
         {},
         NoticeKind::Update},
        {"different, another version ignored",
         u"1.0.0.2"_s,
         u"1.0.0.0"_s,
         u"1.0.0.3"_s,
         u""_s,
         {},
         NoticeKind::Update},
        {"offer over an unread notice",
         u"1.0.0.2"_s,
         u"1.0.0.0"_s,
         {},
         u"10"_s,
         {},
         NoticeKind::Update},
        {"lower, offered too", u"1.0.0.0"_s, u"1.0.0.0"_s, {}, u""_s, {}, NoticeKind::Update},
        {"different, ignored, no notice", u"1.0.0.2"_s, u"1.0.0.0"_s, u"1.0.0.2"_s, u""_s, {}, {}},
        {"different, ignored, notice read",
         u"1.0.0.2"_s,
         u"1.0.0.0"_s,
         u"1.0.0.2"_s,
         u"10"_s,
         u"n1"_s,
         {}},
        {"different, ignored, notice unread", u"1.0.0.2"_s, u"1.0.0.0"_s, u"1.0.0.2"_s, u"10"_s,
         u"n0"_s, NoticeKind::Notice},
        {"different, ignored, no notice read yet",
         u"1.0.0.2"_s,
         u"1.0.0.0"_s,
         u"1.0.0.2"_s,
         u"0"_s,
         {},
         NoticeKind::Notice},
        // The forced test is made only inside the dialog: an ignored version stays ignored.
        {"ignored, later forced", u"1.0.0.2"_s, u"1.0.0.2"_s, u"1.0.0.2"_s, u""_s, {}, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        useFreshCache();
        if (r.ignored) {
            ASSERT_TRUE(rememberDecision(u"CancleVersion"_s, *r.ignored));
        }
        if (r.readNote) {
            ASSERT_TRUE(rememberDecision(u"AppNotice"_s, *r.readNote));
        }
        DocumentFields doc;
        doc.version = r.published;
        doc.forceUpdate = r.forceUpdate;
        doc.timeout = r.timeout;
        m_server.setDocument(doc);
        // The server is shared by all rows, so the requests are counted from this row's start.
        const int before = m_server.documentRequests();

        ProgramRun run(m_server.baseUrl());
        const Seen seen = run.advance(kFirstUpdateCheckMs);
        EXPECT_EQ(m_server.documentRequests(), before + 1);
        ASSERT_EQ(seen.shown, r.shown.has_value());
        if (r.shown) {
            EXPECT_EQ(seen.kind, *r.shown);
            // An offer carries the published version as its id; a notice carries the document's
            // notice id, which is "n1" here.
            EXPECT_EQ(seen.id, *r.shown == NoticeKind::Update ? r.published : u"n1"_s);
            // A shown dialog ends the checks of this run.
            EXPECT_FALSE(run.timer->isActive());
        } else {
            // With nothing shown, the timer keeps running for the next check.
            EXPECT_TRUE(run.timer->isActive());
        }
        // Showing decides nothing: the remembered decisions are as they were.
        EXPECT_EQ(rememberedDecision(u"CancleVersion"_s), r.ignored);
        EXPECT_EQ(rememberedDecision(u"AppNotice"_s), r.readNote);
        EXPECT_TRUE(m_starts.started().isEmpty());
    }
}

TEST_F(UpdateCheckTest, ChecksComeAfterFiveSecondsThenAtDoublingIntervals)
{
    m_server.setDocument(DocumentFields{}); // this version, no notice: nothing to show
    ProgramRun run(m_server.baseUrl());
    int expected = 0;
    // The gaps run 5000, 10000, 20000, 40000 and 80000 ms. One millisecond short of each gap makes
    // no request, and the last millisecond makes exactly one.
    qint64 gap = kFirstUpdateCheckMs;
    for (int check = 0; check < 5; ++check) {
        SCOPED_TRACE(check);
        EXPECT_FALSE(run.advance(gap - 1).shown);
        EXPECT_EQ(m_server.documentRequests(), expected);
        EXPECT_FALSE(run.advance(1).shown);
        EXPECT_EQ(m_server.documentRequests(), ++expected);
        gap *= 2;
        EXPECT_EQ(run.timer->interval(), gap);
    }
}

TEST_F(UpdateCheckTest, UnusableOrMissingDocumentShowsNothingAndChecksGoOn)
{
    ProgramRun run(m_server.baseUrl());
    m_server.setDocument(QByteArray()); // 404
    EXPECT_FALSE(run.advance(5000).shown);
    // A VERSION that is a number instead of a string is unusable. Nothing is shown and the timer
    // goes on.
    m_server.setDocument(QByteArray("{\"VERSION\": 1}"));
    // The advances of 5000, 10000 and 20000 ms each land exactly on a tick, because the interval
    // doubles after each one.
    EXPECT_FALSE(run.advance(10000).shown);
    EXPECT_EQ(m_server.documentRequests(), 2);
    EXPECT_TRUE(run.timer->isActive());
    // The next tick finds a usable document.
    DocumentFields doc;
    doc.version = u"1.0.0.2"_s;
    m_server.setDocument(doc);
    EXPECT_TRUE(run.advance(20000).shown);
}

TEST_F(UpdateCheckTest, TickWhileAnExportRunsIsSkipped)
{
    DocumentFields doc;
    doc.version = u"1.0.0.2"_s;
    m_server.setDocument(doc);
    ProgramRun run(m_server.baseUrl());
    // A job that holds the slot until released, as an export does.
    std::atomic<bool> exportMayEnd = false;
    // The job keeps the slot Busy until the flag is set and then marks itself no longer running.
    run.slot.startWorker([&](WorkerThread *thread) {
        while (!exportMayEnd)
            QThread::msleep(2);
        thread->setJobRunning(false);
    });
    // The tick at 5000 ms finds the slot Busy, so no request is made, and the interval still
    // doubles.
    run.clock.advance(5000);
    EXPECT_EQ(run.timer->interval(), 10000); // doubled all the same
    EXPECT_EQ(run.slot.state(), WorkerState::Busy);
    exportMayEnd = true;
    ASSERT_TRUE(waitUntil([&] { return run.idle(); }));
    EXPECT_EQ(m_server.documentRequests(), 0);
    // The next check comes after the doubled interval.
    EXPECT_FALSE(run.advance(9999).shown);
    EXPECT_EQ(m_server.documentRequests(), 0);
    const Seen seen = run.advance(1);
    EXPECT_EQ(m_server.documentRequests(), 1);
    EXPECT_TRUE(seen.shown);
}

TEST_F(UpdateCheckTest, TickWhileTheWorkerIsStoppingIsSkipped)
{
    m_server.setDocument(DocumentFields{});
    ProgramRun run(m_server.baseUrl());
    std::atomic<bool> mayEnd = false;
    run.slot.startWorker([&](WorkerThread *thread) {
        while (!mayEnd)
            QThread::msleep(2);
        thread->setJobRunning(false);
    });
    // After requestStop the slot is Stopping, and a tick in that state makes no request either.
    run.slot.worker()->requestStop();
    ASSERT_EQ(run.slot.state(), WorkerState::Stopping);
    run.clock.advance(5000);
    mayEnd = true;
    ASSERT_TRUE(waitUntil([&] { return run.idle(); }));
    EXPECT_EQ(m_server.documentRequests(), 0);
}

TEST_F(UpdateCheckTest, OptionalOfferLaterStoresNothing)
{
    DocumentFields doc;
    doc.version = u"1.0.0.2"_s;
    doc.timeout = u"10"_s;
    m_server.setDocument(doc);
    ProgramRun run(m_server.baseUrl());
    QStringList memo;
    // The document's notice time of 10 does not give an offer a countdown.
    const Seen seen = run.advance(5000, [&] {
        memo = run.dialog.memo->toPlainText().split(u'\n');
        EXPECT_TRUE(run.dialog.laterButton->isVisible());
        EXPECT_FALSE(run.dialog.countdownRunning());
        // The check waits for the answer on the worker: the slot stays busy.
        EXPECT_EQ(run.slot.state(), WorkerState::Busy);
        QTest::mouseClick(run.dialog.laterButton, Qt::LeftButton);
    });
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, u"发现新的版本"_s);
    // The release notes are the server's default document text, split at "#".
    EXPECT_EQ(memo, (QStringList{QString(27, u'-') + u"(1.0.0.2)"_s + QString(32, u'-'),
                                 u"修复了若干问题"_s, u"新增: 导出规则"_s}));
    EXPECT_FALSE(rememberedDecision(u"CancleVersion"_s));
    EXPECT_TRUE(m_starts.started().isEmpty());
    EXPECT_TRUE(run.balloons.isEmpty());
    // One dialog per run: no more checks.
    EXPECT_FALSE(run.timer->isActive());
    // Ten minutes later there is still only the one request.
    EXPECT_FALSE(run.advance(600000).shown);
    EXPECT_EQ(m_server.documentRequests(), 1);
}

TEST_F(UpdateCheckTest, UpdateNowStartsUpdate)
{
    DocumentFields doc;
    doc.version = u"1.0.0.2"_s;
    m_server.setDocument(doc);
    ProgramRun run(m_server.baseUrl());
    run.advance(5000, [&] { QTest::mouseClick(run.dialog.updateButton, Qt::LeftButton); });
    // The update button starts "Update.exe", as StartRecorder records it.
    EXPECT_EQ(m_starts.started(), QStringList{u"Update.exe"_s});
}

TEST_F(UpdateCheckTest, ForcedOfferStartsUpdateTwentySecondsAfterOpening)
{
    DocumentFields doc;
    doc.version = u"1.0.0.2"_s;
    doc.forceUpdate = u"1.0.0.2"_s;
    m_server.setDocument(doc);
    ProgramRun run(m_server.baseUrl());
    QStringList captions;
    const Seen seen = run.advance(5000, [&] {
        EXPECT_FALSE(run.dialog.ignoreButton->isVisible());
        EXPECT_FALSE(run.dialog.laterButton->isVisible());
        // One caption per second from the moment the dialog opened, capped at 60 s. The dialog
        // closes at exactly 20 s, after 20 samples, and nothing has been started before that.
        const qint64 opened = run.clock.elapsedMs();
        while (run.dialog.isVisible() && run.clock.elapsedMs() - opened < 60000) {
            captions << run.dialog.updateButton->text();
            EXPECT_TRUE(m_starts.started().isEmpty());
            run.clock.advance(1000);
        }
        EXPECT_EQ(run.clock.elapsedMs() - opened, 20000);
    });
    EXPECT_EQ(seen.title, u"          你的版本不再支持请立即升级到最新版!"_s);
    ASSERT_EQ(captions.size(), 20);
    EXPECT_EQ(captions.first(), u"立即更新"_s);
    EXPECT_EQ(captions[1], u"立即更新(19)"_s);
    EXPECT_EQ(captions.last(), u"立即更新(1)"_s);
    EXPECT_EQ(m_starts.started(), QStringList{u"Update.exe"_s});
}

TEST_F(UpdateCheckTest, IgnoringAVersionShowsTheBalloonAndTheNextStartConsidersTheNotice)
{
    DocumentFields doc;
    doc.version = u"1.0.0.2"_s;
    doc.timeout = u"10"_s;
    m_server.setDocument(doc);
    {
        ProgramRun run(m_server.baseUrl());
        // Ignoring stores the version under CancleVersion and sends one balloon.
        run.advance(5000, [&] { QTest::mouseClick(run.dialog.ignoreButton, Qt::LeftButton); });
        EXPECT_EQ(run.balloons,
                  QStringList{u"你已忽略了版本1.0.0.2的更新,直到下个版本更新前都不再提醒你更新"_s});
        EXPECT_EQ(rememberedDecision(u"CancleVersion"_s), u"1.0.0.2"_s);
    }
    {
        // The next start: the version is not offered, the notice is shown instead.
        ProgramRun run(m_server.baseUrl());
        // The same cache file is kept, so the stored CancleVersion holds back the offer, and the
        // unread notice is shown instead.
        const Seen seen = run.advance(5000);
        EXPECT_TRUE(seen.shown);
        EXPECT_EQ(seen.kind, NoticeKind::Notice);
        EXPECT_EQ(seen.title, u"通知信息"_s);
    }
    {
        // A newer publication is offered again.
        doc.version = u"1.0.0.3"_s;
        m_server.setDocument(doc);
        ProgramRun run(m_server.baseUrl());
        const Seen seen = run.advance(5000);
        EXPECT_EQ(seen.kind, NoticeKind::Update);
        EXPECT_EQ(seen.id, u"1.0.0.3"_s);
    }
    EXPECT_TRUE(m_starts.started().isEmpty());
}

TEST_F(UpdateCheckTest, NoticeThatRunsOutIsShownAgainAtTheNextStart)
{
    DocumentFields doc;
    doc.timeout = u"10"_s;
    m_server.setDocument(doc);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ProgramRun run(m_server.baseUrl());
        qint64 closedAfter = -1;
        QString firstCaption;
        const Seen seen = run.advance(5000, [&] {
            firstCaption = run.dialog.okButton->text();
            const qint64 opened = run.clock.elapsedMs();
            // The notice runs out after 10 s without an answer. AppNotice stays unset, so the
            // second start shows it again.
            while (run.dialog.isVisible() && run.clock.elapsedMs() - opened < 60000)
                run.clock.advance(1000);
            closedAfter = run.clock.elapsedMs() - opened;
        });
        EXPECT_TRUE(seen.shown);
        EXPECT_EQ(firstCaption, u"OK(10)"_s);
        EXPECT_EQ(closedAfter, 10000);
        EXPECT_FALSE(rememberedDecision(u"AppNotice"_s)); // nothing stored
    }
}

TEST_F(UpdateCheckTest, NoticeWithTimeZeroClosesAfterOneSecond)
{
    DocumentFields doc;
    doc.timeout = u"0"_s;
    m_server.setDocument(doc);
    ProgramRun run(m_server.baseUrl());
    QString caption;
    bool visibleBeforeOneSecond = false;
    // Time 0 shows OK(0), is still visible at 999 ms and is closed at 1000 ms.
    run.advance(5000, [&] {
        caption = run.dialog.okButton->text();
        run.clock.advance(999);
        visibleBeforeOneSecond = run.dialog.isVisible();
        run.clock.advance(1);
    });
    EXPECT_EQ(caption, u"OK(0)"_s);
    EXPECT_TRUE(visibleBeforeOneSecond);
    EXPECT_FALSE(run.dialog.isVisible());
    EXPECT_FALSE(rememberedDecision(u"AppNotice"_s));
}

TEST_F(UpdateCheckTest, OkStoresTheNoticeUntilItsIdentityChanges)
{
    DocumentFields doc;
    doc.timeout = u"10"_s;
    m_server.setDocument(doc);
    {
        ProgramRun run(m_server.baseUrl());
        // OK stores the notice id "n1". The next run shows nothing and keeps its timer, while a
        // new id "n2" is shown again.
        run.advance(5000, [&] { QTest::mouseClick(run.dialog.okButton, Qt::LeftButton); });
        EXPECT_EQ(rememberedDecision(u"AppNotice"_s), u"n1"_s);
    }
    {
        ProgramRun run(m_server.baseUrl());
        EXPECT_FALSE(run.advance(5000).shown);
        EXPECT_TRUE(run.timer->isActive());
    }
    {
        doc.noticeId = u"n2"_s;
        m_server.setDocument(doc);
        ProgramRun run(m_server.baseUrl());
        EXPECT_EQ(run.advance(5000).id, u"n2"_s);
    }
}

TEST_F(UpdateCheckTest, ContentTheDialogCannotShowEndsTheChecksOfThisRun)
{
    const struct
    {
        const char *what;
        QString version;
        QString forceUpdate;
        QString timeout;
    } cases[] = {
        {"forced bound not a number", u"1.0.0.2"_s, u"soon"_s, u""_s},
        {"notice time not a number", u"1.0.0.1"_s, u"1.0.0.0"_s, u"ten"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DocumentFields doc;
        doc.version = c.version;
        doc.forceUpdate = c.forceUpdate;
        doc.timeout = c.timeout;
        m_server.setDocument(doc);
        const int before = m_server.documentRequests();
        ProgramRun run(m_server.baseUrl());
        // The timer was stopped on the way to the dialog, so a refused dialog leaves this run
        // without further checks.
        EXPECT_FALSE(run.advance(5000).shown);
        // The timer was stopped for the dialog that then could not be shown.
        EXPECT_FALSE(run.timer->isActive());
        EXPECT_FALSE(run.advance(600000).shown);
        // Ten more minutes bring no second request.
        EXPECT_EQ(m_server.documentRequests(), before + 1);
    }
}

TEST_F(UpdateCheckTest, AFailingStepStillFreesTheSlot)
{
    DocumentFields doc;
    doc.version = u"1.0.0.2"_s;
    m_server.setDocument(doc);
    ProgramRun run(m_server.baseUrl());
    int lookups = 0;
    // The lookup throws on the worker. The check ends without a dialog, yet the slot is freed.
    run.checker.setRememberedLookup([&](const QString &) -> std::optional<QString> {
        ++lookups;
        throw std::runtime_error("database gone");
    });
    EXPECT_FALSE(run.advance(5000).shown);
    EXPECT_EQ(lookups, 1);
    EXPECT_TRUE(run.idle());
    // The next tick checks again.
    run.checker.setRememberedLookup(&rememberedInStore);
    // The interval has doubled, so the next tick comes 10000 ms later, and with the real lookup
    // back it shows the offer.
    EXPECT_TRUE(run.advance(10000).shown);
    EXPECT_EQ(m_server.documentRequests(), 2);
}

TEST_F(UpdateCheckTest, ProgramEndingDuringTheFetchShowsNothing)
{
    DocumentFields doc;
    doc.version = u"1.0.0.2"_s;
    m_server.setDocument(doc);
    // A 300 ms delay keeps the fetch running at the moment the slot is released.
    m_server.setDelayMs(300);
    ProgramRun run(m_server.baseUrl());
    bool shown = false;
    WhenShown driver(&run.dialog, [&] {
        shown = true;
        run.dialog.done(QDialog::Rejected);
    });
    run.clock.advance(5000);
    ASSERT_EQ(run.slot.state(), WorkerState::Busy);
    // The program's end: stop request, then the wait that serves hand-overs.
    run.slot.release();
    EXPECT_FALSE(shown);
    EXPECT_EQ(m_server.documentRequests(), 1);
}

// A copy installed by the package manager: told of the new version once, in a notice, and
// Update is never started by any way out (a forced offer would start it after 20 s).
TEST_F(UpdateCheckTest, InstalledCopyIsToldOfANewVersionOnceAndNeverStartsUpdate)
{
    // The scope guard clears the override even when an assertion ends the test early.
    AppPaths::setInstalledCopyOverride(true);
    const auto restore = qScopeGuard([] { AppPaths::setInstalledCopyOverride(std::nullopt); });
    DocumentFields doc;
    doc.version = u"1.0.0.2"_s;
    doc.forceUpdate = u"1.0.0.2"_s;
    m_server.setDocument(doc);
    {
        ProgramRun run(m_server.baseUrl());
        QString memo;
        const Seen seen = run.advance(5000, [&] {
            memo = run.dialog.memo->toPlainText();
            // Past the 20 s at which a forced offer would start Update, the installed copy is
            // still showing a notice with an OK button.
            run.clock.advance(21000); // past the forced offer's 20 s
            QTest::mouseClick(run.dialog.okButton, Qt::LeftButton);
        });
        EXPECT_TRUE(seen.shown);
        EXPECT_EQ(seen.kind, NoticeKind::Notice);
        EXPECT_EQ(seen.id, u"1.0.0.2"_s);
        EXPECT_TRUE(memo.contains(u"1.0.0.2"_s)) << memo.toStdString();
        EXPECT_TRUE(memo.contains(u"软件包管理器"_s)) << memo.toStdString();
        EXPECT_TRUE(memo.contains(u"新增: 导出规则"_s)) << "the release notes follow";
        // The version goes under CancleVersion, not AppNotice, so the next run shows nothing.
        EXPECT_EQ(rememberedDecision(u"CancleVersion"_s), u"1.0.0.2"_s);
        EXPECT_EQ(rememberedDecision(u"AppNotice"_s), std::nullopt);
    }
    {
        ProgramRun run(m_server.baseUrl());
        EXPECT_FALSE(run.advance(5000).shown) << "said once a version";
    }
    // The one way to Update says the same and starts nothing.
    QString said;
    // Polls every 5 ms for a modal message box, keeps its text and accepts it, so
    // startUpdateAndExit does not block the test.
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            said = box->text();
            box->accept();
        }
    });
    closer.start();
    startUpdateAndExit();
    EXPECT_TRUE(said.contains(u"软件包管理器"_s)) << said.toStdString();
    EXPECT_TRUE(m_starts.started().isEmpty());
}

TEST_F(UpdateCheckTest, AHugeVersionIgnoredShowsABalloonOfAFewLines)
{
    DocumentFields doc;
    // A million nines as the version. The balloon stays under 300 characters, while the store
    // keeps the whole version.
    doc.version = QString(1000000, u'9');
    m_server.setDocument(doc);
    ProgramRun run(m_server.baseUrl());
    run.advance(5000, [&] { QTest::mouseClick(run.dialog.ignoreButton, Qt::LeftButton); });
    ASSERT_EQ(run.balloons.size(), 1);
    EXPECT_LT(run.balloons.first().size(), 300);
    EXPECT_TRUE(run.balloons.first().startsWith(u"你已忽略了版本999"_s));
    EXPECT_EQ(rememberedDecision(u"CancleVersion"_s), doc.version);
}
