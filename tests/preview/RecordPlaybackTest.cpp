// Clips of a card of current aircraft (one record entry a video frame, beside the clip or inside
// it) played in the video window: each second shows its record's time, distance and place, and a
// capture carries that second's time and position.
#include "VideoTestSupport.h"

#include "location/LocationCache.h"
#include "metadata/PhotoMeta.h"
#include "preview/FrameCapture.h"
#include "preview/TelemetryOverlay.h"
#include "preview/VideoWindow.h"
#include "preview/WindowTimer.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/support/GeoTestServer.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Upper bound for each wait on playback starting, the record loading and a capture being written,
// since the clips are decoded for real.
constexpr int kPlayTimeoutMs = 20000;
// One frame's length in microseconds at the card's 25 fps; showPausedAt counts a seek as landed
// once the position is within one frame of its target.
constexpr qint64 kFrameUs = 40000; // 25 fps

// One second of a clip's record as the card's manifest lists it: its time text and the longitude
// and latitude parsed from its "lon,lat" position string.
struct CardSecond
{
    QString time; // "yyyy/MM/dd hh:mm:ss"
    double lon = 0, lat = 0;
};
// A video of the card as the manifest describes it; sidecar false means the record lives only
// inside the clip, and seconds ends up with exactly three entries, as SetUp asserts.
struct CardVideo
{
    QString path;
    int variant = 0;
    bool sidecar = false;
    std::vector<CardSecond> seconds;
};

// Metres between two points on a sphere of the Earth's mean radius: the distance shown may
// differ from it by the ellipsoid's flattening, well under 1 %.
double sphereDistance(double lon1, double lat1, double lon2, double lat2)
{
    // Haversine formula: two points 0.0001 degree of latitude apart give 0.0001 × π/180 × 6371000,
    // about 11.1 m.
    constexpr double kRad = M_PI / 180.0;
    const double a = std::pow(std::sin((lat2 - lat1) * kRad / 2), 2) +
                     std::cos(lat1 * kRad) * std::cos(lat2 * kRad) *
                         std::pow(std::sin((lon2 - lon1) * kRad / 2), 2);
    return 2 * 6371000.0 * std::asin(std::sqrt(a));
}

// Every cell of clip i answers with this place, so whichever cell a second falls in, the caption
// of row i ends with placeOf(i).recommend.
GeoPlace placeOf(int i)
{
    return {u"测试市"_s, u"第%1区"_s.arg(i), u"航点%1号"_s.arg(i)};
}

class RecordPlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Checked before the card is made, so a machine without ffmpeg skips both tests instead of
        // failing them.
        if (QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty())
            GTEST_SKIP() << "ffmpeg is not installed: the card's clips would be stubs";
        // The location cache lives in the temporary folder, so places stored here stay out of any
        // other cache; TearDown closes it.
        ASSERT_TRUE(openLocationCache(m_dir.filePath(u"Cha.mdb"_s)).isOpen());
        captureFolder = m_dir.filePath(u"captures"_s);
        QDir().mkpath(captureFolder);

        // Per-frame records: beside the clip, beside and inside it, only inside it; both
        // variants of the form, all kinds of text.
        const QString card = m_dir.filePath(u"card"_s);
        QProcess p;
        // make-card is looked up beside the test binary; it is asked for no photos and three
        // 3-second, 25 fps, 320x240 clips with bracketed per-frame records, and the fixed seed
        // gives the same card on each run.
        p.start(QCoreApplication::applicationDirPath() + u"/make-card"_s, {u"--out"_s,
                                                                           card,
                                                                           u"--photos"_s,
                                                                           u"0"_s,
                                                                           u"--videos"_s,
                                                                           u"3"_s,
                                                                           u"--no-hidden"_s,
                                                                           u"--seed"_s,
                                                                           u"21"_s,
                                                                           u"--record-form"_s,
                                                                           u"bracketed"_s,
                                                                           u"--record-variants"_s,
                                                                           u"--record-text"_s,
                                                                           u"mixed"_s,
                                                                           u"--record-place"_s,
                                                                           u"mixed"_s,
                                                                           u"--clip-seconds"_s,
                                                                           u"3"_s,
                                                                           u"--clip-fps"_s,
                                                                           u"25"_s,
                                                                           u"--clip-size"_s,
                                                                           u"320x240"_s,
                                                                           u"--copied-times"_s,
                                                                           u"--quiet"_s});
        // Four minutes are allowed because encoding three clips can be slow; a non-zero exit
        // reports the tool's stderr.
        ASSERT_TRUE(p.waitForFinished(240000)) << "make-card did not finish";
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QFile mf(card + u".manifest.json"_s);
        ASSERT_TRUE(mf.open(QIODevice::ReadOnly));
        // Only video entries count; each gives a path relative to the card folder and a record
        // object with its variant, sidecar flag and seconds.
        for (const QJsonValue &v :
             QJsonDocument::fromJson(mf.readAll()).object()[u"files"].toArray()) {
            const QJsonObject f = v.toObject();
            if (f[u"type"].toString() != u"video")
                continue;
            const QJsonObject r = f[u"record"].toObject();
            CardVideo video{card + u'/' + f[u"path"].toString(),
                            r[u"variant"].toInt(),
                            r[u"sidecar"].toBool(),
                            {}};
            for (const QJsonValue &s : r[u"seconds"].toArray()) {
                // A position must split into exactly two parts, longitude then latitude, or setup
                // fails here.
                const QStringList pos = s[u"position"].toString().split(u',');
                ASSERT_EQ(pos.size(), 2);
                video.seconds.push_back(
                    {s[u"time"].toString(), pos[0].toDouble(), pos[1].toDouble()});
            }
            ASSERT_EQ(video.seconds.size(), 3u);
            // Each cell of the clip's three positions is registered with the place numbered by the
            // clip's index in videos, which the tests then use as its row.
            server.addCell(video.seconds[0].lon, video.seconds[0].lat, placeOf(int(videos.size())));
            for (const CardSecond &s : video.seconds)
                server.addCell(s.lon, s.lat, placeOf(int(videos.size())));
            // The tests take row i to be videos[i], so rows are added in manifest order, one per
            // video.
            addMediaRow(catalogue, video.path);
            videos.push_back(std::move(video));
        }
        ASSERT_EQ(videos.size(), 3u);
        // The tests rely on manifest order: row 2 is the clip whose record is only inside it.
        ASSERT_FALSE(videos[2].sidecar); // the third has its record only inside the clip

        // The window gets the catalogue, hooks that show nothing, allow removal, use the test
        // server's geocoder and save into captureFolder, and a stepped clock for its timers.
        window = std::make_unique<VideoWindow>();
        window->setCatalogue(&catalogue);
        VideoListHooks hooks;
        hooks.showRow = [](int) {};
        hooks.mayRemoveRows = [] { return true; };
        hooks.geocoderConfig = [this] { return server.config(); };
        hooks.captureFolder = [this] { return captureFolder; };
        window->setListHooks(std::move(hooks));
        window->setTimerClock(&clock);
        // Every state change is recorded, so play can wait until Playing has been seen.
        QObject::connect(&window->player(), &Player::stateChanged, window.get(),
                         [this](PlayState s) { states << s; });
    }
    void TearDown() override
    {
        // The window is destroyed before the cache it read from is closed.
        window.reset();
        closeLocationCache();
    }

    // Opens the row as the main window does, waits for its first picture and for its record.
    void play(int row)
    {
        // Cleared so that Playing seen for an earlier row cannot satisfy this row's wait.
        states.clear();
        window->openRow(row);
        if (window->isHidden())
            window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(waitUntil([&] { return states.contains(PlayState::Playing); }, kPlayTimeoutMs))
            << window->videoFileName().toStdString();
        ASSERT_TRUE(waitUntil(
            [&] {
                // The record is ready once a current loader exists and none is still running.
                return window->subtitleLoaders().current() &&
                       window->subtitleLoaders().runningCount() == 0;
            },
            kPlayTimeoutMs));
    }
    void showPausedAt(qint64 ptsUs)
    {
        // togglePause flips the state, so it is called only when playing; pausing keeps the sought
        // frame on screen.
        if (!window->player().isPaused())
            window->togglePause();
        // An accurate seek lands on the frame itself, not on the nearest keyframe.
        window->player().seek(ptsUs, SeekAccurate, true);
        ASSERT_TRUE(waitUntil(
            [&] { return std::llabs(window->player().currentPTS() - ptsUs) < kFrameUs; }));
    }
    // The entry of the second on screen.
    SubtitleEntry entryOnScreen()
    {
        // Looked up by the formatted time of the current position; with no entry, a default entry
        // with empty time is returned, which the tests assert against.
        return window->subtitles()
            .entry(formatPlayTime(window->player().currentPTS()))
            .value_or(SubtitleEntry{});
    }
    QString capture()
    {
        // A sentinel other than the empty string, because an empty path means the capture ended
        // without saving anything.
        QString written = u"(none)"_s;
        const auto c = QObject::connect(window.get(), &VideoWindow::captureEnded, window.get(),
                                        [&](const QString &path) { written = path; });
        window->captureButton->click();
        EXPECT_TRUE(waitUntil([&] { return written != u"(none)"_s; }, kPlayTimeoutMs));
        // Disconnected so later captures do not write into this returned local.
        QObject::disconnect(c);
        return written;
    }

    QTemporaryDir m_dir;
    GeoTestServer server;
    Catalogue catalogue;
    SteppedClock clock;
    std::unique_ptr<VideoWindow> window;
    QList<PlayState> states;
    QString captureFolder;
    std::vector<CardVideo> videos;
};

// The record's date and time as the form writes it, to the second.
QString writtenTime(const QString &manifestTime)
{
    // For example "2016/05/18 16:06:41" becomes "2016-05-18 16:06:41".
    return QDateTime::fromString(manifestTime, u"yyyy/MM/dd hh:mm:ss"_s)
        .toString(u"yyyy-MM-dd hh:mm:ss"_s);
}

TEST_F(RecordPlaybackTest, EachSecondShowsItsTimeDistanceAndPlace)
{
    for (int row = 0; row < int(videos.size()); ++row) {
        const CardVideo &v = videos[size_t(row)];
        SCOPED_TRACE(v.path.toStdString());
        play(row);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(window->subtitles().count(), 3);
        for (int s = 0; s < 3; ++s) {
            SCOPED_TRACE(s);
            // Each second is shown at its middle, e.g. second 1 at 1 500 000 µs, well away from
            // the boundaries between entries.
            showPausedAt(s * 1000000 + 500000);
            const SubtitleEntry e = entryOnScreen();
            ASSERT_FALSE(e.time.isEmpty());
            // The manifest rounds to four decimals, up to 0.00005 degree off, so 0.00006 covers
            // it.
            EXPECT_NEAR(e.longitude.toDouble(), v.seconds[size_t(s)].lon, 0.00006);
            EXPECT_NEAR(e.latitude.toDouble(), v.seconds[size_t(s)].lat, 0.00006);
            // No home point in this form: the distance is from the record's first position.
            const double d = sphereDistance(v.seconds[0].lon, v.seconds[0].lat,
                                            v.seconds[size_t(s)].lon, v.seconds[size_t(s)].lat);
            // The manifest's four decimals leave up to about 8 m of doubt.
            EXPECT_NEAR(e.distance, d, 0.01 * d + 8.0);
            // Second 0 is the reference point, so its distance must be exactly zero.
            if (s == 0) {
                EXPECT_EQ(e.distance, 0.0f);
            } else {
                EXPECT_GT(e.distance, 0.0f);
            }
            // For example "TIME:2016-05-18 16:06:41 D:12.34M LOCATION:" followed by the place; the
            // distance is formatted from the entry itself, so only its form and the other fields
            // are checked here.
            const QString expected = u"TIME:"_s + writtenTime(v.seconds[size_t(s)].time) +
                                     u" D:"_s + QString::number(e.distance, 'f', 2) +
                                     u"M LOCATION:"_s + placeOf(row).recommend;
            EXPECT_EQ(telemetryText(e).toStdString(), expected.toStdString());
        }
    }
}

TEST_F(RecordPlaybackTest, ACaptureCarriesItsSecondsTimeAndPosition)
{
    // Row 0 has its record beside the clip, row 2 only inside it; both must give a capture the
    // same time and position.
    for (int row : {0, 2}) { // record beside the clip; record only inside it
        const CardVideo &v = videos[size_t(row)];
        SCOPED_TRACE(v.path.toStdString());
        play(row);
        if (HasFatalFailure())
            return;
        // 1.5 s is the middle of second 1, so the capture must carry seconds[1], not the first
        // second.
        showPausedAt(1500000);
        const QString path = capture();
        ASSERT_FALSE(path.isEmpty()) << "nothing saved";
        const QDateTime at = QDateTime::fromString(v.seconds[1].time, u"yyyy/MM/dd hh:mm:ss"_s);
        // For example second 1 at "2016/05/18 16:06:41" names the capture I-20160518160641.JPG.
        EXPECT_EQ(QFileInfo(path).fileName(),
                  u"I-"_s + at.toString(u"yyyyMMddhhmmss"_s) + u".JPG"_s);
        const PhotoMeta meta = readPhotoMeta(path);
        ASSERT_EQ(meta.outcome, PhotoMeta::Read);
        EXPECT_EQ(meta.digitizedDate, at.date());
        EXPECT_EQ(meta.digitizedTime, at.time());
        // Stored to a hundredth of an arc second: the record's six decimals, within the
        // manifest's four.
        EXPECT_NEAR(meta.longitude, v.seconds[1].lon, 0.00006);
        EXPECT_NEAR(meta.latitude, v.seconds[1].lat, 0.00006);
        // Exactly that second's entry, to a hundredth of an arc second; not the first second's.
        const SubtitleEntry e = entryOnScreen();
        const SubtitleEntry first =
            window->subtitles().entry(u"00:00:00"_s).value_or(SubtitleEntry{});
        // 3e-6 degree is about a hundredth of an arc second (1/360000 ≈ 2.8e-6).
        EXPECT_NEAR(meta.longitude, e.longitude.toDouble(), 3e-6);
        EXPECT_NEAR(meta.latitude, e.latitude.toDouble(), 3e-6);
        // Proves the capture did not take the first second's entry: the two positions differ.
        EXPECT_TRUE(e.longitude != first.longitude || e.latitude != first.latitude);
    }
}

// The per-frame forms' date and time name a capture too; milliseconds are dropped.
TEST(RecordedDateTimeTest, PerFrameFormsTimes)
{
    // Parsed times are compared as UTC.
    const QDateTime at(QDate(2023, 5, 13), QTime(14, 47, 6), Qt::UTC);
    const struct
    {
        const char *time;
        QDateTime parsed;
    } times[] = {
        {"2023-05-13 14:47:06.585", at}, {"2023-05-13 14:47:06,585", at},
        {"2023-05-13 14:47:06", at},     {"2023.05.13 14:47:06.5", at},
        {"2023-05-13 14:47:06.", {}},    {"2023-05-13 14:47:06.5855", {}},
        {"2023-05-13 14:47:06.5x", {}},  {"2023-05-13 14:47:06.585 x", {}},
    };
    // Accepted: a dot or comma before one to three fraction digits, or none, and dots as date
    // separators; rejected: a bare trailing dot, four fraction digits and trailing junk.
    for (const auto &t : times)
        EXPECT_EQ(recordedDateTime(QString::fromUtf8(t.time)), t.parsed) << t.time;
}

} // namespace
