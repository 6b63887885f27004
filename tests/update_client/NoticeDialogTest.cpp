/*
 * Drives NoticeDialog through showModal on a ManualClock, so its countdowns move only when a test
 * advances the clock. Each test installs a WhenShown callback that runs while the modal dialog is
 * open; the callback inspects the widgets, moves time or presses a button, and showModal returns
 * once the dialog has closed. The handler built by recordInto counts its calls and keeps the last
 * choice and content, which tells a button press apart from a countdown that ran out or a dialog
 * that never opened. Content the dialog cannot show makes showModal return false without opening
 * it. One test uses the wall clock, guarded by a watchdog timer.
 */
#include "update_client/NoticeDialog.h"
#include "ManualClock.h"
#include "UpdateTestSupport.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// The running program's version is 1.0.0.1 (the test carries the program's version block).
NoticeContent offer(const QString &forceUpdate)
{
    return {u"1.0.0.2"_s, u"修复了若干问题#新增: 导出规则"_s, forceUpdate, {}};
}

NoticeContent notice(const QString &timeout)
{
    return {u"n7"_s, u"服务器维护#今晚 22:00"_s, {}, timeout};
}

// Later is also the default choice, so only calls shows whether the handler ran at all.
struct Answer
{
    int calls = 0;
    NoticeChoice choice = NoticeChoice::Later;
    NoticeContent content;
};

NoticeHandler recordInto(Answer &answer)
{
    // The handler holds answer by reference, so the Answer must outlive showModal; each test
    // declares it first.
    return [&answer](NoticeChoice choice, const NoticeContent &content) {
        ++answer.calls;
        answer.choice = choice;
        answer.content = content;
    };
}

QStringList memoLinesOf(const NoticeDialog &dialog)
{
    return dialog.memo->toPlainText().split(u'\n');
}

} // namespace

TEST(NoticeDialogTest, OptionalOfferWithThreeButtonsAtTheQuarters)
{
    ManualClock clock;
    NoticeDialog dialog(nullptr, clock);
    Answer answer;
    WhenShown check(&dialog, [&] {
        EXPECT_TRUE(dialog.isModal());
        EXPECT_EQ(dialog.windowTitle(), u"发现新的版本"_s);
        EXPECT_EQ(dialog.size(), QSize(367, 174));
        // 27 hyphens before the version, 32 after, then the release notes line by line.
        EXPECT_EQ(memoLinesOf(dialog),
                  (QStringList{QString(27, u'-') + u"(1.0.0.2)"_s + QString(32, u'-'),
                               u"修复了若干问题"_s, u"新增: 导出规则"_s}));
        // x = 58 leaves room on the left for the 47-pixel picture placed at x = 8.
        EXPECT_EQ(dialog.memo->geometry(), QRect(58, 0, 309, 133));
        EXPECT_TRUE(dialog.memo->isReadOnly());
        // The panel fills the rest of the height: 133 + 41 = 174.
        EXPECT_EQ(dialog.buttonPanel->geometry(), QRect(0, 133, 367, 41));
        // Centres at 1/4, 2/4, 3/4 of 367: left edges 51, 143, 235.
        EXPECT_EQ(dialog.updateButton->geometry(), QRect(51, 8, 80, 25));
        // Worked numbers: 367/4 = 91.75 truncates to 91, and 91 minus half of the 80-pixel width
        // gives 51. Likewise 183.5 gives 143 and 275.25 gives 235.
        EXPECT_EQ(dialog.ignoreButton->geometry(), QRect(143, 8, 80, 25));
        EXPECT_EQ(dialog.laterButton->geometry(), QRect(235, 8, 80, 25));
        EXPECT_EQ(dialog.updateButton->text(), u"立即更新"_s);
        EXPECT_EQ(dialog.ignoreButton->text(), u"不再提示"_s);
        EXPECT_EQ(dialog.laterButton->text(), u"下次再说"_s);
        EXPECT_TRUE(dialog.updateButton->isVisible());
        EXPECT_TRUE(dialog.ignoreButton->isVisible());
        EXPECT_TRUE(dialog.laterButton->isVisible());
        EXPECT_FALSE(dialog.okButton->isVisible());
        EXPECT_TRUE(dialog.updatePicture->isVisible());
        EXPECT_FALSE(dialog.noticePicture->isVisible());
        EXPECT_EQ(dialog.updatePicture->geometry(), QRect(8, 40, 47, 44));
        // No countdown for an optional offer: a minute later it still waits.
        EXPECT_FALSE(dialog.countdownRunning());
        // Sixty seconds pass without a countdown, and the dialog neither closes nor answers.
        clock.advance(60000);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(answer.calls, 0);
        QTest::mouseClick(dialog.laterButton, Qt::LeftButton);
    });
    EXPECT_TRUE(dialog.showModal(NoticeKind::Update, offer(u"1.0.0.0"_s), recordInto(answer)));
    EXPECT_TRUE(check.ran());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.choice, NoticeChoice::Later);
    EXPECT_EQ(answer.content.id, u"1.0.0.2"_s);
}

TEST(NoticeDialogTest, ForcedOfferCountsDownAndUpdatesAfterTwentySeconds)
{
    ManualClock clock;
    NoticeDialog dialog(nullptr, clock);
    Answer answer;
    QStringList captions;
    WhenShown check(&dialog, [&] {
        EXPECT_EQ(dialog.windowTitle(), u"          你的版本不再支持请立即升级到最新版!"_s);
        EXPECT_FALSE(dialog.ignoreButton->isVisible());
        EXPECT_FALSE(dialog.laterButton->isVisible());
        EXPECT_TRUE(dialog.updateButton->isVisible());
        EXPECT_EQ(dialog.updateButton->geometry(), QRect(143, 8, 80, 25)); // centred
        EXPECT_TRUE(dialog.countdownRunning());
        captions << dialog.updateButton->text();
        // Sampling at 999 ms and then at the full second shows that the caption changes only on
        // each second's boundary, counting down from (19) to (1).
        for (int second = 1; second < 20; ++second) {
            clock.advance(999);
            EXPECT_EQ(dialog.updateButton->text(), captions.last()) << second;
            clock.advance(1);
            captions << dialog.updateButton->text();
        }
        EXPECT_EQ(answer.calls, 0);
        EXPECT_TRUE(dialog.isVisible());
        // The twentieth second answers with Update and closes the dialog, and showModal returns.
        clock.advance(1000); // 20 s after opening: as a press of "立即更新"
    });
    EXPECT_TRUE(dialog.showModal(NoticeKind::Update, offer(u"1.0.0.2"_s), recordInto(answer)));
    // Twenty captions in all: the plain caption, then (19) down to (1).
    QStringList expected{u"立即更新"_s};
    for (int n = 19; n >= 1; --n)
        expected << u"立即更新(%1)"_s.arg(n);
    EXPECT_EQ(captions, expected);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.choice, NoticeChoice::Update);
    EXPECT_EQ(answer.content.id, u"1.0.0.2"_s);
    EXPECT_FALSE(dialog.isVisible());
    // The countdown ended with the dialog: it never answers a second time.
    EXPECT_FALSE(dialog.countdownRunning());
    // Another five seconds after the close bring no second call.
    clock.advance(5000);
    EXPECT_EQ(answer.calls, 1);
}

TEST(NoticeDialogTest, NoticeCountsDownAndClosesUnanswered)
{
    const struct
    {
        QString timeout;
        QString firstCaption;
        int closesAfterMs;
    } cases[] = {
        {u"10"_s, u"OK(10)"_s, 10000},
        {u"0"_s, u"OK(0)"_s, 1000},   // shows 0, closes after one second
        {u"-3"_s, u"OK(-3)"_s, 1000}, // any time at or below zero: the same
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.timeout.toStdString());
        ManualClock clock;
        NoticeDialog dialog(nullptr, clock);
        Answer answer;
        QStringList captions;
        qint64 closedAt = -1;
        WhenShown check(&dialog, [&] {
            EXPECT_EQ(dialog.windowTitle(), u"通知信息"_s);
            EXPECT_EQ(memoLinesOf(dialog), (QStringList{u"服务器维护"_s, u"今晚 22:00"_s}));
            EXPECT_TRUE(dialog.okButton->isVisible());
            EXPECT_EQ(dialog.okButton->geometry(), QRect(143, 8, 80, 25));
            EXPECT_FALSE(dialog.updateButton->isVisible());
            EXPECT_FALSE(dialog.ignoreButton->isVisible());
            EXPECT_FALSE(dialog.laterButton->isVisible());
            EXPECT_TRUE(dialog.noticePicture->isVisible());
            EXPECT_FALSE(dialog.updatePicture->isVisible());
            EXPECT_EQ(dialog.noticePicture->geometry(), QRect(8, 40, 44, 47));
            // Samples the caption once a second until the dialog closes. The 60 s cap ends the
            // loop if it never does. For "10", the captions run from OK(10) to OK(1) and the
            // dialog closes at 10000 ms.
            while (dialog.isVisible() && clock.elapsedMs() < 60000) {
                captions << dialog.okButton->text();
                clock.advance(1000);
            }
            closedAt = clock.elapsedMs();
        });
        EXPECT_TRUE(dialog.showModal(NoticeKind::Notice, notice(c.timeout), recordInto(answer)));
        // For "0" and "-3", only one caption is seen before the close at 1000 ms.
        EXPECT_EQ(closedAt, c.closesAfterMs);
        ASSERT_FALSE(captions.isEmpty());
        EXPECT_EQ(captions.first(), c.firstCaption);
        if (c.closesAfterMs == 10000) {
            EXPECT_EQ(captions,
                      (QStringList{u"OK(10)"_s, u"OK(9)"_s, u"OK(8)"_s, u"OK(7)"_s, u"OK(6)"_s,
                                   u"OK(5)"_s, u"OK(4)"_s, u"OK(3)"_s, u"OK(2)"_s, u"OK(1)"_s}));
        }
        EXPECT_EQ(answer.calls, 0); // running out is no answer
        EXPECT_FALSE(dialog.countdownRunning());
    }
}

TEST(NoticeDialogTest, EachButtonAnswersWithItsChoiceAndCloses)
{
    const struct
    {
        NoticeKind kind;
        const char *button;
        NoticeChoice choice;
    } cases[] = {
        {NoticeKind::Update, "updateButton", NoticeChoice::Update},
        {NoticeKind::Update, "ignoreButton", NoticeChoice::Ignore},
        {NoticeKind::Update, "laterButton", NoticeChoice::Later},
        {NoticeKind::Notice, "okButton", NoticeChoice::Ok},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        ManualClock clock;
        NoticeDialog dialog(nullptr, clock);
        Answer answer;
        WhenShown press(&dialog, [&] {
            // Buttons are found by object name, so the widgets' object names must match these
            // strings.
            auto *button = dialog.findChild<QPushButton *>(QString::fromLatin1(c.button));
            ASSERT_TRUE(button);
            QTest::mouseClick(button, Qt::LeftButton);
        });
        // The notice gets the OK button; the optional offer shows update, ignore and later.
        const NoticeContent content =
            c.kind == NoticeKind::Update ? offer(u"1.0.0.0"_s) : notice(u"10"_s);
        EXPECT_TRUE(dialog.showModal(c.kind, content, recordInto(answer)));
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.choice, c.choice);
        EXPECT_EQ(answer.content.id, content.id);
        EXPECT_EQ(answer.content.text, content.text);
        // OK ends the notice's countdown: nothing fires later.
        EXPECT_FALSE(dialog.countdownRunning());
    }
}

TEST(NoticeDialogTest, ContentThatCannotBeShownIsNotShown)
{
    const struct
    {
        NoticeKind kind;
        NoticeContent content;
    } cases[] = {
        {NoticeKind::Update, offer(u"abc"_s)},          // forced bound not a number
        {NoticeKind::Update, offer(u""_s)},             // nor empty
        {NoticeKind::Notice, notice(u"soon"_s)},        // time not a whole number
        {NoticeKind::Notice, notice(u"1.5"_s)},         //
        {NoticeKind::Notice, notice(u"99999999999"_s)}, // beyond 32 bits
    };
    for (const auto &c : cases) {
        ManualClock clock;
        NoticeDialog dialog(nullptr, clock);
        Answer answer;
        // Should the dialog open after all, it is rejected at once so the test cannot block, and
        // shown.ran() then reports it.
        WhenShown shown(&dialog, [&] { dialog.done(QDialog::Rejected); });
        // Refused content returns false before showing, with no countdown started and no handler
        // call.
        EXPECT_FALSE(dialog.showModal(c.kind, c.content, recordInto(answer)));
        EXPECT_FALSE(shown.ran());
        EXPECT_FALSE(dialog.countdownRunning());
        EXPECT_EQ(answer.calls, 0);
    }
}

TEST(NoticeDialogTest, EscapeAndCloseRequestsDoNotDismissIt)
{
    ManualClock clock;
    NoticeDialog dialog(nullptr, clock);
    Answer answer;
    WhenShown check(&dialog, [&] {
        // Escape is swallowed and close() returns false because the close is refused; only the
        // button ends the dialog.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(dialog.close());
        EXPECT_TRUE(dialog.isVisible());
        QTest::mouseClick(dialog.updateButton, Qt::LeftButton);
    });
    // A forced offer has only "立即更新".
    EXPECT_TRUE(dialog.showModal(NoticeKind::Update, offer(u"1.0.0.2"_s), recordInto(answer)));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.choice, NoticeChoice::Update);
}

TEST(NoticeDialogTest, CentredOnTheMainWindow)
{
    // The clock outlives the main window, which takes the dialog with it.
    ManualClock clock;
    // A fixed geometry gives a known centre. The dialog's frame centre must lie within 1 pixel
    // (Manhattan) of it, which allows for rounding of odd sizes.
    QWidget mainWindow;
    mainWindow.setGeometry(120, 80, 790, 605);
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    // Parented to the main window, which deletes the dialog when it goes.
    auto *dialog = new NoticeDialog(&mainWindow, clock);
    QPoint centre;
    WhenShown check(dialog, [&] {
        centre = dialog->frameGeometry().center();
        dialog->done(QDialog::Rejected);
    });
    // An empty handler is accepted; the dialog is closed by done() inside the callback.
    dialog->showModal(NoticeKind::Notice, notice(u"5"_s), {});
    ASSERT_TRUE(check.ran());
    EXPECT_LE((centre - mainWindow.frameGeometry().center()).manhattanLength(), 1);
}

TEST(NoticeDialogTest, PicturesAreABlueArrowAndALoudspeaker)
{
    const QImage arrow = NoticeDialog::updateArrowPicture().toImage();
    const QImage speaker = NoticeDialog::loudspeakerPicture().toImage();
    EXPECT_EQ(arrow.size(), QSize(47, 44));
    EXPECT_EQ(speaker.size(), QSize(44, 47));
    // The arrow: blue in the shaft and the head, nothing at the top corners; its head is
    // wider than its shaft and it points down (one pixel wide near the bottom).
    const QColor shaft = arrow.pixelColor(23, 10);
    const QColor head = arrow.pixelColor(23, 30);
    // "Blue" here means the blue channel exceeds red by more than 80.
    EXPECT_GT(shaft.blue(), shaft.red() + 80);
    EXPECT_GT(head.blue(), head.red() + 80);
    EXPECT_EQ(arrow.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(arrow.pixelColor(46, 0).alpha(), 0);
    EXPECT_EQ(arrow.pixelColor(8, 10).alpha(), 0);   // beside the shaft
    EXPECT_GT(arrow.pixelColor(8, 22).alpha(), 200); // the head reaches out there
    EXPECT_EQ(arrow.pixelColor(8, 40).alpha(), 0);   // the tip is narrow
    // The loudspeaker: an opaque body on the left, sound lines on the right, clear corners.
    EXPECT_GT(speaker.pixelColor(7, 23).alpha(), 200);
    EXPECT_GT(speaker.pixelColor(20, 23).alpha(), 200);
    EXPECT_EQ(speaker.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(speaker.pixelColor(43, 46).alpha(), 0);
    int soundPixels = 0;
    // Columns 28 to 43 over every row: more than 20 pixels with an alpha above 128 count as sound
    // lines.
    for (int x = 28; x < 44; ++x)
        for (int y = 0; y < 47; ++y)
            soundPixels += speaker.pixelColor(x, y).alpha() > 128 ? 1 : 0;
    EXPECT_GT(soundPixels, 20);
}

// The one check on the wall clock: a notice of one second closes by itself after a second.
TEST(NoticeDialogTest, RealTimeOneSecondNoticeClosesByItself)
{
    // Built without a clock, the dialog counts on the wall clock.
    NoticeDialog dialog;
    Answer answer;
    // Should it never close, the test ends it rather than hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // After 20 s the watchdog ends the modal loop with code 42. A watchdog that has fired is no
    // longer active, which the check below reports.
    QObject::connect(&watchdog, &QTimer::timeout, &dialog, [&] { dialog.done(42); });
    watchdog.start(20000);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(dialog.showModal(NoticeKind::Notice, notice(u"1"_s), recordInto(answer)));
    const qint64 ms = elapsed.elapsed();
    EXPECT_TRUE(watchdog.isActive()) << "closed by the watchdog";
    // At least 900 ms, which leaves room for timer slack just under one second.
    EXPECT_GE(ms, 900);
    EXPECT_EQ(answer.calls, 0);
}

// A published text of many megabytes: the dialog shows its head at once and says it goes on.
TEST(NoticeDialogTest, HugeTextsShowTheirHead)
{
    QString manyLines;
    // A million lines, "第i行" joined by "#", making a text of many megabytes.
    for (int i = 0; i < 1000000; ++i)
        manyLines += u"第%1行#"_s.arg(i);
    struct Case
    {
        const char *name;
        NoticeKind kind;
        NoticeContent content;
    };
    const Case cases[] = {
        {"a notice of a million lines", NoticeKind::Notice, {u"n8"_s, manyLines, {}, u"30"_s}},
        {"an offer with a huge version and one long line",
         NoticeKind::Update,
         {QString(512 * 1024, u'9'), QString(512 * 1024, u'长'), u"1.0.0.0"_s, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        NoticeDialog dialog(nullptr, clock);
        QPushButton *close = c.kind == NoticeKind::Notice ? dialog.okButton : dialog.laterButton;
        WhenShown check(&dialog, [&] {
            const QTextDocument *doc = dialog.memo->document();
            // At most 302 blocks and 40 KiB of characters, with a last block of "…" marking where
            // the text was cut.
            EXPECT_LE(doc->blockCount(), 302);
            EXPECT_LE(doc->characterCount(), 40 * 1024);
            EXPECT_EQ(doc->lastBlock().text(), u"…"_s);
            close->click();
        });
        EXPECT_TRUE(dialog.showModal(c.kind, c.content, {}));
        EXPECT_TRUE(check.ran());
    }
}
