// The video window among the program's windows: opened from the media list, following it, and
// saving captures where the settings say.
#include "VideoTestSupport.h"

#include "app/MainWindow.h"
#include "app/MediaListView.h"
#include "common/AppPaths.h"
#include "location/Geocoder.h"
#include "location/LocationCache.h"
#include "preview/ImageViewer.h"
#include "preview/VideoWindow.h"
#include "settings/SettingsDialog.h"
#include "settings/SettingsFile.h"
#include "tests/support/TestUtil.h"
#include "tests/support/WindowFixture.h"
#include "update_client/AboutBox.h"
#include "update_client/NoticeDialog.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// Points the program's data folder at a temporary folder before building the windows and puts it
// back after destroying them.
class VideoWindowAppTest : public ::testing::Test, protected ProgramWindows
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // Remembered so TearDown can restore it for other tests.
        m_dataDirBefore = AppPaths::dataDir();
        AppPaths::setDataDirOverride(m_tmp.filePath(u"data"_s));
        QDir().mkpath(m_tmp.filePath(u"data"_s));
        // Built after the override so the windows use the temporary data folder.
        makeWindows();
    }
    void TearDown() override
    {
        // The windows go before the data folder override is undone.
        destroyWindows();
        AppPaths::setDataDirOverride(m_dataDirBefore);
    }
    int rowOf(const QString &name) const
    {
        const Catalogue &c = mainWindow->catalogue();
        for (int r = 0; r < c.list().count(); ++r)
            if (c.sourcePath(r).endsWith(u'/' + name))
                return r;
        return -1;
    }
    void doubleClickRow(int row)
    {
        MediaListView *view = mainWindow->mediaList;
        const QPoint p = view->visualRect(view->model()->index(row, 0)).center();
        // A single click selects the row first; the double click then opens it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, p);
    }

    QTemporaryDir m_tmp;
    QString m_dataDirBefore;
};

TEST_F(VideoWindowAppTest, OpenedFromTheListFollowedByItAndCapturingIntoTheSettingsFolder)
{
    const QString card = m_tmp.filePath(u"card"_s);
    QDir().mkpath(card);
    const QString clip = testClip(kBlackClip);
    // The same black 4-second clip under two names gives two video rows.
    ASSERT_TRUE(QFile::copy(clip, card + u"/A.MP4"_s));
    ASSERT_TRUE(QFile::copy(clip, card + u"/C.MOV"_s));
    QImage photo(16, 16, QImage::Format_RGB32);
    photo.fill(Qt::red);
    ASSERT_TRUE(photo.save(card + u"/B.JPG"_s, "JPG"));
    // Four seconds at one point, as long as the clip, with times 16:06:40 to 16:06:43.
    ASSERT_TRUE(writeFlightRecord(card + u"/A.SRT"_s, hoveringFlight(4, 113.9516, 22.5348)));
    // The place is cached: no service is asked.
    ASSERT_TRUE(cacheAdd(QString::fromLatin1(kCacheTableGps), cellKey(113.9516, 22.5348),
                         u"深圳市 南山区 科技园"_s));

    mainWindow->extraSettings().filePath = card;
    mainWindow->startScan();
    ASSERT_TRUE(waitForScan());
    // Stopped so the timer does not fire during the rest of the test.
    mainWindow->locationTimer->stop();
    // Sorting by the first column orders the rows by name, putting A.MP4 at row 0 and C.MOV at row
    // 2.
    mainWindow->sortByColumn(0); // A.MP4, B.JPG, C.MOV
    ASSERT_EQ(mainWindow->catalogue().list().count(), 3);
    const int a = rowOf(u"A.MP4"_s);
    const int c = rowOf(u"C.MOV"_s);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(c, 2);

    QList<PlayState> states;
    QObject::connect(&videoWindow->player(), &Player::stateChanged, videoWindow,
                     [&](PlayState s) { states << s; });
    doubleClickRow(a);
    ASSERT_TRUE(videoWindow->isVisible());
    EXPECT_EQ(videoWindow->row(), a);
    EXPECT_EQ(videoWindow->windowTitle(), card + u"/A.MP4"_s);
    ASSERT_TRUE(waitUntil([&] { return states.contains(PlayState::Playing); }, 20000));

    // Next passes the photo over and selects the video's row in the list.
    states.clear();
    // Next skips the photo at row 1 and goes to C.MOV.
    videoWindow->nextButton->click();
    EXPECT_EQ(videoWindow->row(), c);
    EXPECT_EQ(mainWindow->mediaList->selectedRow(), c);
    ASSERT_TRUE(waitUntil([&] { return states.contains(PlayState::Playing); }, 20000));
    states.clear();
    // From the last video, Next wraps round to the first row.
    videoWindow->nextButton->click();
    EXPECT_EQ(mainWindow->mediaList->selectedRow(), a);
    ASSERT_TRUE(waitUntil([&] { return states.contains(PlayState::Playing); }, 20000));

    // The flight record is read with the place from the program's cache; the capture goes to
    // the folder in the settings dialog as it stands.
    ASSERT_TRUE(waitUntil([&] {
        return videoWindow->subtitleLoaders().current() &&
               videoWindow->subtitleLoaders().runningCount() == 0;
    }));
    // The cached text has three parts; the entry's location holds only its last, "科技园".
    EXPECT_EQ(videoWindow->subtitles().entry(u"00:00:01"_s).value_or(SubtitleEntry{}).location,
              u"科技园"_s);
    const QString captures = m_tmp.filePath(u"captures"_s);
    QDir().mkpath(captures);
    // Only the dialog's field is set, not accepted, so the capture folder is read from the field
    // as it stands.
    settingsDialog->captureFolder->setText(captures);
    videoWindow->togglePause();
    // Second 1 of the record is 16:06:41, which names the capture I-20160518160641.JPG.
    videoWindow->player().seek(1500000, SeekAccurate, true);
    QString written;
    QObject::connect(videoWindow, &VideoWindow::captureEnded, videoWindow,
                     [&](const QString &path) { written = path; });
    videoWindow->captureButton->click();
    ASSERT_TRUE(waitUntil([&] { return !written.isEmpty(); }, 20000));
    EXPECT_EQ(written, captures + u"/I-20160518160641.JPG"_s);

    // Closing the window stops the video.
    videoWindow->close();
    // Closing the window must leave the player with no file open.
    EXPECT_FALSE(videoWindow->player().isOpen());
}

} // namespace
