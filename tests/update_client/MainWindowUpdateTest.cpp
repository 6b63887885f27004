// The update client in the main window: the about menu item, the update timer's tick and the
// installation's settings that reach both.
#include "app/MainWindow.h"
#include "common/AppPaths.h"
#include "common/WorkerSlot.h"
#include "location/LocationCache.h"
#include "settings/SettingsDialog.h"
#include "tests/support/PhotoWriter.h"
#include "tests/support/TestUtil.h"
#include "tests/support/WindowFixture.h"
#include "update_client/AboutBox.h"
#include "update_client/DecisionStore.h"
#include "update_client/NoticeDialog.h"
#include "UpdateTestSupport.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

class MainWindowUpdateTest : public ::testing::Test, protected ProgramWindows
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // The previous data directory is kept so that TearDown can restore it for later tests.
        m_previousDataDir = AppPaths::dataDir();
        AppPaths::setDataDirOverride(m_tmp.path());
        // The installation's settings, as an installer writes them.
        QFile config(AppPaths::configFile());
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // The settings name the test server's base URL, so both the about box's check and the
        // timer's tick reach DocumentServer, which counts their requests.
        config.write("[UpdateBaseUrl]\nUpdateBaseUrl=" + m_server.baseUrl().toUtf8() +
                     "\n[HomePage]\nHomePage=https://zor-file.example/\n"
                     "[ContactNumber]\nContactNumber=400-000-0000\n");
        config.close();
    }
    void TearDown() override
    {
        // The windows go first, while the data directory still points at the temporary one.
        destroyWindows();
        AppPaths::setDataDirOverride(m_previousDataDir);
    }

    // With the settings dialog when the test exports; never the viewer or the video window.
    void openWindows(bool withSettings = false) { makeWindows({withSettings, false, false}); }

    // Finds the item by its visible text under the help menu. It returns nullptr when the menu or
    // the item is missing, so the ASSERT_TRUE in the caller catches a renamed item.
    QAction *aboutAction() const
    {
        for (QAction *menu : mainWindow->menuBar()->actions()) {
            if (menu->text() != u"帮助"_s || !menu->menu())
                continue;
            for (QAction *item : menu->menu()->actions()) {
                if (item->text() == u"关于"_s)
                    return item;
            }
        }
        return nullptr;
    }

    DocumentServer m_server;
    StartRecorder m_starts;
    QTemporaryDir m_tmp;
    QString m_previousDataDir;
};

} // namespace

TEST_F(MainWindowUpdateTest, AboutItemShowsTheBoxModallyWithTheInstallationsContact)
{
    openWindows();
    QAction *about = aboutAction();
    ASSERT_TRUE(about);
    DocumentFields doc;
    doc.version = u"1.0.0.2"_s;
    m_server.setDocument(doc);
    // These values are captured while the box is open, because trigger() returns only after it has
    // closed.
    bool modal = false;
    QString homePage, contact;
    std::shared_ptr<SeenBoxes> boxes;
    // The callback runs once the box is shown, while trigger() is still blocked in the modal loop.
    WhenShown inside(aboutBox, [&] {
        modal = QApplication::activeModalWidget() == aboutBox;
        homePage = aboutBox->homePageLabel->text();
        contact = aboutBox->contactLabel->text();
        // The check asks the installation's server.
        boxes = answerBoxes({QMessageBox::No});
        QTest::mouseClick(aboutBox->checkButton, Qt::LeftButton);
        QTest::mouseClick(aboutBox->closeButton, Qt::LeftButton);
    });
    about->trigger(); // returns when the box has closed
    ASSERT_TRUE(inside.ran());
    EXPECT_TRUE(modal);
    EXPECT_EQ(homePage, u"主  页:   https://zor-file.example/"_s);
    EXPECT_EQ(contact, u"微信/QQ:400-000-0000"_s);
    ASSERT_TRUE(boxes);
    EXPECT_EQ(boxes->texts, QStringList{u"发现新的版本:1.0.0.2 是否立即更新"_s});
    // Exactly one request, the one made by the check button.
    EXPECT_EQ(m_server.documentRequests(), 1);
    EXPECT_FALSE(aboutBox->isVisible());
}

TEST_F(MainWindowUpdateTest, UpdateTickChecksTheInstallationsServerAndRemembersTheAnswer)
{
    // One case per answer: OK on a notice stores the notice id "n1" under AppNotice, and ignoring
    // an offer stores the version under CancleVersion.
    const struct
    {
        const char *what;
        QString version;
        QString timeout;
        const char *button;
        QString key;
        QString stored;
    } cases[] = {
        {"notice confirmed", u"1.0.0.1"_s, u"10"_s, "okButton", u"AppNotice"_s, u"n1"_s},
        {"version ignored", u"1.0.0.2"_s, u""_s, "ignoreButton", u"CancleVersion"_s, u"1.0.0.2"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        openWindows();
        DocumentFields doc;
        doc.version = c.version;
        doc.timeout = c.timeout;
        m_server.setDocument(doc);
        // The first interval is 5000 ms. A tick doubles it to 10000 before its check runs.
        EXPECT_EQ(mainWindow->updateCheckTimer->interval(), 5000);
        bool shown = false;
        WhenShown answer(noticeDialog, [&] {
            shown = true;
            QTest::mouseClick(noticeDialog->findChild<QPushButton *>(QString::fromLatin1(c.button)),
                              Qt::LeftButton);
        });
        mainWindow->updateCheckTick();
        EXPECT_EQ(mainWindow->updateCheckTimer->interval(), 10000);
        // The check runs on the worker slot. Idle means the dialog has been answered and the
        // decision handled.
        ASSERT_TRUE(waitUntil([&] { return mainWindow->workerSlot().state() == WorkerState::Idle; },
                              20000));
        EXPECT_TRUE(shown);
        // Showing a dialog stops the timer, so this run makes no second check.
        EXPECT_FALSE(mainWindow->updateCheckTimer->isActive());
        EXPECT_EQ(rememberedDecision(c.key), c.stored);
        // The windows are destroyed in each round, so the next case starts again with a fresh
        // timer at 5000 ms.
        destroyWindows();
    }
    // Neither case presses the update button, so nothing is started.
    EXPECT_TRUE(m_starts.started().isEmpty());
}

TEST_F(MainWindowUpdateTest, TickWhileARealExportRunsIsSkippedAndTheNextOneChecks)
{
    // The settings dialog is needed because its copy option and output path set up the export.
    openWindows(true);
    const QString card = m_tmp.filePath(u"card"_s);
    const QString out = m_tmp.filePath(u"out"_s);
    ASSERT_TRUE(QDir().mkpath(card) && QDir().mkpath(out));
    ExifTags tags;
    tags.original = "2016:05:01 09:05:07";
    // One photo with an EXIF original time, so the scan puts exactly one item in the catalogue.
    ASSERT_TRUE(writeExifPhoto(card + u"/P1.JPG"_s, tags));
    ASSERT_TRUE(mainWindow->addMediaFiles({card + u"/P1.JPG"_s}, false));
    ASSERT_TRUE(waitForScan());
    mainWindow->locationTimer->stop();
    ASSERT_EQ(mainWindow->catalogue().list().count(), 1);
    settingsDialog->outCopy->setChecked(true);
    settingsDialog->outPath->setText(out);
    DocumentFields doc;
    doc.version = u"1.0.0.2"_s;
    m_server.setDocument(doc);

    // The export takes the worker slot. The tick that follows finds the slot held and makes no
    // request, yet it still doubles the interval and leaves the timer running.
    mainWindow->startOrStopExport();
    ASSERT_TRUE(mainWindow->exportRunning());
    // The export ends only through a hand-over to this thread, so it still holds the slot
    // when the update timer ticks.
    mainWindow->updateCheckTick();
    EXPECT_EQ(mainWindow->updateCheckTimer->interval(), 10000); // doubled all the same
    EXPECT_TRUE(mainWindow->updateCheckTimer->isActive());
    ASSERT_TRUE(
        waitUntil([&] { return mainWindow->workerSlot().state() == WorkerState::Idle; }, 20000));
    EXPECT_FALSE(mainWindow->exportRunning());
    QDirIterator copied(out, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_TRUE(copied.hasNext()); // the export did its work
    // No document request: the skipped tick did not fetch.
    EXPECT_EQ(m_server.documentRequests(), 0);

    // The next tick checks.
    bool shown = false;
    WhenShown later(noticeDialog, [&] {
        shown = true;
        QTest::mouseClick(noticeDialog->laterButton, Qt::LeftButton);
    });
    // The interval goes from 10000 to 20000. The slot is free now, so this tick fetches once and
    // shows the offer, which is answered with the later button.
    mainWindow->updateCheckTick();
    EXPECT_EQ(mainWindow->updateCheckTimer->interval(), 20000);
    ASSERT_TRUE(
        waitUntil([&] { return mainWindow->workerSlot().state() == WorkerState::Idle; }, 20000));
    EXPECT_EQ(m_server.documentRequests(), 1);
    EXPECT_TRUE(shown);
    // Answering "later" starts nothing.
    EXPECT_TRUE(m_starts.started().isEmpty());
}
