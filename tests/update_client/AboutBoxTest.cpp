/*
 * Exercises the about dialog on a fixed clock: its fixed layout and texts, the rights year taken
 * from the clock at each showing, and each outcome of pressing the check button against a local
 * document server. Each test gets a fixture that opens the location cache and the decision store
 * on one file in a temporary directory and points the box at that server. The check helper drives
 * one press and waits for the single message box that results. The tests then compare what it
 * recorded, how many update starts were recorded, and the remembered decisions.
 */
#include "update_client/AboutBox.h"
#include "location/LocationCache.h"
#include "ManualClock.h"
#include "tests/support/TestUtil.h"
#include "update_client/DecisionStore.h"
#include "UpdateTestSupport.h"

#include <gtest/gtest.h>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

class AboutBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // The location cache and the decision store are opened on the same file path.
        ASSERT_TRUE(openLocationCache(m_tmp.filePath(u"Cha.mdb"_s)).isOpen());
        openDecisionStore(m_tmp.filePath(u"Cha.mdb"_s));
        UpdateServer server;
        server.baseUrl = m_server.baseUrl();
        m_box.setUpdateServer(server);
        m_box.setHttpLimits(HttpLimits{2000, 5000});
    }
    void TearDown() override
    {
        // Closes the two stores in the reverse of the order SetUp opened them.
        closeDecisionStore();
        closeLocationCache();
    }

    // Presses "检查升级" in the shown box and answers the message box that follows.
    std::shared_ptr<SeenBoxes> check(QMessageBox::StandardButton answer)
    {
        // The one queued answer is used for the message box the press raises.
        auto seen = answerBoxes({answer});
        WhenShown press(&m_box, [&] {
            QTest::mouseClick(m_box.checkButton, Qt::LeftButton);
            // Accepting the dialog after the click ends the modal exec below, so the test does not
            // block.
            m_box.done(QDialog::Accepted);
        });
        m_box.exec();
        // Exactly one message box must have been recorded; a second one, or none, fails the test.
        EXPECT_TRUE(waitUntil([&] { return seen->texts.size() == 1; }));
        return seen;
    }

    DocumentServer m_server;
    StartRecorder m_starts;
    QTemporaryDir m_tmp;
    // Declared before m_box so the clock exists when the box is built with a reference to it.
    ManualClock m_clock{QDateTime(QDate(2031, 3, 4), QTime(9, 30))};
    AboutBox m_box{nullptr, m_clock};
};

} // namespace

TEST_F(AboutBoxTest, LayoutAndTexts)
{
    UpdateServer server;
    server.homePage = u"https://zor-file.example/"_s;
    server.contactNumber = u"400-000-0000"_s;
    m_box.setUpdateServer(server);
    m_box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_box));
    EXPECT_EQ(m_box.windowTitle(), u"关于ZORFILE"_s);
    // The dialog size is fixed; the positions checked below depend on it.
    EXPECT_EQ(m_box.size(), QSize(451, 331));
    EXPECT_EQ(m_box.versionLabel->text(), u"版本: 1.0.0.1"_s);
    EXPECT_EQ(m_box.versionLabel->pos(), QPoint(8, 0));
    // The rights line ends with the year of the day the box is shown.
    EXPECT_EQ(m_box.rightsLabel->text(), u"版权所有 © ZOR-FILE 2031"_s);
    EXPECT_EQ(m_box.rightsLabel->pos(), QPoint(8, 21));
    EXPECT_EQ(m_box.contactGroup->title(), u"联系我们   "_s);
    EXPECT_EQ(m_box.contactGroup->geometry(), QRect(0, 48, 451, 81));
    EXPECT_EQ(m_box.homePageLabel->text(), u"主  页:   https://zor-file.example/"_s);
    EXPECT_EQ(m_box.contactLabel->text(), u"微信/QQ:400-000-0000"_s);
    EXPECT_EQ(m_box.homePageLabel->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(m_box.descriptionCaption->text(), u"软件介绍:"_s);
    EXPECT_EQ(m_box.descriptionCaption->pos(), QPoint(8, 135));
    EXPECT_EQ(m_box.description->geometry(), QRect(0, 154, 451, 119));
    EXPECT_TRUE(m_box.description->isReadOnly());
    EXPECT_FALSE(m_box.description->toPlainText().isEmpty());
    EXPECT_EQ(m_box.description->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(m_box.checkButton->text(), u"检查升级"_s);
    EXPECT_EQ(m_box.checkButton->geometry(), QRect(264, 296, 75, 25));
    EXPECT_EQ(m_box.closeButton->text(), u"关闭"_s);
    EXPECT_EQ(m_box.closeButton->geometry(), QRect(368, 296, 75, 25));
    // Centred on the screen.
    const QPoint screenCentre = m_box.screen()->availableGeometry().center();
    // A 451-pixel width has no whole-pixel centre, so a one-pixel difference from the screen
    // centre is tolerated.
    EXPECT_LE((m_box.frameGeometry().center() - screenCentre).manhattanLength(), 1);
    // Pressing the close button must hide the box.
    QTest::mouseClick(m_box.closeButton, Qt::LeftButton);
    EXPECT_FALSE(m_box.isVisible());
}

TEST_F(AboutBoxTest, WithoutContactSettingsTheLabelsShowNoAddress)
{
    // An empty server description leaves only the label prefixes.
    m_box.setUpdateServer(UpdateServer{});
    m_box.show();
    EXPECT_EQ(m_box.homePageLabel->text(), u"主  页:   "_s);
    EXPECT_EQ(m_box.contactLabel->text(), u"微信/QQ:"_s);
    m_box.close();
}

TEST_F(AboutBoxTest, RightsLineFollowsTheYearOfEachShowing)
{
    m_box.show();
    EXPECT_TRUE(m_box.rightsLabel->text().endsWith(u" 2031"_s));
    m_box.hide();
    // 366 days is 31,622,400,000 ms, beyond the int range, so the arithmetic is done in qint64;
    // from 4 March 2031 it reaches 5 March 2032.
    m_clock.advance(qint64(366) * 24 * 3600 * 1000); // into 2032
    m_box.show();
    EXPECT_TRUE(m_box.rightsLabel->text().endsWith(u" 2032"_s))
        << m_box.rightsLabel->text().toStdString();
    m_box.hide();
}

TEST_F(AboutBoxTest, ServerUnreachableSaysSo)
{
    UpdateServer nowhere;
    // Port 1 on the loopback address is used so that the request fails.
    nowhere.baseUrl = u"http://127.0.0.1:1/zorfile/"_s;
    m_box.setUpdateServer(nowhere);
    const auto seen = check(QMessageBox::Ok);
    EXPECT_EQ(seen->titles, QStringList{u"错误"_s});
    EXPECT_EQ(seen->texts, QStringList{u"无法获取版本信息,请检查你的网络是否通畅.."_s});
    // A failed fetch must not record any update start.
    EXPECT_TRUE(m_starts.started().isEmpty());
}

TEST_F(AboutBoxTest, UnusableDocumentSaysTheSame)
{
    // A reply that the box cannot use is reported with the same text as an unreachable server.
    m_server.setDocument(QByteArray("<html>maintenance</html>"));
    const auto seen = check(QMessageBox::Ok);
    EXPECT_EQ(seen->texts, QStringList{u"无法获取版本信息,请检查你的网络是否通畅.."_s});
}

TEST_F(AboutBoxTest, SameVersionIsTheLatest)
{
    DocumentFields doc;
    doc.version = u"1.0.0.1"_s;
    doc.timeout = u"10"_s; // a notice is none of the box's business
    m_server.setDocument(doc);
    const auto seen = check(QMessageBox::Ok);
    EXPECT_EQ(seen->titles, QStringList{u"信息"_s});
    EXPECT_EQ(seen->texts, QStringList{u"已是最新版本了"_s});
    // One press makes exactly one document request.
    EXPECT_EQ(m_server.documentRequests(), 1);
}

TEST_F(AboutBoxTest, AnotherVersionAsksAndYesStartsUpdate)
{
    const struct
    {
        QString published;
        QMessageBox::StandardButton answer;
        bool starts;
    } cases[] = {
        {u"1.0.0.2"_s, QMessageBox::No, false},
        {u"1.0.0.2"_s, QMessageBox::Yes, true},
        {u"1.0.0.0"_s, QMessageBox::Yes, true}, // a lower one too
    };
    // Remembered decisions are not the box's: an ignored version and a forced bound count
    // for nothing here, and the table is left as it is.
    ASSERT_TRUE(rememberDecision(u"CancleVersion"_s, u"1.0.0.2"_s));
    ASSERT_TRUE(rememberDecision(u"AppNotice"_s, u"n0"_s));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.published.toStdString() + (c.starts ? " yes" : " no"));
        DocumentFields doc;
        doc.version = c.published;
        // A forced-update bound far above every published version must not change the question
        // asked.
        doc.forceUpdate = u"9.0.0.0"_s;
        doc.timeout = u"10"_s;
        m_server.setDocument(doc);
        const int startsBefore = int(m_starts.started().size());
        const auto seen = check(c.answer);
        EXPECT_EQ(seen->texts, QStringList{u"发现新的版本:"_s + c.published + u" 是否立即更新"_s});
        EXPECT_EQ(seen->icons, QList<QMessageBox::Icon>{QMessageBox::Question});
        EXPECT_EQ(m_starts.started().size(), startsBefore + (c.starts ? 1 : 0));
        if (c.starts) {
            // Answering yes records a start of Update.exe.
            EXPECT_EQ(m_starts.started().last(), u"Update.exe"_s);
        }
        // The remembered decisions set before the loop keep their values after every case.
        EXPECT_EQ(rememberedDecision(u"CancleVersion"_s), u"1.0.0.2"_s);
        EXPECT_EQ(rememberedDecision(u"AppNotice"_s), u"n0"_s);
    }
}

TEST_F(AboutBoxTest, TheInfoTableIsNeverWritten)
{
    // In every outcome the box leaves the table as it found it: here, empty.
    m_server.setDocument(QByteArray());
    // An empty reply, a document with default fields, and a newer version answered no and then yes
    // each run one check.
    check(QMessageBox::Ok);
    DocumentFields doc;
    m_server.setDocument(doc);
    check(QMessageBox::Ok);
    doc.version = u"1.0.0.2"_s;
    m_server.setDocument(doc);
    check(QMessageBox::No);
    check(QMessageBox::Yes);
    // After all four checks neither key has a remembered value.
    EXPECT_FALSE(rememberedDecision(u"CancleVersion"_s));
    EXPECT_FALSE(rememberedDecision(u"AppNotice"_s));
}
