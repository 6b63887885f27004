// The place service against a real cache file and the test geocoding service.
#include "location/PlaceService.h"
#include "tests/support/GeoTestServer.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// Checks PlaceService, the asynchronous way to name a cell, and resolvePlaceNow, the blocking one,
// against a fresh cache file and the test geocoding server. The fixture injects a clock that reads
// m_now, so back-off times can be checked exactly. It builds the service lazily, so a test can
// reset it and get a new one with an empty memory over the same cache. placeOf answers at once
// with Waiting, Named or Failed; a request it starts ends in the answered signal, and the cache
// write follows later.
const QString kGps = QString::fromLatin1(kCacheTableGps);
const GeoPlace kChengdu{u"成都市"_s, u"武侯区"_s, u"玉林"_s};
const QString kChengduText = u"成都市 武侯区 玉林"_s;
const QString kChengduKey = u"10433039"_s;

class PlaceServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(openLocationCache(m_dir.filePath(u"Cha.mdb"_s)).status, CacheOpenStatus::Created);
        m_server.addCell(104.0632, 30.6595, kChengdu);
        // The service reads the time only through this clock, so moving m_now is the only way time
        // passes for it.
        m_timing.clock = [this] { return m_now; };
        m_cfg = m_server.config();
    }
    void TearDown() override
    {
        m_service.reset();
        closeLocationCache();
    }

    PlaceService &service()
    {
        // Built on first use, so after m_service.reset() the next call starts a service that knows
        // only the cache.
        if (!m_service)
            m_service = std::make_unique<PlaceService>(m_timing);
        return *m_service;
    }
    PlaceService::Answer ask()
    {
        return service().placeOf(kChengduKey, u"104.0632"_s, u"30.6595"_s, m_cfg);
    }
    // The answer under way, as the service hands it out on this thread.
    QString awaitAnswer()
    {
        QSignalSpy answered(&service(), &PlaceService::answered);
        EXPECT_TRUE(answered.wait(10000));
        EXPECT_FALSE(service().requestUnderWay());
        // Argument 1 of the signal is the place text; an empty string means no signal came within
        // the wait.
        return answered.isEmpty() ? QString() : answered.first().at(1).toString();
    }

    QTemporaryDir m_dir;
    GeoTestServer m_server;
    GeocoderConfig m_cfg;
    qint64 m_now = 1000000;
    PlaceServiceTiming m_timing;
    std::unique_ptr<PlaceService> m_service;
};

TEST_F(PlaceServiceTest, ACellIsAskedOnceStoredAndThenKnown)
{
    EXPECT_EQ(ask().kind, PlaceService::Answer::Waiting);
    EXPECT_TRUE(service().requestUnderWay());
    // While the request is under way nothing more is asked.
    EXPECT_EQ(ask().kind, PlaceService::Answer::Waiting);
    EXPECT_EQ(awaitAnswer(), kChengduText);
    const PlaceService::Answer known = ask();
    EXPECT_EQ(known.kind, PlaceService::Answer::Named);
    EXPECT_EQ(known.place, kChengduText);
    // Naming the cell in memory comes before the cache write, so the test waits until no writes
    // are due.
    ASSERT_TRUE(waitUntil([&] { return service().writesDue() == 0; }));
    EXPECT_EQ(cacheGet(kGps, kChengduKey), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 1);

    // A service started afresh finds it in the cache, without a request.
    m_service.reset();
    const PlaceService::Answer cached = ask();
    EXPECT_EQ(cached.kind, PlaceService::Answer::Named);
    EXPECT_EQ(cached.place, kChengduText);
    EXPECT_EQ(m_server.requestCount(), 1);
}

TEST_F(PlaceServiceTest, ACellNotNamedStaysFailedForTheRound)
{
    m_server.setAnswer(GeoAnswer::OtherStatus);
    ask();
    EXPECT_EQ(awaitAnswer(), u"未知"_s);
    // A failed cell stays Failed until endRound, without new requests and without a cache write.
    EXPECT_EQ(ask().kind, PlaceService::Answer::Failed);
    EXPECT_EQ(m_server.requestCount(), 1);
    EXPECT_EQ(service().writesDue(), 0);
    EXPECT_FALSE(cacheGet(kGps, kChengduKey).has_value());

    // The next round asks again.
    m_server.setAnswer(GeoAnswer::Normal);
    service().endRound();
    EXPECT_EQ(ask().kind, PlaceService::Answer::Waiting);
    EXPECT_EQ(awaitAnswer(), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 2);
}

TEST_F(PlaceServiceTest, RefusalsBackOffAndAPlaceEndsIt)
{
    m_server.queueAnswers({GeoAnswer::Status120, GeoAnswer::Status120});
    ask();
    EXPECT_EQ(awaitAnswer(), u"..."_s);
    // The first refusal holds requests back for 1000 ms from now, and the second for 2000.
    EXPECT_EQ(service().nextRequestAt(), m_now + 1000);
    EXPECT_EQ(ask().kind, PlaceService::Answer::Waiting);
    // Asking inside the back-off window returns Waiting without starting a request.
    EXPECT_FALSE(service().requestUnderWay()); // backing off: not asked
    m_now += 1000;
    ask();
    EXPECT_EQ(awaitAnswer(), u"..."_s);
    EXPECT_EQ(service().nextRequestAt(), m_now + 2000);
    m_now += 2000;
    ask();
    EXPECT_EQ(awaitAnswer(), kChengduText);
    // A named answer clears the back-off.
    EXPECT_EQ(service().nextRequestAt(), 0);
    EXPECT_EQ(m_server.requestCount(), 3);
}

TEST_F(PlaceServiceTest, CorrectionsReachCacheAndMemory)
{
    // Not a place: refused, nothing changes.
    EXPECT_EQ(service().setCellPlaces({{kChengduKey, u"..."_s}}), CacheTry::Failed);
    EXPECT_FALSE(cacheGet(kGps, kChengduKey).has_value());

    EXPECT_EQ(service().setCellPlaces({{kChengduKey, u"我的 城市 街道"_s}}), CacheTry::Done);
    EXPECT_EQ(cacheGet(kGps, kChengduKey), u"我的 城市 街道"_s);
    EXPECT_EQ(ask().place, u"我的 城市 街道"_s);
    EXPECT_EQ(service().knownPlace(kChengduKey).value, u"我的 城市 街道"_s);

    // Forgetting removes the cell from both cache and memory, so the next ask goes back to the
    // server.
    EXPECT_EQ(service().forgetCells({kChengduKey}), CacheTry::Done);
    EXPECT_FALSE(cacheGet(kGps, kChengduKey).has_value());
    EXPECT_EQ(service().knownPlace(kChengduKey).outcome, CacheTry::Absent);
    EXPECT_EQ(ask().kind, PlaceService::Answer::Waiting);
    EXPECT_EQ(awaitAnswer(), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 1);
}

// The blocking way in, for a loader's thread.
TEST_F(PlaceServiceTest, ResolveNowAsksOnlyWhatTheCacheCannotName)
{
    struct Case
    {
        const char *what;
        std::optional<QString> cached; // in the cache before
        GeoAnswer answer;
        double lon, lat;
        QString place;
        std::optional<QString> stored; // in the cache after
        int requests;
    } cases[] = {
        {"cached", kChengduText, GeoAnswer::Normal, 104.0632, 30.6595, kChengduText, kChengduText,
         0},
        {"not cached", std::nullopt, GeoAnswer::Normal, 104.0632, 30.6595, kChengduText,
         kChengduText, 1},
        {"cached no place", u"..."_s, GeoAnswer::Normal, 104.0632, 30.6595, kChengduText,
         kChengduText, 1},
        {"service cannot name", std::nullopt, GeoAnswer::OtherStatus, 104.0632, 30.6595, u"未知"_s,
         std::nullopt, 1},
        {"service asks to wait", std::nullopt, GeoAnswer::Status120, 104.0632, 30.6595, u"..."_s,
         std::nullopt, 1},
        {"off the globe", std::nullopt, GeoAnswer::Normal, 200.0, 30.6595, u"未知"_s, std::nullopt,
         0},
    };
    for (const Case &c : cases) {
        // The cell key comes from the numbers, while the position texts passed below are only
        // formatted from them.
        const QString key = cellKey(c.lon, c.lat);
        // Puts the case's starting entry in place; a nullopt leaves the cell absent.
        ASSERT_EQ(cacheApply(kGps, {{key, c.cached}}, 1000), CacheTry::Done) << c.what;
        m_server.setAnswer(c.answer);
        const int before = m_server.requestCount();
        EXPECT_EQ(resolvePlaceNow(QString::number(c.lon, 'f', 4), QString::number(c.lat, 'f', 4),
                                  c.lon, c.lat, m_cfg),
                  c.place)
            << c.what;
        // Only a named answer is stored; otherwise the cache keeps what it held before the call.
        EXPECT_EQ(cacheGet(kGps, key), c.stored.has_value() ? c.stored : c.cached) << c.what;
        EXPECT_EQ(m_server.requestCount() - before, c.requests) << c.what;
    }
}

} // namespace
