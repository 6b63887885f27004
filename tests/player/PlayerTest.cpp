// The player engine on real clips made by the ffmpeg CLI, played headless (offscreen, SDL's dummy
// sound driver), opened through the stream adapter as the video window does.
#include "PlayerTestSupport.h"
#include "tests/support/TestUtil.h"

#include "player/PlayerTesting.h"
#include "preview/FrameCapture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// One frame in microseconds: frame i shows at i * 40000, so the 2-second clips end at 49 * 40000 =
// 1960000 after 50 frames.
constexpr qint64 kFrameUs = 40000; // the clips' 25 fps
constexpr int kPlayTimeoutMs = 20000;

// gtest builds a new fixture for each test, so every test starts with an unopened player. SetUp
// attaches the event recorder before any open, so no early event is missed.
class PlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before its body runs, with the library's own error
        // text.
        ASSERT_TRUE(player.loadAVLib()) << player.lastErrMsg().toStdString();
        events.attach(player);
    }
    // Opens through the adapter and waits for the first picture.
    void openAndWaitForPicture(const QString &clip, bool paused)
    {
        // The paused flag is passed through, so a paused open still has to bring up the first
        // picture.
        ASSERT_TRUE(opener.open(player, Clips::instance().path(clip), &surface, paused));
        // Playing alone does not mean a picture is out. The second wait ends only when currentPTS
        // leaves kNoTime. Callers that reopen clear events.states first, or has(Playing) would
        // still be true from the previous file.
        ASSERT_TRUE(waitUntil([&] { return events.has(PlayState::Playing); }, kPlayTimeoutMs))
            << clip.toStdString();
        ASSERT_TRUE(waitUntil([&] { return player.currentPTS() != kNoTime; }, kPlayTimeoutMs));
    }
    // Returns the result rather than asserting, so a caller can restore state, such as an
    // environment variable, before it checks.
    bool waitForEnd(int timeoutMs = kPlayTimeoutMs)
    {
        return waitUntil([&] { return events.has(PlayState::Ended); }, timeoutMs);
    }

    Player player;
    PlayerEvents events;
    TestSurface surface;
    AdapterOpener opener;
};

// ---------------------------------------------------------------------------------------------

TEST_F(PlayerTest, LoadAVLibReportsWhatIsMissingAndNothingPlays)
{
    EXPECT_TRUE(player.avLibLoaded());
    EXPECT_TRUE(player.lastErrMsg().isEmpty());
    EXPECT_TRUE(Player::libraryVersions().contains(QLatin1String("libavcodec")));

    // Hides a decoder and a filter from the load. The hidden list is reset right after loadAVLib,
    // before any check can fail, so later tests see the full library.
    setHiddenAvComponentsForTesting({QStringLiteral("h264"), QStringLiteral("hue")});
    Player broken;
    PlayerEvents brokenEvents;
    brokenEvents.attach(broken);
    const bool loaded = broken.loadAVLib(QStringLiteral("LibAV"), true);
    setHiddenAvComponentsForTesting({});
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(broken.avLibLoaded());
    // The message names each missing component by kind and name, here both the decoder and the
    // filter.
    EXPECT_TRUE(broken.lastErrMsg().contains(QLatin1String("decoder h264")))
        << broken.lastErrMsg().toStdString();
    EXPECT_TRUE(broken.lastErrMsg().contains(QLatin1String("filter hue")));

    // Opening a player whose library failed returns false at once, and the LibraryMissing error
    // still arrives as an event, so the test waits for it.
    EXPECT_FALSE(
        opener.open(broken, Clips::instance().path(QStringLiteral("h264.mp4")), &surface, false));
    ASSERT_TRUE(waitUntil([&] { return !brokenEvents.errors.isEmpty(); }));
    EXPECT_EQ(brokenEvents.errors.front(), PlayerError::LibraryMissing);
    EXPECT_EQ(brokenEvents.errorMessages.front(), broken.lastErrMsg());
    EXPECT_FALSE(broken.isOpen());
    EXPECT_EQ(brokenEvents.opened, 0);
    // The surface belongs to the fixture and is shared with the broken player's open, and it never
    // receives a picture.
    EXPECT_EQ(surface.presents(), 0);
}

// Every container and codec the program meets: it opens with its duration and size, shows
// pictures fitted to the surface and plays to its end.
struct ClipCase
{
    const char *clip;
    // Whether the clip should drive an audio output, checked against statistics().audioOutput.
    bool sound;
};

class PlayerClipTest : public PlayerTest, public ::testing::WithParamInterface<ClipCase>
{
};

TEST_P(PlayerClipTest, OpensWithDurationAndSizeAndPlaysToTheEnd)
{
    const ClipCase c = GetParam();
    openAndWaitForPicture(QLatin1String(c.clip), false);
    EXPECT_EQ(events.opened, 1);
    // The duration is within 0.1 s of 2 s. It comes from the fileOpened event, not from playing.
    EXPECT_NEAR(double(events.durationUs), 2000000.0, 100000.0);
    EXPECT_EQ(events.frameSize, QSize(320, 240));
    EXPECT_EQ(player.statistics().audioOutput, c.sound);
    ASSERT_TRUE(waitForEnd());
    // The 320x240 frame is fitted into the test surface, and shows up at 160x120.
    EXPECT_EQ(surface.last().size(), QSize(160, 120));
    EXPECT_FALSE(surface.presentedOnMainThread());
    EXPECT_NEAR(double(player.currentPTS()), 1960000.0, double(kFrameUs));
    const PlayerStatistics stats = player.statistics();
    EXPECT_GE(stats.decodedFrames, 50);
    // Each of the 50 frames is either shown or dropped, never both or neither. Decoded frames may
    // exceed 50.
    EXPECT_EQ(stats.shownFrames + stats.droppedFrames, 50);
    EXPECT_TRUE(events.errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Clips, PlayerClipTest,
    ::testing::Values(ClipCase{"h264.mp4", false}, ClipCase{"h264_aac.mp4", true},
                      ClipCase{"mpeg4.mp4", false}, ClipCase{"h264.mov", false},
                      ClipCase{"mjpeg_pcm.mov", true}, ClipCase{"hevc.mp4", false},
                      ClipCase{"hevc10.mp4", false}, ClipCase{"hevc10_aac.mov", true}),
    [](const auto &info) {
        // Test names may not hold a dot, so "h264.mp4" becomes "h264_mp4".
        return QString::fromLatin1(info.param.clip)
            .replace(QLatin1Char('.'), QLatin1Char('_'))
            .toStdString();
    });

TEST_F(PlayerTest, PositionsComeInOrderFromStartToEnd)
{
    openAndWaitForPicture(QStringLiteral("h264.mp4"), false);
    ASSERT_TRUE(waitForEnd());
    // Reported positions are checked for order: they start at 0, never go back, and end on the
    // last frame, 1960000.
    ASSERT_GE(events.positions.size(), 5);
    EXPECT_EQ(events.positions.front(), 0);
    for (qsizetype i = 1; i < events.positions.size(); ++i)
        EXPECT_GE(events.positions[i], events.positions[i - 1]) << i;
    EXPECT_EQ(events.positions.back(), 1960000);
    // Ended is the last state and comes after the last position.
    EXPECT_EQ(events.states.back(), PlayState::Ended);
}

// A clip plays in its own time: never faster, and not much slower on an idle test machine.
struct ClockCase
{
    const char *clip;
    // The driver name is written into SDL_AUDIODRIVER before the open. The third case names a
    // driver that does not exist.
    const char *audioDriver; // nullptr: the test environment's (dummy)
    bool sound;
};

class PlayerClockTest : public PlayerTest, public ::testing::WithParamInterface<ClockCase>
{
};

TEST_P(PlayerClockTest, PlaysInRealTime)
{
    const ClockCase c = GetParam();
    // Saved so that it can be put back after the test, because the fixture reads the variable at
    // open time.
    const QByteArray driverBefore = qgetenv("SDL_AUDIODRIVER");
    if (c.audioDriver)
        qputenv("SDL_AUDIODRIVER", c.audioDriver);
    openAndWaitForPicture(QLatin1String(c.clip), false);
    QElapsedTimer wall;
    wall.start();
    // The result is kept so that the variable is restored before the ASSERT can return early.
    const bool ended = waitForEnd();
    const qint64 elapsedUs = wall.nsecsElapsed() / 1000;
    qputenv("SDL_AUDIODRIVER", driverBefore);
    ASSERT_TRUE(ended);
    EXPECT_EQ(player.statistics().audioOutput, c.sound);
    EXPECT_TRUE(events.errors.isEmpty()); // no device is no error
    const qint64 mediaUs = 1960000;       // first to last picture
    // The window runs from 1960000 - 80000 = 1880000 µs (no faster than real time, less two
    // frames) to 1960000 * 3 / 2 + 500000 = 3440000 µs.
    EXPECT_GE(elapsedUs, mediaUs - 2 * kFrameUs);
    EXPECT_LE(elapsedUs, mediaUs * 3 / 2 + 500000);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, PlayerClockTest,
    ::testing::Values(ClockCase{"h264.mp4", nullptr, false},    // system clock
                      ClockCase{"h264_aac.mp4", nullptr, true}, // audio clock, dummy device
                      ClockCase{"h264_aac.mp4", "nosuchdriver", false}), // no device: silent
    [](const auto &info) {
        // Three distinct names: sound means AudioClock, a named driver without sound means
        // NoSoundDevice, and the rest are SystemClock.
        return std::string(info.param.sound         ? "AudioClock"
                           : info.param.audioDriver ? "NoSoundDevice"
                                                    : "SystemClock");
    });

TEST_F(PlayerTest, PauseHoldsThePictureAndTheClock)
{
    // Interval 0 reports a position for every picture, so a paused player that moved at all would
    // show up in events.positions.
    player.setPositionInterval(0); // every picture
    openAndWaitForPicture(QStringLiteral("long_h264.mp4"), false);
    ASSERT_TRUE(waitUntil([&] { return player.currentPTS() >= 400000; }, kPlayTimeoutMs));
    player.togglePause();
    EXPECT_TRUE(player.isPaused());
    ASSERT_TRUE(waitUntil([&] { return events.has(PlayState::Paused); }));
    // A snapshot of the clock, the present count and the position count, all compared over the
    // next 600 ms.
    const qint64 held = player.currentPTS();
    const int presents = surface.presents();
    const qsizetype positions = events.positions.size();
    // Nothing moves while paused.
    EXPECT_FALSE(waitUntil(
        [&] {
            return player.currentPTS() != held || surface.presents() != presents ||
                   events.positions.size() != positions;
        },
        600));
    player.togglePause();
    ASSERT_TRUE(waitUntil([&] { return events.has(PlayState::Resumed); }));
    ASSERT_TRUE(waitUntil([&] { return events.positions.size() > positions; }));
    // Playing goes on from the held picture, not from where the time would have been.
    EXPECT_GT(events.positions[positions], held);
    EXPECT_LE(events.positions[positions], held + 5 * kFrameUs);
}

TEST_F(PlayerTest, StepShowsExactlyTheNextFrame)
{
    openAndWaitForPicture(QStringLiteral("h264.mp4"), true);
    // A paused open shows the first frame, at PTS 0.
    EXPECT_EQ(player.currentPTS(), 0);
    ASSERT_TRUE(waitUntil([&] { return events.has(PlayState::Paused); }));
    // Each step moves exactly one frame: 40000, 80000, 120000. There is one Stepped event per
    // step, so the count equals i.
    for (int i = 1; i <= 3; ++i) {
        player.stepToNextFrame();
        ASSERT_TRUE(waitUntil([&] { return player.currentPTS() == i * kFrameUs; }))
            << "step " << i << " shows " << player.currentPTS();
        ASSERT_TRUE(waitUntil([&] { return events.count(PlayState::Stepped) == i; }));
    }
    EXPECT_EQ(events.positions.back(), 3 * kFrameUs);
    EXPECT_TRUE(player.isPaused());
}

TEST_F(PlayerTest, StepWhilePlayingPausesThenSteps)
{
    openAndWaitForPicture(QStringLiteral("long_h264.mp4"), false);
    ASSERT_TRUE(waitUntil([&] { return player.currentPTS() >= 200000; }, kPlayTimeoutMs));
    // Stepping while playing pauses at once, before the step is carried out.
    player.stepToNextFrame();
    EXPECT_TRUE(player.isPaused());
    ASSERT_TRUE(waitUntil([&] { return events.has(PlayState::Stepped); }));
    EXPECT_TRUE(events.has(PlayState::Paused));
    const qint64 here = player.currentPTS();
    player.stepToNextFrame();
    // From wherever the pause landed, the next step is exactly one frame further on.
    ASSERT_TRUE(waitUntil([&] { return player.currentPTS() == here + kFrameUs; }))
        << player.currentPTS() << " after " << here;
}

// Seeks land on the frame at or just after the target, also between key frames (one a second).
struct SeekCase
{
    const char *clip;
    qint64 target;
    // SeekAccurate lands on the first frame at or after the target. SeekKeyFrame lands on a key
    // frame.
    int flags;
    qint64 expected;
};

class PlayerSeekTest : public PlayerTest, public ::testing::WithParamInterface<SeekCase>
{
};

TEST_P(PlayerSeekTest, LandsOnTheTarget)
{
    const SeekCase c = GetParam();
    openAndWaitForPicture(QLatin1String(c.clip), true);
    // A first seek elsewhere, so the checked one starts from another place.
    ASSERT_TRUE(player.seek(1200000, SeekAccurate, true));
    ASSERT_TRUE(player.seek(c.target, c.flags, true));
    EXPECT_EQ(player.currentPTS(), c.expected);
    EXPECT_EQ(player.statistics().lastSeekPts, c.expected);
    EXPECT_TRUE(player.isPaused());
    // The picture on screen is the one reported.
    ASSERT_TRUE(waitUntil(
        [&] { return !events.positions.isEmpty() && events.positions.back() == c.expected; }));
}

// 1530000 / 40000 = 38.25, so the landing is frame 39 at 1560000. 40001 rounds up to frame 2
// (80000). Targets past the last frame clamp to 1960000. A key-frame seek to 1530000 falls back to
// the key frame at 1000000.
INSTANTIATE_TEST_SUITE_P(
    Targets, PlayerSeekTest,
    ::testing::Values(SeekCase{"h264.mp4", 0, SeekAccurate, 0},
                      SeekCase{"h264.mp4", 520000, SeekAccurate, 520000},
                      SeekCase{"h264.mp4", 1530000, SeekAccurate, 1560000},
                      SeekCase{"h264.mp4", 1000000, SeekAccurate, 1000000},
                      SeekCase{"h264.mp4", 40001, SeekAccurate, 80000},
                      SeekCase{"h264.mp4", 1990000, SeekAccurate, 1960000}, // after the last
                      SeekCase{"h264.mp4", 9000000, SeekAccurate, 1960000}, // past the end
                      SeekCase{"h264.mp4", 1530000, SeekKeyFrame, 1000000},
                      SeekCase{"h264_aac.mp4", 1530000, SeekAccurate, 1560000},
                      SeekCase{"mpeg4.mp4", 730000, SeekAccurate, 760000},
                      SeekCase{"mjpeg_pcm.mov", 730000, SeekAccurate, 760000}));

TEST_F(PlayerTest, SeekWithoutWaitingWhilePlaying)
{
    openAndWaitForPicture(QStringLiteral("long_h264.mp4"), false);
    // Without waiting, the seek returns at once. lastSeekPts stays kNoTime until the landing,
    // which is polled for.
    EXPECT_TRUE(player.seek(4500000, SeekAccurate, false));
    ASSERT_TRUE(waitUntil([&] { return player.statistics().lastSeekPts != kNoTime; }));
    const qint64 landed = player.statistics().lastSeekPts;
    // 4500000 / 40000 = 112.5, so the landing is 4520000, inside [4500000, 4540000). The clip ends
    // at 5960000.
    EXPECT_GE(landed, 4500000);
    EXPECT_LT(landed, 4500000 + kFrameUs);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(events.positions.back(), 5960000);
}

TEST_F(PlayerTest, SeekAfterTheEndPlaysAgain)
{
    openAndWaitForPicture(QStringLiteral("small_h264.mp4"), false);
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(player.seek(200000, SeekAccurate, true));
    EXPECT_EQ(player.statistics().lastSeekPts, 200000);
    // A seek after Ended plays on from the target, and a second Ended follows.
    ASSERT_TRUE(waitUntil([&] { return events.count(PlayState::Ended) == 2; }, kPlayTimeoutMs));
}

TEST_F(PlayerTest, StopJoinsEveryThread)
{
    // One file played before the count, so that what the process starts once (fonts, ...) is in.
    openAndWaitForPicture(QStringLiteral("small_h264.mp4"), false);
    // Stopping with wait joins the threads before returning, so the count taken next is the
    // baseline.
    player.stop(true);
    const int before = threadCount();

    openAndWaitForPicture(QStringLiteral("h264_aac.mp4"), false);
    // The second file adds at least four threads of the player's own.
    EXPECT_GE(threadCount(), before + 4); // demux, video, audio, present (+ codec and SDL's)
    player.stop(true);
    // After a waiting stop, every thread added for the second file is gone.
    EXPECT_EQ(threadCount(), before);
    EXPECT_FALSE(player.isOpen());
    EXPECT_EQ(player.currentPTS(), kNoTime);
    EXPECT_TRUE(player.currentFrame().isNull());
    // The stop clears the surface at least once.
    EXPECT_GE(surface.clears(), 1);
    ASSERT_TRUE(waitUntil([&] { return events.has(PlayState::Stopped); }));

    // Without waiting: the threads end by themselves and are joined soon after.
    events.states.clear();
    openAndWaitForPicture(QStringLiteral("h264.mp4"), false);
    player.stop(false);
    EXPECT_FALSE(player.isOpen());
    // stop(false) returns with isOpen already false, and the threads reach the baseline later.
    EXPECT_TRUE(waitUntil([&] { return threadCount() == before; }));
}

TEST_F(PlayerTest, EventsOfAStoppedFileAreNotDelivered)
{
    // Every picture posts a position, so some are likely still queued at the moment of the stop.
    player.setPositionInterval(0);
    openAndWaitForPicture(QStringLiteral("h264.mp4"), false);
    player.stop(true);
    const qsizetype positions = events.positions.size();
    const PlayState last = events.states.back();
    // Whatever the threads had posted before the stop stays undelivered.
    EXPECT_FALSE(waitUntil([&] { return events.positions.size() != positions; }, 300));
    ASSERT_TRUE(waitUntil([&] { return events.states.back() == PlayState::Stopped; }));
    // The state before the stop was not Stopped, so the Stopped seen above was delivered after the
    // stop.
    EXPECT_NE(last, PlayState::Stopped);
}

TEST_F(PlayerTest, OpeningAnotherFileReplacesTheOneThatPlays)
{
    openAndWaitForPicture(QStringLiteral("h264_aac.mp4"), false);
    // The thread count while the larger file plays is the bound for afterwards.
    const int threadsPlaying = threadCount();
    events.states.clear();
    events.positions.clear();
    ASSERT_TRUE(opener.open(player, Clips::instance().path(QStringLiteral("small_h264.mp4")),
                            &surface, false));
    // The opened count covers both files, so 2 means the second file has opened.
    ASSERT_TRUE(waitUntil([&] { return events.opened == 2; }));
    EXPECT_EQ(events.frameSize, QSize(256, 144));
    EXPECT_NEAR(double(events.durationUs), 1000000.0, 100000.0);
    ASSERT_TRUE(waitForEnd());
    // Only the new file's events: from its start to its end.
    EXPECT_EQ(events.states.front(), PlayState::Playing);
    EXPECT_EQ(events.positions.front(), 0);
    // The small clip lasts 1 s: its last frame is 24 * 40000 = 960000.
    EXPECT_EQ(events.positions.back(), 960000);
    EXPECT_EQ(player.currentFrame().size(), QSize(256, 144));
    EXPECT_LE(threadCount(), threadsPlaying); // the first file's threads are gone
}

// The adapter's rule at its boundary: exactly 10 MiB from a file stream, one byte less from
// memory; both play.
TEST_F(PlayerTest, TenMebibyteBoundary)
{
    const QString clip = Clips::instance().path(QStringLiteral("h264.mp4"));
    struct Case
    {
        qint64 size;
        FileStreamAdapter::Source source;
    };
    // 10485760 is exactly 10 * 1024 * 1024. A copy of that size is read as a file stream, and one
    // byte less is read from memory.
    for (const Case c : {Case{10485760, FileStreamAdapter::Source::File},
                         Case{10485759, FileStreamAdapter::Source::Memory}}) {
        const QString padded =
            Clips::instance().dir() + QStringLiteral("/padded_%1.mp4").arg(c.size);
        // The copy of the clip is padded to the exact size, and that size is checked before the
        // open.
        ASSERT_TRUE(writePaddedCopy(clip, padded, c.size));
        ASSERT_EQ(QFileInfo(padded).size(), c.size);
        // A fresh recorder for each pass, so has(Playing) and frameSize reflect only this pass's
        // file.
        events = PlayerEvents();
        events.attach(player);
        ASSERT_TRUE(opener.open(player, padded, &surface, false));
        ASSERT_TRUE(waitUntil([&] { return events.has(PlayState::Playing); }, kPlayTimeoutMs))
            << c.size;
        EXPECT_EQ(opener.adapter().lastSource(), c.source) << c.size;
        EXPECT_EQ(events.frameSize, QSize(320, 240));
        player.stop(true);
        // Drops every connection from the player's signals that has the player itself as receiver,
        // before the next pass attaches again.
        QObject::disconnect(&player, nullptr, &player, nullptr);
    }
}

// Files that cannot be played: an error event, nothing shown, no hang.
struct BadFileCase
{
    const char *name;
    PlayerError error;
};

class PlayerBadFileTest : public PlayerTest, public ::testing::WithParamInterface<BadFileCase>
{
};

TEST_P(PlayerBadFileTest, ReportsAnErrorAndPlaysNothing)
{
    const BadFileCase c = GetParam();
    const QString path = Clips::instance().dir() + QLatin1Char('/') + QLatin1String(c.name);
    const QString name = QLatin1String(c.name);
    QByteArray bytes;
    if (name == u"garbage.mp4") {
        // A fixed seed gives the same 200000 bytes on each run. fillRange counts in quint32 words,
        // so it fills 200000 / 4 = 50000 of them.
        QRandomGenerator random(7);
        bytes.resize(200000);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    } else if (name == u"truncated.mp4") {
        // The index sits at the end of this clip: its first half has none.
        QFile whole(Clips::instance().path(QStringLiteral("h264.mp4")));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        bytes = whole.readAll();
        // Keeping the first half drops the index at the end.
        bytes.truncate(bytes.size() / 2);
    } else if (name == u"damaged_pictures.mp4") {
        // A sound container whose pictures are noise: it opens, but nothing decodes.
        QFile whole(Clips::instance().path(QStringLiteral("h264.mp4")));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        bytes = whole.readAll();
        // The first "mdat" and the last "moov" bound the area overwritten below. Both must be
        // found and in that order.
        const qsizetype mdat = bytes.indexOf("mdat");
        const qsizetype moov = bytes.lastIndexOf("moov");
        ASSERT_GT(mdat, 0);
        ASSERT_GT(moov, mdat);
        QRandomGenerator random(11);
        // Starts right after the mdat tag and stops four bytes short of the moov tag, so only the
        // bytes between them become noise.
        for (qsizetype i = mdat + 4; i < moov - 4; ++i)
            bytes[i] = char(random.bounded(256));
    }
    // The missing case writes no file. The empty case writes a file of zero bytes.
    if (name != u"missing.mp4") {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Opening a bad file still returns true. The failure arrives only as an error event.
    ASSERT_TRUE(opener.open(player, path, &surface, false));
    ASSERT_TRUE(waitUntil([&] { return !events.errors.isEmpty(); }, kPlayTimeoutMs));
    EXPECT_EQ(events.errors.front(), c.error);
    if (c.error == PlayerError::SourceFailed) {
        // The message is "file error" with the path appended directly, with no separator.
        EXPECT_EQ(events.errorMessages.front(), QStringLiteral("file error") + path);
    }
    EXPECT_FALSE(events.has(PlayState::Playing));
    EXPECT_EQ(surface.presents(), 0);
    EXPECT_TRUE(player.currentFrame().isNull());
    // The failed file's threads end by themselves.
    EXPECT_TRUE(waitUntil([&] { return !player.isOpen(); }));
    // And the player plays the next file.
    openAndWaitForPicture(QStringLiteral("small_h264.mp4"), false);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerBadFileTest,
                         ::testing::Values(BadFileCase{"empty.mp4", PlayerError::SourceFailed},
                                           BadFileCase{"missing.mp4", PlayerError::SourceFailed},
                                           BadFileCase{"garbage.mp4", PlayerError::NotPlayable},
                                           BadFileCase{"truncated.mp4", PlayerError::NotPlayable},
                                           BadFileCase{"damaged_pictures.mp4",
                                                       PlayerError::NotPlayable}),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             // The name is cut at the first dot, so "damaged_pictures.mp4" becomes
                             // "damaged_pictures".
                             return name.substr(0, name.find('.'));
                         });

TEST_F(PlayerTest, UnknownStreamIdFails)
{
    // No stream is registered under this id, yet tryOpen returns true, and the failure comes as a
    // SourceFailed event.
    ASSERT_TRUE(player.tryOpen(StreamRegistry::address(987654, kPrivateData), &surface, false));
    ASSERT_TRUE(waitUntil([&] { return !events.errors.isEmpty(); }));
    EXPECT_EQ(events.errors.front(), PlayerError::SourceFailed);
}

// The hook draws at the video's resolution; what it draws is on the picture shown (scaled) and
// on currentFrame() (full size), unless it says update = false.
enum class HookMode
{
    Painter,
    Pixels,
    NoUpdate,
};

class PlayerHookTest : public PlayerTest, public ::testing::WithParamInterface<HookMode>
{
};

// Both bounds are inclusive, through bottom() and right(). A channel counts as white from 235 up,
// which leaves room for decoding and scaling.
bool allWhite(const QImage &image, const QRect &rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) < 235 || qGreen(p) < 235 || qBlue(p) < 235)
                return false;
        }
    return true;
}

TEST_P(PlayerHookTest, TheHooksChangeIsShownAndCaptured)
{
    const HookMode mode = GetParam();
    const QRect rect(40, 60, 100, 50); // in the 320x240 frame
    // The hook runs on a player thread, so the counters it writes are atomics read here after the
    // open.
    std::atomic<int> calls{0};
    std::atomic<bool> onMainThread{false};
    std::atomic<bool> wrongSize{false};
    QThread *mainThread = QThread::currentThread();
    player.setVideoHook([&](VideoHookFrame &frame, qint64, bool &update) {
        ++calls;
        // The flag latches: once it is true, a later call can never clear it.
        onMainThread = onMainThread || QThread::currentThread() == mainThread;
        wrongSize = wrongSize || frame.size() != QSize(320, 240);
        if (mode == HookMode::Pixels) {
            QImage &image = frame.image();
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    image.setPixel(x, y, qRgb(255, 255, 255));
        } else {
            frame.painter().fillRect(rect, Qt::white);
        }
        update = mode != HookMode::NoUpdate;
    });
    openAndWaitForPicture(QStringLiteral("h264.mp4"), true);
    EXPECT_GE(calls, 1);
    EXPECT_FALSE(onMainThread);
    EXPECT_FALSE(wrongSize);

    const QImage captured = player.currentFrame();
    ASSERT_EQ(captured.size(), QSize(320, 240));
    const QImage shown = surface.last();
    ASSERT_EQ(shown.size(), QSize(160, 120));
    // The rectangle is halved for the 160x120 picture and shrunk by one pixel on each side to stay
    // off blended edges: (21, 31, 48, 23).
    const QRect shownRect(rect.x() / 2 + 1, rect.y() / 2 + 1, rect.width() / 2 - 2,
                          rect.height() / 2 - 2);
    const bool drawn = mode != HookMode::NoUpdate;
    EXPECT_EQ(allWhite(captured, rect), drawn);
    EXPECT_EQ(allWhite(shown, shownRect), drawn);
    // Exactly where it was drawn: the pixels around the rectangle are the video's.
    EXPECT_FALSE(allWhite(captured, rect.adjusted(-1, -1, 1, 1)));

    // Switched off, the pictures decoded from then on come without it. Up to four were made
    // ahead while it was on (three ready, one waiting for room).
    player.setVideoHookEnabled(false);
    // Six steps reach frame 6 at 240000, past the up to four pictures made while the hook was
    // still on.
    const int callsBefore = calls;
    for (int i = 1; i <= 6; ++i) {
        player.stepToNextFrame();
        ASSERT_TRUE(waitUntil([&] { return player.currentPTS() == i * kFrameUs; }));
    }
    EXPECT_FALSE(allWhite(player.currentFrame(), rect));
    // Not one hook call after it was switched off.
    EXPECT_EQ(calls, callsBefore);
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayerHookTest,
                         ::testing::Values(HookMode::Painter, HookMode::Pixels, HookMode::NoUpdate),
                         [](const auto &info) {
                             switch (info.param) {
                             case HookMode::Painter:
                                 return "Painter";
                             case HookMode::Pixels:
                                 return "Pixels";
                             case HookMode::NoUpdate:
                                 return "NoUpdate";
                             }
                             // Reached only for a value outside the three modes, so that every
                             // path returns a name.
                             return "";
                         });

TEST_F(PlayerTest, HookTextSitsWhereItWasDrawnAtFullSize)
{
    // The overlay's own use: a line of white text 10 px from the top, centred.
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(20);
    font.setBold(true);
    const QString text = QStringLiteral("TIME:2016.05.18 16:06:40 D:12.50M");
    player.setVideoHook([&](VideoHookFrame &frame, qint64, bool &) {
        QPainter &p = frame.painter();
        p.setFont(font);
        p.setPen(Qt::white);
        // Centred from the hook frame's own width, at x = width / 2 - advance / 2. The baseline at
        // 10 + ascent puts the top of the text 10 px down.
        const int x = frame.size().width() / 2 - p.fontMetrics().horizontalAdvance(text) / 2;
        p.drawText(x, 10 + p.fontMetrics().ascent(), text);
    });
    openAndWaitForPicture(QStringLiteral("h264.mp4"), true);
    const QImage captured = player.currentFrame();
    ASSERT_EQ(captured.size(), QSize(320, 240));

    // The same drawing straight onto the same frame without the hook.
    QImage expected = [&] {
        Player plain;
        plain.loadAVLib();
        TestSurface s;
        AdapterOpener o;
        o.open(plain, Clips::instance().path(QStringLiteral("h264.mp4")), &s, true);
        waitUntil([&] { return plain.currentPTS() != kNoTime; }, kPlayTimeoutMs);
        return plain.currentFrame();
    }();
    ASSERT_EQ(expected.size(), QSize(320, 240));
    {
        QPainter p(&expected);
        p.setFont(font);
        p.setPen(Qt::white);
        // 160 is half of the 320-pixel frame, so the text lands at the same x as in the hook.
        const int x = 160 - p.fontMetrics().horizontalAdvance(text) / 2;
        p.drawText(x, 10 + p.fontMetrics().ascent(), text);
    }
    // The two images must match pixel for pixel, so the hook's text is not scaled or shifted in
    // the captured frame.
    EXPECT_EQ(captured, expected);
}

// A 10-bit frame saved by the capture is an 8-bit JPEG of the right colours, not of wrongly
// read samples (green or noise), at the video's size.
TEST_F(PlayerTest, CaptureOfATenBitFrameIsARightJpeg)
{
    openAndWaitForPicture(QStringLiteral("hevc10_halves.mov"), true);
    SubtitleMap map;
    const std::atomic<bool> goOn{true};
    SubtitleEntry entry;
    entry.time = QStringLiteral("2023.05.13 14:47:06");
    entry.longitude = QStringLiteral("120.1503");
    entry.latitude = QStringLiteral("30.2605");
    // Stores a subtitle entry under the current play time, giving the capture a time and position
    // for this frame.
    map.store(formatPlayTime(player.currentPTS()), QStringLiteral("00:00:01"), entry, goOn);
    QTemporaryDir folder;
    const CaptureResult r = captureFrame(player, map, folder.path());
    ASSERT_EQ(r.outcome, CaptureResult::Saved) << r.message.toStdString();
    QImageReader reader(r.path);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    const QImage photo = reader.read();
    ASSERT_EQ(photo.size(), QSize(320, 240));
    EXPECT_EQ(photo.depth(), 32); // 8 bits a channel
    // Each channel may be off by at most 12, which allows for JPEG loss.
    const auto near = [](QRgb p, int r, int g, int b) {
        return std::abs(qRed(p) - r) <= 12 && std::abs(qGreen(p) - g) <= 12 &&
               std::abs(qBlue(p) - b) <= 12;
    };
    // The grid samples y = 20, 70, 120, 170, 220 and x = 10, 45, 80, 115 in the left half. The
    // right half is sampled at x + 160.
    for (int y = 20; y < 240; y += 50) {
        for (int x = 10; x < 150; x += 35) {
            EXPECT_TRUE(near(photo.pixel(x, y), 0xD0, 0x20, 0x20))
                << x << "," << y << " " << std::hex << photo.pixel(x, y);
            EXPECT_TRUE(near(photo.pixel(x + 160, y), 0x20, 0xA0, 0xE0))
                << x + 160 << "," << y << " " << std::hex << photo.pixel(x + 160, y);
        }
    }
    // The picture shown is the same colours, scaled.
    const QImage shown = surface.last();
    ASSERT_EQ(shown.size(), QSize(160, 120));
    EXPECT_TRUE(near(shown.pixel(40, 60), 0xD0, 0x20, 0x20)) << std::hex << shown.pixel(40, 60);
    EXPECT_TRUE(near(shown.pixel(120, 60), 0x20, 0xA0, 0xE0)) << std::hex << shown.pixel(120, 60);
}

TEST_F(PlayerTest, FilterTextIsApplied)
{
    openAndWaitForPicture(QStringLiteral("h264.mp4"), true);
    const QImage plain = player.currentFrame();
    // Samples every third pixel. Gray means the channels differ by no more than 3.
    auto isGray = [](const QImage &image) {
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) {
                const QRgb p = image.pixel(x, y);
                if (std::abs(qRed(p) - qGreen(p)) > 3 || std::abs(qGreen(p) - qBlue(p)) > 3)
                    return false;
            }
        return true;
    };
    ASSERT_FALSE(isGray(plain));

    player.setVideoFilters(QStringLiteral("hue=b=0.00:s=1.00:H=0.00")); // the window's, neutral
    // A filter change is seen only on frames decoded later, so a waiting seek to 0 decodes the
    // first frame again.
    ASSERT_TRUE(player.seek(0, SeekAccurate, true));
    // The window's neutral hue setting must leave the frame pixel for pixel the same.
    EXPECT_EQ(player.currentFrame(), plain);

    player.setVideoFilters(QStringLiteral("hue=s=0"));
    ASSERT_TRUE(player.seek(0, SeekAccurate, true));
    EXPECT_TRUE(isGray(player.currentFrame()));

    // A text FFmpeg rejects is ignored.
    player.setVideoFilters(QStringLiteral("nosuchfilter=1"));
    ASSERT_TRUE(player.seek(0, SeekAccurate, true));
    EXPECT_EQ(player.currentFrame(), plain);
}

TEST_F(PlayerTest, UpdateScreenPositionFitsThePictureAgainWhilePaused)
{
    openAndWaitForPicture(QStringLiteral("h264.mp4"), true);
    ASSERT_TRUE(waitUntil([&] { return surface.last().size() == QSize(160, 120); }));
    // The 4:3 picture fitted into 400x100 is 100 high and 100 * 4 / 3 = 133 wide.
    surface.setSize(QSize(400, 100)); // wider than 4:3: the height decides
    player.updateScreenPosition();
    ASSERT_TRUE(waitUntil([&] { return surface.last().size() == QSize(133, 100); }));
    // Fitting again redraws the held picture without moving the clock.
    EXPECT_EQ(player.currentPTS(), 0);
}

TEST_F(PlayerTest, FileOpenedAnswerSetsTheScreenSize)
{
    // The slot answers through the pointer, and the player then fits pictures to 64x48 rather than
    // to the surface.
    QObject::connect(&player, &Player::fileOpened, &player,
                     [](qint64, QSize, QSize *screen) { *screen = QSize(64, 48); });
    openAndWaitForPicture(QStringLiteral("h264.mp4"), true);
    EXPECT_TRUE(waitUntil([&] { return surface.last().size() == QSize(64, 48); }));
}

TEST_F(PlayerTest, OpeningAndClosingLeavesDescriptorsAndThreadsFlat)
{
    // Counts are taken after one open and stop, so that what the process sets up once is already
    // there.
    openAndWaitForPicture(QStringLiteral("small_h264.mp4"), false);
    player.stop(true);
    const int fds = openDescriptorCount();
    const int threads = threadCount();
    // Twenty rounds, alternating between the clip with sound (even i) and the small one (odd i),
    // must end with the same descriptor and thread counts.
    for (int i = 0; i < 20; ++i) {
        events.states.clear();
        openAndWaitForPicture(
            i % 2 ? QStringLiteral("small_h264.mp4") : QStringLiteral("h264_aac.mp4"), false);
        player.stop(true);
    }
    EXPECT_EQ(openDescriptorCount(), fds);
    EXPECT_EQ(threadCount(), threads);
}

} // namespace
