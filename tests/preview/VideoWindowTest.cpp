// The video window on the offscreen platform with real clips made by the ffmpeg CLI, real flight
// records, a real place cache file and a geocoding service on 127.0.0.1.
#include "tests/support/WindowFixture.h"
#include "VideoTestSupport.h"

#include "location/LocationCache.h"
#include "metadata/PhotoMeta.h"
#include "player/StreamAdapter.h"
#include "preview/FlightPathPanel.h"
#include "preview/TelemetryOverlay.h"
#include "preview/TrackBar.h"
#include "preview/VideoPanel.h"
#include "preview/VideoWindow.h"
#include "preview/WindowTimer.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/support/FifoRescue.h"
#include "tests/support/GeoTestServer.h"
#include "tests/support/TestUtil.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Longest wait, in ms, for an opened clip to report Playing or for a capture to end. It is far
// above the default wait because the clips are really decoded.
constexpr int kPlayTimeoutMs = 20000;
// One frame's length in µs at 25 fps. It is the tolerance for every seek and position check, and
// the exact amount one step must advance. For example, two steps from 1000000 must land at
// 1040000.
constexpr qint64 kFrameUs = 40000; // 25 fps

// The only place the local geocoding server knows, registered in SetUp for the cell at 113.9516,
// 22.5348. Flights elsewhere, such as 100.0, 40.0, get no place from the service.
const GeoPlace kNanshan{u"深圳市"_s, u"南山区"_s, u"科技园"_s};

// Each test gets a fresh temporary folder, a place cache opened in it, a local geocoding server,
// an empty catalogue, a stepped clock and a new VideoWindow. The window reaches the test only
// through hooks, and those hooks record what it asks of the list.
class VideoWindowTest : public ::testing::Test
{
protected:
    // The window's timers run on the stepped clock. As a result, hide delays pass only through
    // clock.advance and never through real time. A failed ASSERT here ends SetUp, and gtest then
    // skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(openLocationCache(m_dir.filePath(u"Cha.mdb"_s)).isOpen());
        // Any record hovering at these coordinates resolves to kNanshan through the server.
        server.addCell(113.9516, 22.5348, kNanshan);
        // The capture folder exists from the start. Tests that need a missing or empty folder
        // overwrite this string later.
        captureFolder = folder(u"captures"_s);
        window = std::make_unique<VideoWindow>();
        window->setCatalogue(&catalogue);
        // Every hook is a lambda over a fixture member, so a test changes the window's view by
        // assigning the member.
        VideoListHooks hooks;
        // Records each row the window asks the list to show, in order. The value -1 arrives when
        // the last video is deleted and the window closes.
        hooks.showRow = [this](int row) { shownRows << row; };
        // Read at each delete, so a test can refuse or allow removal between clicks.
        hooks.mayRemoveRows = [this] { return mayRemoveRows; };
        hooks.geocoderConfig = [this] { return server.config(); };
        // Read when a capture starts. Clearing or redirecting captureFolder therefore takes effect
        // on the next capture.
        hooks.captureFolder = [this] { return captureFolder; };
        window->setListHooks(std::move(hooks));
        window->setTimerClock(&clock);
        // Collects every state the player reports. Tests clear it before an action and then wait
        // for Playing or Stepped to appear.
        QObject::connect(&window->player(), &Player::stateChanged, window.get(),
                         [this](PlayState s) { states << s; });
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: the window and its player go first, then the place cache
        // is closed.
        window.reset();
        closeLocationCache();
    }

    QString folder(const QString &name) const
    {
        const QString path = m_dir.filePath(name);
        // mkpath also creates missing parents. The path is returned whether or not creation
        // succeeded.
        QDir().mkpath(path);
        return path;
    }
    // A copy of a test clip under name in the test's folder, with a flight record if given.
    QString video(const QString &name, const QString &clip, const QList<RecordSecond> &record = {})
    {
        const QString path = m_dir.filePath(name);
        // QFile::copy fails when the target exists, so the old copy is removed first. This lets a
        // test call video() twice with one name.
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(clip, path));
        if (!record.isEmpty()) {
            // The record sits beside the clip with the extension replaced by ".SRT". For example,
            // ".../A.mp4" gives ".../A.SRT".
            EXPECT_TRUE(writeFlightRecord(fileStemPath(path) + u".SRT"_s, record));
        }
        return path;
    }
    // Cuts at the last dot, so "dir/A.mp4" becomes "dir/A". With no dot, lastIndexOf gives -1, and
    // QString::left(-1) returns the whole path.
    static QString fileStemPath(const QString &path) { return path.left(path.lastIndexOf(u'.')); }
    QString photo(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        // A 16×16 green JPEG gives the catalogue a non-video row that Previous, Next and delete
        // must pass over.
        QImage img(16, 16, QImage::Format_RGB32);
        img.fill(Qt::green);
        EXPECT_TRUE(img.save(path, "JPG"));
        return path;
    }
    // Opens the row as the main window does and waits for its first picture.
    void play(int row)
    {
        // Cleared first, so the wait below sees only this open's Playing and not one left from an
        // earlier clip.
        states.clear();
        window->openRow(row);
        // The first open shows the window. Later opens keep the window as it is and only change
        // its clip.
        if (window->isHidden())
            window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // On timeout the failure names the clip that never reached Playing.
        ASSERT_TRUE(waitUntil([&] { return states.contains(PlayState::Playing); }, kPlayTimeoutMs))
            << window->videoFileName().toStdString();
    }
    // Waits until the flight record has been read.
    bool waitForRecord()
    {
        return waitUntil([&] {
            // Done means a loader exists for the current clip and none is still running. A loader
            // from an earlier open that is still reading therefore keeps the wait going. Returns
            // false when the wait times out.
            return window->subtitleLoaders().current() &&
                   window->subtitleLoaders().runningCount() == 0;
        });
    }
    // Paused, shows the frame at ptsUs.
    void showPausedAt(qint64 ptsUs)
    {
        // Pauses only when playing, so after this line the player is paused whatever its state
        // before.
        if (!window->player().isPaused())
            window->togglePause();
        window->player().seek(ptsUs, SeekAccurate, true);
        // Accepts any position within one frame of the target. For 1500000 that is 1460001 to
        // 1539999, which covers the frame that holds the target time.
        ASSERT_TRUE(waitUntil(
            [&] { return std::llabs(window->player().currentPTS() - ptsUs) < kFrameUs; }));
    }
    // Captures and waits for the end; the path written or empty.
    QString capture()
    {
        // A sentinel that no real result can equal. An empty string is a real result, sent when
        // nothing was saved, so it cannot serve to mean "no signal yet".
        QString written = u"(none)"_s;
        const auto c = QObject::connect(window.get(), &VideoWindow::captureEnded, window.get(),
                                        [&](const QString &path) { written = path; });
        window->captureButton->click();
        // The button stays disabled while a capture runs and must be enabled again once
        // captureEnded has fired.
        EXPECT_FALSE(window->captureButton->isEnabled());
        EXPECT_TRUE(waitUntil([&] { return written != u"(none)"_s; }, kPlayTimeoutMs));
        // The lambda captures the local written by reference. It must be disconnected before this
        // function returns, or a later capture would write through a dangling reference.
        QObject::disconnect(c);
        EXPECT_TRUE(window->captureButton->isEnabled());
        return written;
    }
    QStringList capturedFiles() const
    {
        // File names only, sorted by name, so two captures compare in a fixed order.
        return QDir(captureFolder).entryList(QDir::Files, QDir::Name);
    }

    // Holds the clips, photos, records, place cache and capture folder of one test. Everything is
    // deleted with the fixture.
    QTemporaryDir m_dir;
    GeoTestServer server;
    Catalogue catalogue;
    SteppedClock clock;
    std::unique_ptr<VideoWindow> window;
    QList<int> shownRows;
    QList<PlayState> states;
    // True by default, so deletes are allowed unless a test refuses them.
    bool mayRemoveRows = true;
    // Set in SetUp to an existing subfolder. Tests may clear it or point it at a missing folder.
    QString captureFolder;
};

// ---------------------------------------------------------------------------------------------
// Window

TEST_F(VideoWindowTest, CreatedAtTheCornerWithItsControls)
{
    // The window opens at the origin with half the screen's width and 55% of its height, both
    // truncated. On 1920×1080 that gives 960×594.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window->pos(), QPoint(0, 0));
    EXPECT_EQ(window->size(), QSize(int(screen.width() * 0.5), int(screen.height() * 0.55)));
    // Object names with their captions. Every button must refuse focus, so a key press such as
    // Space is not taken by a button.
    const struct
    {
        const char *name;
        const char *caption;
    } buttons[] = {{"SPback", "上个"},  {"zhankai", "下个"}, {"Button1", "删除"},
                   {"Button5", "暂停"}, {"Button4", "逐帧"}, {"Button6", "停止"},
                   {"Button7", "截图"}};
    for (const auto &b : buttons) {
        auto *button = window->findChild<QPushButton *>(QString::fromUtf8(b.name));
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->text(), QString::fromUtf8(b.caption));
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    }
    auto *check = window->findChild<QCheckBox *>(u"Zimuck"_s);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), u"字幕"_s);
    EXPECT_TRUE(check->isChecked());
    // The overlay hook starts enabled, matching the checked "字幕" box.
    EXPECT_TRUE(window->player().videoHookEnabled());
    EXPECT_EQ(window->timeLabel->text(), u"00:00:00/00:00:00"_s);
    // The bar's height of 62 is also the amount the panel shrinks when the bar appears in full
    // screen.
    EXPECT_EQ(window->controlBar->height(), 62);
    EXPECT_EQ(window->barHideTimer->interval(), 2000);
    EXPECT_EQ(window->messageHideTimer->interval(), 2500);
    // The bar's timer runs only in full screen, so a windowed start leaves it stopped.
    EXPECT_FALSE(window->barHideTimer->isEnabled());
    EXPECT_FALSE(window->captureMessage->isVisible());

    // "预览" shows until a picture is drawn.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The panel grabbed before any clip plays. The later grab must differ once the "预览" text is
    // replaced by a picture.
    const QImage before = window->panel->grab().toImage();
    EXPECT_TRUE(window->panel->picture().isNull());
    video(u"A.mp4"_s, testClip(kSmallMov));
    addMediaRow(catalogue, m_dir.filePath(u"A.mp4"_s));
    play(0);
    // The panel's picture is filled asynchronously after Playing, so the test waits for it and
    // does not check it at once.
    ASSERT_TRUE(waitUntil([&] { return !window->panel->picture().isNull(); }));
    EXPECT_NE(window->panel->grab().toImage(), before);
    // The title is the full path of the clip being played.
    EXPECT_EQ(window->windowTitle(), m_dir.filePath(u"A.mp4"_s));
}

// Rows 0, 2 and 4 are videos and rows 1 and 3 are photos. The mixed-case extensions show that
// C.MP4 counts as a video while p2.jpg does not. Next from row 4 wraps to 0, and Previous from 0
// wraps to 4.
TEST_F(VideoWindowTest, PreviousAndNextVisitOnlyVideosRoundTheList)
{
    const QString clip = testClip(kSmallMov);
    addMediaRow(catalogue, video(u"A.mp4"_s, clip));
    addMediaRow(catalogue, photo(u"p1.JPG"_s));
    addMediaRow(catalogue, video(u"B.mov"_s, clip));
    addMediaRow(catalogue, photo(u"p2.jpg"_s));
    addMediaRow(catalogue, video(u"C.MP4"_s, clip));
    play(0);
    const struct
    {
        QPushButton *button;
        int row;
    } steps[] = {{window->nextButton, 2},     {window->nextButton, 4},
                 {window->nextButton, 0},     {window->previousButton, 4},
                 {window->previousButton, 2}, {window->previousButton, 0}};
    // After each click the window's row, the row shown in the list and the file name all agree,
    // and the new clip reaches Playing.
    for (const auto &s : steps) {
        states.clear();
        s.button->click();
        EXPECT_EQ(window->row(), s.row);
        EXPECT_EQ(shownRows.back(), s.row);
        EXPECT_EQ(window->videoFileName(), catalogue.sourcePath(s.row));
        ASSERT_TRUE(waitUntil([&] { return states.contains(PlayState::Playing); }, kPlayTimeoutMs))
            << s.row;
    }
}

TEST_F(VideoWindowTest, NextOnTheOnlyVideoOpensItAgain)
{
    addMediaRow(catalogue, photo(u"p1.JPG"_s));
    addMediaRow(catalogue, video(u"A.mp4"_s, testClip(kSmallMov)));
    addMediaRow(catalogue, photo(u"p2.JPG"_s));
    // Row 1 is the only video, between two photos.
    play(1);
    states.clear();
    window->nextButton->click();
    EXPECT_EQ(window->row(), 1);
    // Across the open and the Next click, the list was asked to show exactly one row, row 1.
    EXPECT_EQ(shownRows, QList<int>{1});
    EXPECT_TRUE(waitUntil([&] { return states.contains(PlayState::Playing); }, kPlayTimeoutMs));
}

TEST_F(VideoWindowTest, MissingOrEmptyFileSaysFileErrorAndPlaysNothing)
{
    const QString missing = m_dir.filePath(u"gone.mp4"_s);
    const QString empty = m_dir.filePath(u"empty.mp4"_s);
    // Opening for writing creates a zero-byte file, and the temporary QFile closes it at the end
    // of the statement.
    QFile(empty).open(QIODevice::WriteOnly);
    addMediaRow(catalogue, missing);
    addMediaRow(catalogue, empty);
    window->show();
    // Each row gets its own box answerer. The message is "file error" followed by the full path,
    // and no frame is ever decoded or presented.
    for (int row : {0, 1}) {
        auto seen = answerBoxes({QMessageBox::Ok});
        window->openRow(row);
        ASSERT_TRUE(waitUntil([&] { return !seen->texts.isEmpty(); }));
        EXPECT_EQ(seen->texts.front(), u"file error"_s + catalogue.sourcePath(row));
        EXPECT_FALSE(states.contains(PlayState::Playing));
        EXPECT_TRUE(window->panel->picture().isNull());
        EXPECT_EQ(window->panel->presentCount(), 0);
    }
}

// The threshold is 10 MiB = 10485760 bytes. One byte below it, the clip is read into memory. At
// exactly that size it is streamed from the file.
TEST_F(VideoWindowTest, TenMebibytesAndMoreComeFromAFileStream)
{
    const QString small = Clips::instance().path(u"h264.mp4"_s);
    const struct
    {
        const char *name;
        qint64 size;
        FileStreamAdapter::Source source;
    } cases[] = {{"below.mp4", 10485759, FileStreamAdapter::Source::Memory},
                 {"exact.mp4", 10485760, FileStreamAdapter::Source::File}};
    for (const auto &c : cases) {
        const QString path = m_dir.filePath(QString::fromUtf8(c.name));
        // The small clip is padded to the exact size, so only the size differs between the two
        // rows.
        ASSERT_TRUE(writePaddedCopy(small, path, c.size));
        ASSERT_EQ(QFileInfo(path).size(), c.size);
        addMediaRow(catalogue, path);
    }
    for (int row : {0, 1}) {
        play(row);
        // The cases were added in row order, so the row also indexes the expected source.
        EXPECT_EQ(window->streamAdapter().lastSource(), cases[row].source) << cases[row].name;
    }
}

TEST_F(VideoWindowTest, HidingTheWindowStopsPlayback)
{
    addMediaRow(catalogue, video(u"A.mp4"_s, testClip(kSmallMov)));
    // Closing the window must close the player and clear the picture, and not just hide the
    // window.
    play(0);
    EXPECT_TRUE(window->player().isOpen());
    window->close();
    EXPECT_FALSE(window->player().isOpen());
    EXPECT_TRUE(window->panel->picture().isNull());
}

// A FIFO named like the clip's record once held the loader in open() for good, and with it the
// closing of the window and the end of the program.
TEST_F(VideoWindowTest, AFifoNamedLikeTheRecordHangsNeitherPlayingNorClosing)
{
    addMediaRow(catalogue, video(u"A.mp4"_s, testClip(kSmallMov)));
    const QString fifo = m_dir.filePath(u"A.SRT"_s);
    // Opening a FIFO for reading blocks until a writer opens it. A loader that opened A.SRT
    // naively would wait here with no end.
    ASSERT_TRUE(makeFifo(fifo));
    // The rescuer watches this FIFO. Its rescued() result is read below as evidence that the
    // record's loader waited on it.
    FifoRescuer rescuer({fifo});
    play(0);
    ASSERT_TRUE(waitForRecord());
    // The FIFO yields no entries, so the clip plays without subtitles.
    EXPECT_TRUE(window->subtitles().isEmpty());
    window->close();
    // The window is destroyed before the rescuer finishes, so any wait in closing would show up as
    // a rescue.
    window.reset();
    rescuer.finish();
    EXPECT_FALSE(rescuer.rescued()) << "the record's loader waited on the FIFO";
}

// A record far larger than any of its clip's length is read only so far, and the window says so
// beside the flight data's switch.
TEST_F(VideoWindowTest, AHugeRecordIsCutAtTheClipsLength)
{
    addMediaRow(catalogue,
                video(u"A.mp4"_s, testClip(kSmallMov), hoveringFlight(2, 113.9516, 22.5348)));
    play(0);
    ASSERT_TRUE(waitForRecord());
    EXPECT_EQ(window->subtitles().count(), 3);
    EXPECT_FALSE(window->subtitles().isCut());
    EXPECT_TRUE(window->subtitlesCheck->toolTip().isEmpty());

    QFile srt(m_dir.filePath(u"A.SRT"_s));
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    // 1048576 copies of "0\n" make 2 MiB, and eight writes make 16 MiB of one-character lines.
    const QByteArray lines = QByteArray("0\n").repeated(1024 * 1024);
    for (int k = 0; k < 8; ++k) // 16 MB of short lines
        ASSERT_EQ(srt.write(lines), lines.size());
    srt.close();
    // Reopening the same row reloads the rewritten record.
    play(0);
    ASSERT_TRUE(waitForRecord());
    EXPECT_TRUE(window->subtitles().isCut());
    // The tooltip is set after the load ends, so the test waits for it and does not check it at
    // once.
    EXPECT_TRUE(waitUntil([&] { return !window->subtitlesCheck->toolTip().isEmpty(); }));
}

// ---------------------------------------------------------------------------------------------
// Track bar and time texts

TEST_F(VideoWindowTest, ThumbAndTimeFollowPositionEvents)
{
    addMediaRow(catalogue, video(u"A.mp4"_s, Clips::instance().path(u"h264.mp4"_s)));
    window->resize(500, 400);
    play(0);
    // After the stop the player emits nothing, so only the positions emitted below move the bar
    // and the label.
    window->player().stop(true); // no more events of its own
    ASSERT_EQ(window->duration(), 2000000);
    const int max = window->trackBar->maximum();
    ASSERT_EQ(max, 500);
    // At open, the bar's maximum is its width in pixels, here 500.
    EXPECT_EQ(max, window->trackBar->width());
    const struct
    {
        qint64 pts;
        int thumb;
        const char *time;
    } cases[] = {
        {0, 0, "00:00:00/00:00:02"},
        {1000000, max / 2, "00:00:01/00:00:02"},
        {2000000, max, "00:00:02/00:00:02"},
        // Exactly half a step (2 ms of 2 s on 500 pixels): to the even neighbour.
        {2000, 0, "00:00:00/00:00:02"},
        {6000, 2, "00:00:00/00:00:02"},
        {10000, 2, "00:00:00/00:00:02"},
        {14000, 4, "00:00:00/00:00:02"},
        // No time: the text says so, the thumb stays.
        {kNoTime, 4, "N/A/00:00:02"},
        {-40000, 4, "00:00:00/00:00:02"},
    };
    // Positions are emitted as the player would send them, and each check reads the result at
    // once, so the window handles them synchronously.
    for (const auto &c : cases) {
        emit window->player().positionChanged(c.pts);
        EXPECT_EQ(window->trackBar->position(), c.thumb) << c.pts;
        EXPECT_EQ(window->timeLabel->text(), QString::fromUtf8(c.time)) << c.pts;
    }
}

TEST_F(VideoWindowTest, MissingDurationShowsNotAvailable)
{
    QSize screen(10, 10);
    // The third argument is an output. The window writes the panel's surface size into it,
    // replacing the 10×10 placeholder.
    emit window->player().fileOpened(kNoTime, QSize(320, 240), &screen);
    EXPECT_EQ(screen, window->panel->surfaceSize());
    EXPECT_EQ(window->timeLabel->text(), u"00:00:00/N/A"_s);
    emit window->player().positionChanged(1500000);
    EXPECT_EQ(window->timeLabel->text(), u"00:00:01/N/A"_s);
    // Without a duration the thumb cannot be placed, so it stays at 0 while the time still
    // advances.
    EXPECT_EQ(window->trackBar->position(), 0);
    // A click seeks nowhere.
    QTest::mouseClick(window->trackBar, Qt::LeftButton, {}, QPoint(20, 5));
    // lastSeekPts still being kNoTime shows that the click issued no seek at all.
    EXPECT_EQ(window->player().statistics().lastSeekPts, kNoTime);
}

TEST_F(VideoWindowTest, ClickSeeksByTheCurrentWidthHoverShowsTheTime)
{
    addMediaRow(catalogue, video(u"A.mp4"_s, Clips::instance().path(u"long_h264.mp4"_s)));
    play(0);
    // The clip is paused before the seeks below, which must leave it paused.
    window->togglePause();
    const qint64 duration = window->duration();
    ASSERT_NEAR(double(duration), 6000000.0, 1.0);
    TrackBar *bar = window->trackBar;
    const int maxAtOpen = bar->maximum();

    // Hovering: the time under the pointer; the hand cursor.
    QTest::mouseMove(bar, QPoint(0, 5));
    ASSERT_TRUE(waitUntil([&] { return window->hoverTime->isVisible(); }));
    EXPECT_EQ(window->hoverTime->text(), u"00:00:00"_s);
    // At the bar's left edge the hover label sits 24 px to the left of the pointer.
    EXPECT_EQ(window->hoverTime->x(), 0 - 24);
    EXPECT_EQ(bar->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(bar, QPoint(bar->width() - 1, 5));
    ASSERT_TRUE(waitUntil([&] { return window->hoverTime->text() != u"00:00:00"_s; }));
    // The hover time is the pointer's share of the width times the duration, truncated. Near the
    // right edge of a 6 s clip it must read at least 00:00:05.
    EXPECT_EQ(window->hoverTime->text(),
              formatPlayTime(qint64(double(bar->width() - 1) / bar->width() * duration)));
    EXPECT_EQ(window->hoverTime->text().left(7), u"00:00:0"_s);
    EXPECT_GE(window->hoverTime->text().right(1).toInt(), 5);

    // A click: the target by the bar's width; the picture lands there.
    const auto clickAt = [&](int x) {
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, 5));
        // Targets use the bar's current width. For example, x = 250 on a 500 px bar gives 6000000
        // × 250 / 500 = 3000000.
        const qint64 target = qint64(std::nearbyint(double(duration) * x / bar->width()));
        EXPECT_TRUE(waitUntil([&] {
            const qint64 landed = window->player().statistics().lastSeekPts;
            return landed != kNoTime && landed >= target - kFrameUs && landed <= target + kFrameUs;
        })) << x;
        return target;
    };
    clickAt(bar->width() / 2);
    EXPECT_TRUE(window->player().isPaused());

    // Resized: the thumb keeps the maximum of the open, clicks use the new width.
    window->resize(window->width() + 200, window->height());
    // Compares against maxAtOpen because at open the bar's width equalled its maximum.
    ASSERT_TRUE(waitUntil([&] { return bar->width() != maxAtOpen; }));
    EXPECT_EQ(bar->maximum(), maxAtOpen);
    const qint64 target = clickAt(bar->width() / 4);
    // A quarter of the new width is about 1.5 s, give or take one pixel's worth of time.
    EXPECT_NEAR(double(target), 1500000.0, double(duration) / bar->width() + 1);
    emit window->player().positionChanged(3000000);
    // The thumb still uses the maximum from open. 3 s of 6 s gives half of maxAtOpen, rounded.
    EXPECT_EQ(bar->position(), int(std::nearbyint(maxAtOpen / 2.0)));
}

// "航迹" shows the flight beside the picture, read from the record the loader has read: the
// current position follows playback, and a click on the path or the heights plays from there.
TEST_F(VideoWindowTest, TheFlightsPictureFollowsPlaybackAndAClickSeeks)
{
    EXPECT_EQ(window->flightCheck->text(), u"航迹"_s);
    EXPECT_FALSE(window->flightCheck->isChecked());
    EXPECT_TRUE(window->flightPanel->isHidden());
    // Five seconds flying north-east from home; the fifth starts as the four-second clip ends,
    // and the clip's last second still counts.
    QList<RecordSecond> record;
    // Second s sits 0.001·s° east and 0.0005·s° north of home, at 16:06:(40+s). For example,
    // second 3 is at longitude 113.953.
    for (int s = 0; s < 5; ++s)
        record.append({s, 113.95, 22.53, 113.95 + 0.001 * s, 22.53 + 0.0005 * s,
                       u"2016.05.18 16:06:%1"_s.arg(40 + s)});
    addMediaRow(catalogue, video(u"A.mp4"_s, testClip(kBlackClip), record));
    play(0);
    ASSERT_TRUE(waitForRecord());
    // The picture's width before the flight panel appears. Showing the panel must narrow the
    // picture, and hiding it must restore exactly this width.
    const int pictureWidth = window->panel->width();

    window->flightCheck->click();
    FlightPathPanel *flight = window->flightPanel;
    ASSERT_TRUE(flight->isVisible());
    EXPECT_TRUE(waitUntil([&] { return window->panel->width() < pictureWidth; }));
    ASSERT_TRUE(waitUntil([&] { return flight->path().points.size() == 5; }));
    EXPECT_TRUE(flight->path().hasHome);
    EXPECT_DOUBLE_EQ(flight->path().points[3].longitude, 113.953);
    // The east-west extent is the wider: the path spans the plan's width.
    EXPECT_NEAR(flight->planPoint(4).x() - flight->planPoint(0).x(), flight->planArea().width(),
                1.0);
    EXPECT_LT(flight->planPoint(4).y(), flight->planPoint(0).y()); // north is up

    // Playing: the current second follows the picture.
    ASSERT_TRUE(waitUntil([&] { return flight->currentSecond() >= 1; }, kPlayTimeoutMs));
    showPausedAt(2000000);
    EXPECT_TRUE(waitUntil([&] { return flight->currentSecond() == 2; }));
    showPausedAt(3000000);
    EXPECT_TRUE(waitUntil([&] { return flight->currentSecond() == 3; }));

    // A seek counts as landed when lastSeekPts is within one frame of the expected time.
    const auto landedNear = [&](qint64 us) {
        return waitUntil([&] {
            const qint64 landed = window->player().statistics().lastSeekPts;
            return landed != kNoTime && std::llabs(landed - us) <= kFrameUs;
        });
    };
    // A click on the point of second 1: the player goes there and the marker follows.
    QTest::mouseClick(flight, Qt::LeftButton, {}, flight->planPoint(1).toPoint());
    EXPECT_TRUE(landedNear(1000000));
    EXPECT_TRUE(waitUntil([&] { return flight->currentSecond() == 1; }));
    // A click on the heights at second 2.
    QTest::mouseClick(
        flight, Qt::LeftButton, {},
        QPoint(int(std::lround(flight->heightX(2))), flight->heightArea().center().y()));
    EXPECT_TRUE(landedNear(2000000));
    // Seeks from the flight panel keep the pause set by showPausedAt.
    EXPECT_TRUE(window->player().isPaused());

    // Hidden: the picture has the window's whole width again; the next video's flight replaces
    // this one when shown again.
    window->flightCheck->click();
    EXPECT_TRUE(flight->isHidden());
    EXPECT_TRUE(waitUntil([&] { return window->panel->width() == pictureWidth; }));
}

TEST_F(VideoWindowTest, SpacePausesAndResumesButtonsWork)
{
    addMediaRow(catalogue, video(u"A.mp4"_s, Clips::instance().path(u"long_h264.mp4"_s)));
    play(0);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The window needs to be active for the key to reach it. The pause button's caption stays "暂停"
    // when paused.
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_TRUE(window->player().isPaused());
    EXPECT_EQ(window->pauseButton->text(), u"暂停"_s);
    // Space reaches the window even where a control has the focus.
    window->subtitlesCheck->setFocus();
    // Space pressed on the focused checkbox resumes playback and leaves the box checked. The
    // window, not the checkbox, handles the key.
    QTest::keyClick(window->subtitlesCheck, Qt::Key_Space);
    EXPECT_FALSE(window->player().isPaused());
    EXPECT_TRUE(window->subtitlesCheck->isChecked());

    // Frame by frame: paused, one frame on.
    window->stepButton->click();
    // The first step pauses the player and shows one frame. Its state is Stepped, not Playing.
    ASSERT_TRUE(waitUntil([&] { return states.contains(PlayState::Stepped); }));
    EXPECT_TRUE(window->player().isPaused());
    const qint64 at = window->player().currentPTS();
    states.clear();
    window->stepButton->click();
    ASSERT_TRUE(waitUntil([&] { return states.contains(PlayState::Stepped); }));
    // A second step moves exactly one 25 fps frame, 40000 µs, from the first.
    EXPECT_EQ(window->player().currentPTS(), at + kFrameUs);
    // After a step, focus is on the panel, so the next Space goes to the window.
    EXPECT_TRUE(window->panel->hasFocus());

    // Stop: nothing plays, the caption is back.
    window->stopButton->click();
    // Stop closes the player and clears the picture, so the panel shows its placeholder again.
    EXPECT_FALSE(window->player().isOpen());
    EXPECT_TRUE(window->panel->picture().isNull());
}

// ---------------------------------------------------------------------------------------------
// Full screen

TEST_F(VideoWindowTest, FullScreenRoundTripRestoresTheBounds)
{
    addMediaRow(catalogue, video(u"A.mp4"_s, Clips::instance().path(u"long_h264.mp4"_s)));
    play(0);
    // A window geometry set and confirmed first, so the full-screen round trip has a known
    // rectangle to restore.
    const QRect bounds(30, 40, 500, 380);
    window->setGeometry(bounds);
    ASSERT_TRUE(waitUntil([&] { return window->geometry() == bounds; }));

    // A double-click on the picture toggles full screen. The window becomes frameless, stays on
    // top, covers its screen and starts the bar's hide timer.
    QTest::mouseDClick(window->panel, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(window->isFullScreenMode());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->geometry(), window->screen()->geometry());
    EXPECT_TRUE(window->isVisible());
    // Changing the window flags re-creates the native window, and the player must stay open
    // through it.
    EXPECT_TRUE(window->player().isOpen()); // the frame's change is no closing
    EXPECT_TRUE(window->barHideTimer->isEnabled());
    // The picture is fitted to the larger panel.
    ASSERT_TRUE(waitUntil([&] {
        const QImage p = window->panel->picture();
        return p.width() == window->panel->width() || p.height() == window->panel->height();
    }));

    // A second double-click clears both flags, restores the exact earlier bounds, stops the timer
    // and leaves the bar visible.
    QTest::mouseDClick(window->panel, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_FALSE(window->isFullScreenMode());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->geometry(), bounds);
    EXPECT_FALSE(window->barHideTimer->isEnabled());
    EXPECT_TRUE(window->controlBar->isVisible());
    EXPECT_TRUE(window->player().isOpen());
}

TEST_F(VideoWindowTest, FullScreenBarShowsInTheBottomBandAndHidesTwoSecondsAfterLeavingIt)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    VideoPanel *panel = window->panel;
    auto moveTo = [&](int y) { QTest::mouseMove(panel, QPoint(100, y)); };

    // Windowed: moves change nothing.
    moveTo(panel->height() - 5);
    EXPECT_TRUE(window->controlBar->isVisible());
    EXPECT_FALSE(window->barHideTimer->isEnabled());

    window->toggleFullScreen();
    ASSERT_TRUE(window->controlBar->isVisible());
    ASSERT_TRUE(window->barHideTimer->isEnabled());
    // The bar hides at exactly 2000 ms of clock time, not at 1999. The timer is off again after it
    // fires.
    clock.advance(1999);
    EXPECT_TRUE(window->controlBar->isVisible());
    clock.advance(1);
    EXPECT_FALSE(window->controlBar->isVisible());
    EXPECT_FALSE(window->barHideTimer->isEnabled());
    // The picture takes the whole window.
    ASSERT_TRUE(waitUntil([&] { return panel->height() == window->height(); }));

    // Into the bottom band: the bar shows; the timer waits for the pointer to leave the band.
    const int fullHeight = panel->height();
    // 100 px above the bottom is outside the band, so the bar stays hidden.
    moveTo(fullHeight - 100);
    EXPECT_FALSE(window->controlBar->isVisible());
    moveTo(fullHeight - 30);
    ASSERT_TRUE(window->controlBar->isVisible());
    // Showing the bar shrinks the panel by the bar's 62 px height. Positions below use the shorter
    // panel.
    ASSERT_TRUE(waitUntil([&] { return panel->height() == fullHeight - 62; }));
    // While the pointer is in the band the timer is stopped, so the bar stays up.
    EXPECT_FALSE(window->barHideTimer->isEnabled());
    moveTo(panel->height() - 5); // still within 10 px of the panel's bottom
    EXPECT_FALSE(window->barHideTimer->isEnabled());
    moveTo(panel->height() - 40);
    // Leaving the band, 40 px above the shorter panel's bottom, starts the timer.
    EXPECT_TRUE(window->barHideTimer->isEnabled());

    // Coming back does not restart it: the bar hides 2 s after the pointer first left.
    clock.advance(1500);
    moveTo(panel->height() - 5);
    moveTo(panel->height() - 40);
    clock.advance(499);
    EXPECT_TRUE(window->controlBar->isVisible());
    clock.advance(1);
    EXPECT_FALSE(window->controlBar->isVisible());

    // The pointer resting in the band keeps it hidden until it moves again.
    ASSERT_TRUE(waitUntil([&] { return panel->height() == fullHeight; }));
    // Ten seconds of clock time and processed events bring no bar without a new pointer move.
    clock.advance(10000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->controlBar->isVisible());
    // A fresh move into the band of the full-height panel shows the bar again.
    moveTo(fullHeight - 20);
    EXPECT_TRUE(window->controlBar->isVisible());

    // Leaving full screen stops the timer and shows the bar.
    window->toggleFullScreen();
    EXPECT_FALSE(window->barHideTimer->isEnabled());
    EXPECT_TRUE(window->controlBar->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Deleting

TEST_F(VideoWindowTest, DeleteRemovesTheVideoKeepsItsRecordAndShowsTheNextVideo)
{
    const QString clip = testClip(kSmallMov);
    // Only A has a flight record, A.SRT. The photo between the two videos must be skipped after A
    // is removed.
    const QString a = video(u"A.mp4"_s, clip, hoveringFlight(2, 113.9516, 22.5348));
    addMediaRow(catalogue, a);
    addMediaRow(catalogue, photo(u"p.JPG"_s));
    const QString b = video(u"B.mp4"_s, clip);
    addMediaRow(catalogue, b);
    play(0);

    // No: nothing happens.
    auto no = answerBoxes({QMessageBox::No});
    window->deleteButton->click();
    // Declining the one "确定删除?" question leaves the file and all three rows.
    EXPECT_EQ(no->texts, QStringList{u"确定删除?"_s});
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_EQ(catalogue.list().count(), 3);

    // Refused by the main window (an export runs): not even asked.
    mayRemoveRows = false;
    window->deleteButton->click();
    EXPECT_TRUE(QFile::exists(a));
    mayRemoveRows = true;

    // Yes: the video goes, its flight record stays; the photo that moved up is passed over.
    auto yes = answerBoxes({QMessageBox::Yes});
    states.clear();
    window->deleteButton->click();
    // The file and its catalogue entry are removed at once within the click, but A.SRT is kept.
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(m_dir.filePath(u"A.SRT"_s)));
    EXPECT_EQ(catalogue.list().count(), 2);
    EXPECT_EQ(catalogue.items().size(), 2u);
    EXPECT_EQ(catalogue.sourcePath(0), m_dir.filePath(u"p.JPG"_s));
    // After the removal B moves from row 2 to row 1. The window skips the photo now in row 0 and
    // plays B.
    EXPECT_EQ(window->row(), 1);
    EXPECT_EQ(window->videoFileName(), b);
    EXPECT_EQ(shownRows.back(), 1);
    EXPECT_TRUE(waitUntil([&] { return states.contains(PlayState::Playing); }, kPlayTimeoutMs));

    // The last video: the window closes.
    auto last = answerBoxes({QMessageBox::Yes});
    window->deleteButton->click();
    EXPECT_FALSE(QFile::exists(b));
    EXPECT_EQ(catalogue.list().count(), 1);
    // Deleting the only remaining video closes the window and the player, and tells the list to
    // show no row (-1).
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->player().isOpen());
    EXPECT_EQ(shownRows.back(), -1);
}

TEST_F(VideoWindowTest, DeleteAfterTheListWasSortedRemovesTheVideosOwnRow)
{
    const QString clip = testClip(kSmallMov);
    addMediaRow(catalogue, video(u"B.mp4"_s, clip));
    addMediaRow(catalogue, video(u"A.mp4"_s, clip));
    play(0);
    // sortRows(0, 1) orders the rows by name, so B.mp4 ends up in row 1.
    catalogue.list().sortRows(0, 1); // A.mp4 first now; the window still says row 0
    auto yes = answerBoxes({QMessageBox::Yes});
    // The deletion finds the row of the file being played, B, so A's row survives and A becomes
    // the window's video.
    window->deleteButton->click();
    EXPECT_FALSE(QFile::exists(m_dir.filePath(u"B.mp4"_s)));
    ASSERT_EQ(catalogue.list().count(), 1);
    EXPECT_EQ(catalogue.sourcePath(0), m_dir.filePath(u"A.mp4"_s));
    EXPECT_EQ(window->videoFileName(), m_dir.filePath(u"A.mp4"_s));
}

// ---------------------------------------------------------------------------------------------
// Overlay

TEST(TelemetryTextTest, TimeDistanceAndPlace)
{
    // The text is "TIME:", the recorded time unchanged, " D:", the distance with two decimals, "M
    // LOCATION:" and the place. For example, 1234.567f becomes 1234.57, and an unpadded time stays
    // unpadded.
    const struct
    {
        SubtitleEntry entry;
        const char *text;
    } cases[] = {
        {{u"X"_s, u"1"_s, u"2"_s, 12.5f, u"2016.05.18 16:06:40"_s},
         "TIME:2016.05.18 16:06:40 D:12.50M LOCATION:X"},
        {{u"未知"_s, u"1"_s, u"2"_s, 0.0f, u"2016.05.18 16:06:40"_s},
         "TIME:2016.05.18 16:06:40 D:0.00M LOCATION:未知"},
        {{u"科技园"_s, u"1"_s, u"2"_s, 1234.567f, u"2016.5.8 6:06:40"_s},
         "TIME:2016.5.8 6:06:40 D:1234.57M LOCATION:科技园"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(telemetryText(c.entry), QString::fromUtf8(c.text));
    // Centred, truncated toward zero; a text wider than the frame starts left of it.
    EXPECT_EQ(telemetryLeft(1280, 600), 340);
    EXPECT_EQ(telemetryLeft(1281, 600), 340);
    EXPECT_EQ(telemetryLeft(1280, 601), 339);
    EXPECT_EQ(telemetryLeft(320, 601), -140);
    const QFont font = telemetryFont();
    // A 44 px bold serif. Which of the two families is used depends on the fonts installed.
    EXPECT_EQ(font.pixelSize(), 44);
    EXPECT_TRUE(font.bold());
    EXPECT_TRUE(QStringList({u"Times New Roman"_s, u"Liberation Serif"_s})
                    .contains(QFontInfo(font).family()))
        << QFontInfo(font).family().toStdString();
}

class OverlayTest : public VideoWindowTest
{
protected:
    void SetUp() override
    {
        // The record hovers at 100.0, 40.0, where the server knows no place. The location is
        // therefore "未知" and the distance 0.00. The clip is black, so only the overlay's text is
        // bright.
        VideoWindowTest::SetUp();
        // Hovering over its take-off point (D:0.00M) where the service knows no place.
        QList<RecordSecond> record = hoveringFlight(4, 100.0, 40.0);
        addMediaRow(catalogue, video(u"A.mp4"_s, testClip(kBlackClip), record));
        play(0);
        ASSERT_TRUE(waitForRecord());
        // Four seconds of hovering give five entries, seconds 0 through 4.
        ASSERT_EQ(window->subtitles().count(), 5);
    }
    // The frame on screen and the entry of its second.
    QImage frameAt(qint64 pts, SubtitleEntry *entry)
    {
        showPausedAt(pts);
        // The entry's key is the formatted current time, so 1500000 looks up "00:00:01". Without
        // an entry, a default SubtitleEntry is returned.
        const QString key = formatPlayTime(window->player().currentPTS());
        *entry = window->subtitles().entry(key).value_or(SubtitleEntry{});
        // The frame at the video's own resolution, after the overlay hook, not the scaled picture
        // in the panel.
        return window->player().currentFrame();
    }
    // The top 80 px of the frame, where the overlay's text must lie.
    static QRect topBand(const QImage &frame) { return QRect(0, 0, frame.width(), 80); }
};

TEST_F(OverlayTest, TextAtTheTopOfEachFrameAtTheVideosResolution)
{
    SubtitleEntry entry;
    const QImage frame = frameAt(1500000, &entry);
    // The overlay is drawn on 1280×720 frames, whatever the panel's size.
    ASSERT_EQ(frame.size(), QSize(1280, 720));
    EXPECT_EQ(entry.location, u"未知"_s);
    EXPECT_EQ(entry.distance, 0.0f);
    const QString text = telemetryText(entry);
    EXPECT_EQ(text, u"TIME:2016.05.18 16:06:41 D:0.00M LOCATION:未知"_s);

    // Centred on the frame, its letters starting just below 10 px from the top; nothing below.
    const QRect box = brightBox(frame, topBand(frame));
    ASSERT_FALSE(box.isNull());
    EXPECT_GE(box.top(), kTelemetryTop);
    EXPECT_LE(box.top(), kTelemetryTop + 14);
    EXPECT_LE(box.bottom(), kTelemetryTop + 60);
    EXPECT_NEAR((box.left() + box.right()) / 2.0, 640.0, 3.0);
    EXPECT_TRUE(brightBox(frame, QRect(0, 80, 1280, 640)).isNull());
    // The picture on screen, scaled into the panel, carries it too.
    const QImage shown = window->panel->picture();
    // The scaled picture is checked at a brightness threshold of 100, over its top eighth.
    EXPECT_FALSE(brightBox(shown, QRect(0, 0, shown.width(), shown.height() / 8), 100).isNull());

    // Exactly the text of that entry in the overlay's font, its cell's top 10 px below the
    // frame's top, centred: the same frame without the overlay, with that text drawn on it in one
    // go, is the frame on screen, pixel for pixel (the place's Chinese included).
    window->subtitlesCheck->click();
    SubtitleEntry same;
    // The test seeks away and back because the player already sits at 1.5 s. Without that, the
    // wait would return at once on the frame that still carries the overlay.
    QImage expected = frameAt(2500000, &same);
    expected = frameAt(1500000, &same);
    EXPECT_TRUE(brightBox(expected, topBand(expected)).isNull());
    {
        QPainter p(&expected);
        const QFont font = telemetryFont();
        const QFontMetrics metrics(font);
        p.setFont(font);
        p.setPen(Qt::white);
        // The baseline is kTelemetryTop plus the ascent, so the text cell's top lies kTelemetryTop
        // below the frame's top. x is the same truncated centring as telemetryLeft.
        p.drawText(QPoint(int(std::trunc(1280 / 2.0 - metrics.horizontalAdvance(text) / 2.0)),
                          kTelemetryTop + metrics.ascent()),
                   text);
    }
    EXPECT_EQ(brightBox(expected, topBand(expected)), box);
    // Beyond the matching boxes, every pixel must be equal, including the glyphs of "未知".
    EXPECT_TRUE(frame == expected);
}

TEST_F(OverlayTest, SubtitlesCheckBoxSwitchesTheText)
{
    SubtitleEntry entry;
    QImage frame = frameAt(500000, &entry);
    EXPECT_FALSE(brightBox(frame, topBand(frame)).isNull());
    QImage shown = window->panel->picture();
    EXPECT_FALSE(brightBox(shown, QRect(0, 0, shown.width(), shown.height() / 8), 100).isNull());

    window->subtitlesCheck->click();
    EXPECT_FALSE(window->subtitlesCheck->isChecked());
    // The checkbox drives the player's video hook directly. Unchecked, the hook is off and new
    // frames carry no text.
    EXPECT_FALSE(window->player().videoHookEnabled());
    frame = frameAt(2000000, &entry);
    EXPECT_TRUE(brightBox(frame, topBand(frame)).isNull());

    window->subtitlesCheck->click();
    EXPECT_TRUE(window->player().videoHookEnabled());
    frame = frameAt(3000000, &entry);
    EXPECT_FALSE(brightBox(frame, topBand(frame)).isNull());

    // Past the record's last second: no entry, no text.
    QList<RecordSecond> shortRecord = hoveringFlight(1, 100.0, 40.0);
    // One second of record has entries only for seconds 0 and 1, so at 3 s there is nothing to
    // draw.
    ASSERT_TRUE(writeFlightRecord(m_dir.filePath(u"A.SRT"_s), shortRecord));
    play(0);
    ASSERT_TRUE(waitForRecord());
    frame = frameAt(3000000, &entry);
    EXPECT_TRUE(brightBox(frame, topBand(frame)).isNull());
}

// ---------------------------------------------------------------------------------------------
// Capture

struct ReadBack
{
    // The raw Exif strings and rationals as stored, so the degree, minute and second parts can be
    // compared exactly.
    std::string digitized;
    std::string latRef, lonRef;
    std::vector<std::pair<uint32_t, uint32_t>> lat, lon;
};

ReadBack readCaptureExif(const QString &path)
{
    ReadBack r;
    // Exiv2 throws when the file cannot be opened or parsed, and gtest reports that as a failure
    // of the test.
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    const Exiv2::ExifData &exif = image->exifData();
    auto text = [&](const char *key) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        // An absent tag reads as "(missing)", so a string comparison fails and shows which tag is
        // gone.
        return it == exif.end() ? std::string("(missing)") : it->toString();
    };
    auto rationals = [&](const char *key) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end())
            for (long i = 0; i < it->count(); ++i) {
                const Exiv2::Rational v = it->toRational(i);
                out.emplace_back(uint32_t(v.first), uint32_t(v.second));
            }
        return out;
    };
    r.digitized = text("Exif.Photo.DateTimeDigitized");
    r.latRef = text("Exif.GPSInfo.GPSLatitudeRef");
    r.lonRef = text("Exif.GPSInfo.GPSLongitudeRef");
    r.lat = rationals("Exif.GPSInfo.GPSLatitude");
    r.lon = rationals("Exif.GPSInfo.GPSLongitude");
    return r;
}

// exiftool's reading, where it is installed: "time|signed lat|signed lon".
QString exiftoolReading(const QString &path)
{
    // Without exiftool, the function returns an empty string and the callers skip this check.
    if (QStandardPaths::findExecutable(u"exiftool"_s).isEmpty())
        return {};
    QProcess p;
    // -n prints numbers, with signed decimal degrees for the composite GPS values, and -s3 prints
    // bare values, one per line.
    p.start(u"exiftool"_s, {u"-n"_s, u"-s3"_s, u"-EXIF:CreateDate"_s, u"-Composite:GPSLatitude"_s,
                            u"-Composite:GPSLongitude"_s, path});
    // A run that does not end within 30 s returns a marker that can never equal an expected
    // reading.
    if (!p.waitForFinished(30000))
        return u"(exiftool hung)"_s;
    // The three lines are joined with '|', for example "2016:05:18 16:06:41|22.5348|113.9516".
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().replace(u'\n', u'|');
}

class CaptureTest : public VideoWindowTest
{
protected:
    QString openWithRecord(double lon, double lat)
    {
        QList<RecordSecond> record = hoveringFlight(4, lon, lat);
        // Only second 1 has its home moved 0.001° east of the aircraft. In the other seconds the
        // flight hovers over its home.
        record[1].homeLon = lon + 0.001;
        const QString path = video(u"A.mp4"_s, testClip(kBlackClip), record);
        addMediaRow(catalogue, path);
        play(0);
        // EXPECT is used and not ASSERT, because gtest's ASSERT macros can only be used in
        // functions returning void.
        EXPECT_TRUE(waitForRecord());
        return path;
    }
};

TEST_F(CaptureTest, SavesTheFrameAsShownWithTimeAndPosition)
{
    openWithRecord(113.9516, 22.5348);
    // 1.5 s falls in second 1, recorded at 16:06:41. That time names the file I-20160518160641.JPG
    // in the capture folder.
    showPausedAt(1500000); // second 00:00:01, recorded at 16:06:41
    const QImage onScreen = window->player().currentFrame();
    const QString path = capture();
    const QString expectedPath = QDir(captureFolder).filePath(u"I-20160518160641.JPG"_s);
    ASSERT_EQ(path, expectedPath);
    EXPECT_EQ(capturedFiles(), QStringList{u"I-20160518160641.JPG"_s});

    // The message over the picture: the path and "保存成功!", centred, for 2.5 s.
    EXPECT_TRUE(window->captureMessage->isVisible());
    EXPECT_EQ(window->captureMessage->text(), QDir::toNativeSeparators(path) + u"保存成功!"_s);
    const QRect m = window->captureMessage->geometry();
    // The message is centred on the panel, with each offset truncated from half the panel's size
    // minus half its own.
    EXPECT_EQ(m.left(), int(std::trunc(window->panel->width() / 2.0 - m.width() / 2.0)));
    EXPECT_EQ(m.top(), int(std::trunc(window->panel->height() / 2.0 - m.height() / 2.0)));
    // It hides at exactly 2500 ms of clock time, and its timer is off afterwards.
    clock.advance(2499);
    EXPECT_TRUE(window->captureMessage->isVisible());
    clock.advance(1);
    EXPECT_FALSE(window->captureMessage->isVisible());
    EXPECT_FALSE(window->messageHideTimer->isEnabled());

    // The photo: the frame at the video's resolution with its text, and its Exif data.
    const QImage saved(path);
    ASSERT_EQ(saved.size(), QSize(1280, 720));
    const QRect box = brightBox(saved, QRect(0, 0, 1280, 80));
    const QRect shownBox = brightBox(onScreen, QRect(0, 0, 1280, 80));
    ASSERT_FALSE(shownBox.isNull());
    // JPEG's rounding may move an edge by a pixel or two.
    EXPECT_LE(std::abs(box.left() - shownBox.left()), 2);
    EXPECT_LE(std::abs(box.right() - shownBox.right()), 2);
    EXPECT_LE(std::abs(box.top() - shownBox.top()), 2);
    EXPECT_LE(std::abs(box.bottom() - shownBox.bottom()), 2);
    const ReadBack exif = readCaptureExif(path);
    // The record's "2016.05.18 16:06:41" is stored in Exif form, with colons in the date.
    EXPECT_EQ(exif.digitized, "2016:05:18 16:06:41");
    EXPECT_EQ(exif.latRef, "N");
    EXPECT_EQ(exif.lonRef, "E");
    using R = std::vector<std::pair<uint32_t, uint32_t>>;
    // 22.5348° is 22°, plus 0.5348 × 60 = 32.088′, which is 32′. Then 0.088 × 60 = 5.28″, stored
    // in hundredths as 528/100. Longitude: 0.9516 × 60 = 57.096′, and 0.096 × 60 = 5.76″, stored
    // as 576/100.
    EXPECT_EQ(exif.lat, (R{{22, 1}, {32, 1}, {528, 100}}));  // 22°32'05.28"
    EXPECT_EQ(exif.lon, (R{{113, 1}, {57, 1}, {576, 100}})); // 113°57'05.76"
    // The program's own reader must turn the stored parts back into the decimal degrees, date and
    // time.
    const PhotoMeta meta = readPhotoMeta(path);
    EXPECT_NEAR(meta.latitude, 22.5348, 1e-6);
    EXPECT_NEAR(meta.longitude, 113.9516, 1e-6);
    EXPECT_EQ(meta.digitizedDate, QDate(2016, 5, 18));
    EXPECT_EQ(meta.digitizedTime, QTime(16, 6, 41));
    const QString tool = exiftoolReading(path);
    if (!tool.isEmpty()) {
        EXPECT_EQ(tool, u"2016:05:18 16:06:41|22.5348|113.9516"_s);
    }
}

TEST_F(CaptureTest, SouthAndWestAreStoredWithTheirReferences)
{
    // Negative coordinates, south of the equator and west of Greenwich. The frame at 2.5 s falls
    // in second 2, recorded at 16:06:42.
    openWithRecord(-43.1729, -22.9068);
    showPausedAt(2500000);
    const QString path = capture();
    ASSERT_EQ(QFileInfo(path).fileName(), u"I-20160518160642.JPG"_s);
    const ReadBack exif = readCaptureExif(path);
    // The sign goes into the references, S and W, while the stored degrees, minutes and seconds
    // stay positive.
    EXPECT_EQ(exif.latRef, "S");
    EXPECT_EQ(exif.lonRef, "W");
    using R = std::vector<std::pair<uint32_t, uint32_t>>;
    // 0.9068 × 60 = 54.408′, which is 54′, and 0.408 × 60 = 24.48″. For longitude, 0.1729 × 60 =
    // 10.374′, which is 10′, and 0.374 × 60 = 22.44″.
    EXPECT_EQ(exif.lat, (R{{22, 1}, {54, 1}, {2448, 100}})); // 22°54'24.48"
    EXPECT_EQ(exif.lon, (R{{43, 1}, {10, 1}, {2244, 100}})); // 43°10'22.44"
    const PhotoMeta meta = readPhotoMeta(path);
    EXPECT_NEAR(meta.latitude, -22.9068, 1e-6);
    EXPECT_NEAR(meta.longitude, -43.1729, 1e-6);
    const QString tool = exiftoolReading(path);
    if (!tool.isEmpty()) {
        EXPECT_EQ(tool, u"2016:05:18 16:06:42|-22.9068|-43.1729"_s);
    }
}

TEST_F(CaptureTest, TwoCapturesOfOneSecondGiveTwoFilesAndOneMessageInterval)
{
    openWithRecord(113.9516, 22.5348);
    showPausedAt(500000);
    const QString first = capture();
    clock.advance(1500);
    const QString second = capture();
    EXPECT_EQ(QFileInfo(first).fileName(), u"I-20160518160640.JPG"_s);
    // A second capture of the same recorded second gets "_1" before the extension, so the first
    // file is not replaced.
    EXPECT_EQ(QFileInfo(second).fileName(), u"I-20160518160640_1.JPG"_s);
    EXPECT_EQ(capturedFiles().size(), 2);
    EXPECT_NE(QFileInfo(first).size(), 0);
    // The second message replaced the first; the timer was not restarted by it.
    EXPECT_EQ(window->captureMessage->text(), QDir::toNativeSeparators(second) + u"保存成功!"_s);
    clock.advance(999);
    EXPECT_TRUE(window->captureMessage->isVisible());
    clock.advance(1);
    EXPECT_FALSE(window->captureMessage->isVisible());
}

TEST_F(CaptureTest, WithTheOverlayOffTheFrameHasNoText)
{
    openWithRecord(113.9516, 22.5348);
    window->subtitlesCheck->click();
    // The test seeks away and back because a frame the player already holds would still carry the
    // overlay drawn before the switch.
    showPausedAt(2500000);
    showPausedAt(1500000);
    const QString path = capture();
    ASSERT_FALSE(path.isEmpty());
    const QImage saved(path);
    EXPECT_TRUE(brightBox(saved, QRect(0, 0, 1280, 80)).isNull());
    // With the overlay off, the frame carries no text, but the Exif time still comes from the
    // record.
    EXPECT_EQ(readCaptureExif(path).digitized, "2016:05:18 16:06:41");
}

TEST_F(CaptureTest, WithoutAnEntryNothingIsSavedOrSaid)
{
    // No flight record at all.
    addMediaRow(catalogue, video(u"A.mp4"_s, testClip(kBlackClip)));
    play(0);
    ASSERT_TRUE(waitForRecord());
    showPausedAt(1000000);
    // With no entry, capture() gets an empty path. No file is written and no message is shown.
    EXPECT_EQ(capture(), QString());
    EXPECT_TRUE(capturedFiles().isEmpty());
    EXPECT_FALSE(window->captureMessage->isVisible());

    // A record that ends before the second on screen.
    ASSERT_TRUE(writeFlightRecord(m_dir.filePath(u"A.SRT"_s), hoveringFlight(1, 1.0, 2.0)));
    play(0);
    ASSERT_TRUE(waitForRecord());
    // A one-second record gives entries for seconds 0 and 1 only, so second 3 has none.
    ASSERT_EQ(window->subtitles().count(), 2);
    showPausedAt(3000000);
    EXPECT_EQ(capture(), QString());
    EXPECT_TRUE(capturedFiles().isEmpty());
}

TEST_F(CaptureTest, NoFolderSavesNothingAndSaysWhy)
{
    openWithRecord(113.9516, 22.5348);
    showPausedAt(1500000);
    // Files in the root and the current folder are listed before, to show that a failed capture
    // writes nothing there either.
    const QStringList rootBefore = QDir(u"/"_s).entryList(QDir::Files);
    const QStringList cwdBefore = QDir::current().entryList(QDir::Files);

    // An empty folder setting brings one box whose text names the capture-folder setting.
    captureFolder.clear();
    auto seen = answerBoxes({QMessageBox::Ok});
    EXPECT_EQ(capture(), QString());
    ASSERT_EQ(seen->texts.size(), 1);
    EXPECT_TRUE(seen->texts[0].contains(u"截图文件存储路径"_s)) << seen->texts[0].toStdString();

    // A folder that does not exist brings one box naming that folder.
    captureFolder = m_dir.filePath(u"no such folder"_s);
    seen = answerBoxes({QMessageBox::Ok});
    EXPECT_EQ(capture(), QString());
    ASSERT_EQ(seen->texts.size(), 1);
    EXPECT_TRUE(seen->texts[0].contains(captureFolder)) << seen->texts[0].toStdString();

    EXPECT_EQ(QDir(u"/"_s).entryList(QDir::Files), rootBefore);
    EXPECT_EQ(QDir::current().entryList(QDir::Files), cwdBefore);
    EXPECT_FALSE(window->captureMessage->isVisible());
}

TEST(CaptureNamingTest, NumberedNamesNeverReplaceAFile)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(u"I-20160518160640.JPG"_s);
    QString error;
    // The base name is free, so the data goes there under that name.
    EXPECT_EQ(writeNewFile(base, "one", &error), base);
    // A dangling link counts as taken too.
    ASSERT_TRUE(QFile::link(dir.filePath(u"nowhere"_s), dir.filePath(u"I-20160518160640_1.JPG"_s)));
    EXPECT_EQ(writeNewFile(base, "two", &error), dir.filePath(u"I-20160518160640_2.JPG"_s));
    QFile one(base);
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.readAll(), "one");
    // Writing did not follow the dangling link, because its target was never created.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"nowhere"_s)));

    const struct
    {
        const char *time;
        QDateTime parsed;
    } times[] = {
        {"2016.05.18 16:06:40", QDateTime(QDate(2016, 5, 18), QTime(16, 6, 40), Qt::UTC)},
        {"2016.5.8 6:6:4", QDateTime(QDate(2016, 5, 8), QTime(6, 6, 4), Qt::UTC)},
        {" 2016.05.18 16:06:40 ", QDateTime(QDate(2016, 5, 18), QTime(16, 6, 40), Qt::UTC)},
        {"2016.13.18 16:06:40", {}},
        {"2016.05.18", {}},
        {"2016.05.18 16:06:40 北京时间", {}},
        {"", {}},
    };
    for (const auto &t : times)
        EXPECT_EQ(recordedDateTime(QString::fromUtf8(t.time)), t.parsed) << t.time;
}

} // namespace
