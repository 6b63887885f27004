#include "common/widgets/MessageBox.h"

#include <gtest/gtest.h>
#include <memory>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// What the answered box looked like.
struct SeenBox
{
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format = Qt::AutoText;
    bool centred = false;
};

// Polls for the modal message box while the code under test sits in its exec(), records it and
// answers it; stops with the test, so a box that never comes cannot leak into later tests.
class BoxAnswerer
{
public:
    enum class Answer
    {
        Yes,
        No,
        Ok,
        Escape
    };

    explicit BoxAnswerer(Answer answer) : m_seen(std::make_shared<SeenBox>())
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            m_timer.stop();
            SeenBox &s = *m_seen;
            s.seen = true;
            s.title = box->windowTitle();
            s.text = box->text();
            s.icon = box->icon();
            s.buttons = box->standardButtons();
            s.format = box->textFormat();
            const QRect screen = box->screen()->availableGeometry();
            s.centred = (box->frameGeometry().center() - screen.center()).manhattanLength() <= 4;
            if (answer == Answer::Escape) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            const QMessageBox::StandardButton wanted = answer == Answer::Yes  ? QMessageBox::Yes
                                                       : answer == Answer::No ? QMessageBox::No
                                                                              : QMessageBox::Ok;
            // A box without the wanted button is closed all the same; the checks then fail.
            if (QAbstractButton *b = box->button(wanted))
                b->click();
            else
                box->reject();
        });
        m_timer.start();
    }

    const SeenBox &seen() const { return *m_seen; }

private:
    QTimer m_timer;
    std::shared_ptr<SeenBox> m_seen;
};

} // namespace

TEST(ShowMsgTest, PlainKindsShowTitledBoxAndGiveFalse)
{
    struct Case
    {
        int kind;
        QString title;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {kMsgWarning, u"警告"_s, QMessageBox::Warning},
        {kMsgInfo, u"信息"_s, QMessageBox::Information},
        {kMsgError, u"错误"_s, QMessageBox::Critical},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        BoxAnswerer answerer(BoxAnswerer::Answer::Ok);
        const QString text = u"文件 <b>x</b>.jpg 不存在"_s;
        EXPECT_FALSE(showMsg(text, c.kind));
        const SeenBox &s = answerer.seen();
        ASSERT_TRUE(s.seen);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.icon, c.icon);
        EXPECT_EQ(s.text, text);
        EXPECT_EQ(s.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // A file name that looks like markup is shown as it is.
        EXPECT_EQ(s.format, Qt::PlainText);
    }
}

TEST(ShowMsgTest, ConfirmationGivesTrueOnlyForYes)
{
    struct Case
    {
        BoxAnswerer::Answer answer;
        bool expected;
    };
    const Case cases[] = {
        {BoxAnswerer::Answer::Yes, true},
        {BoxAnswerer::Answer::No, false},
        {BoxAnswerer::Answer::Escape, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.answer));
        BoxAnswerer answerer(c.answer);
        EXPECT_EQ(showMsg(u"确定删除?"_s, kMsgConfirm), c.expected);
        const SeenBox &s = answerer.seen();
        ASSERT_TRUE(s.seen);
        EXPECT_EQ(s.title, u"Confirm"_s);
        EXPECT_EQ(s.text, u"确定删除?"_s);
        EXPECT_EQ(s.icon, QMessageBox::Question);
        EXPECT_EQ(s.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_TRUE(s.centred);
    }
}

TEST(ShowMsgTest, UnknownKindShowsNothing)
{
    for (const int kind : {7, -1, 4}) {
        SCOPED_TRACE(kind);
        // Would answer a box if one came; a box would also block until answered.
        BoxAnswerer answerer(BoxAnswerer::Answer::Ok);
        EXPECT_FALSE(showMsg(u"x"_s, kind));
        EXPECT_FALSE(answerer.seen().seen);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}
