// The location pass over a real catalogue, a real cache file and the test service.
#include "catalogue/LocationPass.h"
#include "catalogue/Catalogue.h"
#include "location/LocationCache.h"
#include "tests/support/GeoTestServer.h"
#include "tests/support/TestRecords.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kGps = QString::fromLatin1(kCacheTableGps);
const QString kPending = u"..."_s;
const QString kUnknown = u"未知"_s;
const GeoPlace kChengdu{u"成都市"_s, u"武侯区"_s, u"玉林"_s};
const QString kChengduText = u"成都市 武侯区 玉林"_s;
const QString kChengduKey = u"10433039"_s;

class LocationPassTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(openLocationCache(m_dir.filePath(u"Cha.mdb"_s)).status, CacheOpenStatus::Created);
        m_server.addCell(104.0632, 30.6595, kChengdu);
        m_timing.clock = [this] { return m_now; };
        m_cfg = m_server.config();
    }
    void TearDown() override
    {
        m_pass.reset();
        closeLocationCache();
    }

    LocationPass &pass()
    {
        if (!m_pass)
            m_pass = std::make_unique<LocationPass>(m_cat, m_timing);
        return *m_pass;
    }
    // A listed file as the scan adds it; withItem false leaves it out of items. place as typed.
    int addRow(const QString &gps, const QString &place = u"..."_s, bool withItem = true)
    {
        const int n = m_cat.list().count();
        auto item = makeRecord(u"P%1.JPG"_s.arg(n, 4, 10, QChar(u'0')), recordTime(n % 60), gps,
                               ItemPlace::typed(place), u"1.00"_s);
        item->folder = u"/100MEDIA/"_s;
        if (withItem)
            return m_cat.addItem(std::move(item));
        return m_cat.list().addRow(std::move(item));
    }
    QString place(int row) const { return m_cat.list().subItem(row, kSubPlace); }
    // One tick of the timer; it never waits for the service.
    bool tick() { return pass().step(m_cfg); }
    // Waits (processing events) until the answer under way has reached the pass.
    void awaitAnswer()
    {
        ASSERT_TRUE(waitUntil([this] { return !pass().requestUnderWay(); }, 10000));
    }
    // A row's worth of the pass: a tick and, when it asked the service, the answer and the
    // tick that uses it.
    bool step()
    {
        bool more = tick();
        if (pass().requestUnderWay()) {
            awaitAnswer();
            more = tick();
        }
        return more;
    }
    // Steps until the pass reports that nothing waits; the number of steps taken, -1 when it
    // did not end within limit.
    int runToEnd(int limit = 100)
    {
        for (int n = 1; n <= limit; ++n)
            if (!step())
                return n;
        return -1;
    }

    QTemporaryDir m_dir;
    GeoTestServer m_server;
    Catalogue m_cat;
    GeocoderConfig m_cfg;
    qint64 m_now = 1000000;
    LocationPassTiming m_timing;
    std::unique_ptr<LocationPass> m_pass;
};

TEST_F(LocationPassTest, NoPositionsAnywhere)
{
    for (int i = 0; i < 3; ++i)
        addRow(u"0.0000,0.0000"_s);
    addRow(u" 0.0000,0.0000 "_s);
    EXPECT_TRUE(tick()); // rows were waiting: all of them marked in this one tick
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(place(r), kUnknown);
    EXPECT_FALSE(tick());
    EXPECT_EQ(m_server.requestCount(), 0);
}

TEST_F(LocationPassTest, EmptyListSwitchesOffAtOnce)
{
    EXPECT_FALSE(tick());
}

// Rows of one cell once each held a copy of the place: a long place in many rows took gigabytes.
TEST_F(LocationPassTest, RowsOfOneCellCostOneRequestAndShareOneText)
{
    addRow(u"104.0632,30.6595"_s);
    addRow(u"0.0000,0.0000"_s);
    addRow(u"104.0640,30.6600"_s); // same minute cell, other position

    EXPECT_TRUE(tick());
    EXPECT_TRUE(pass().requestUnderWay());
    EXPECT_EQ(place(0), kPending); // rows change in ticks only
    awaitAnswer();
    EXPECT_EQ(place(0), kPending);
    EXPECT_TRUE(tick());
    EXPECT_EQ(place(0), kChengduText);
    EXPECT_EQ(place(1), kPending); // the tick ended with row 0
    EXPECT_TRUE(waitUntil([&] { return cacheGet(kGps, kChengduKey) == kChengduText; }));

    EXPECT_TRUE(tick());
    EXPECT_EQ(place(1), kUnknown);
    EXPECT_EQ(place(2), kChengduText);
    EXPECT_EQ(place(2).constData(), place(0).constData());
    EXPECT_FALSE(tick());
    EXPECT_EQ(m_server.requestCount(), 1);

    // The next scan of the same cell asks nobody; its rows share the cached text.
    const int a = addRow(u"104.0650,30.6620"_s);
    const int b = addRow(u"104.0651,30.6621"_s);
    EXPECT_EQ(runToEnd(), 3);
    EXPECT_EQ(place(a), kChengduText);
    EXPECT_EQ(place(a).constData(), place(b).constData());
    EXPECT_EQ(m_server.requestCount(), 1);
}

// Status 120 once made the pass ask again every tick, 100 times a second, for ever.
TEST_F(LocationPassTest, RefusalsBackOffDoublingToAMinuteAndAPlaceResetsIt)
{
    addRow(u"104.0632,30.6595"_s);
    addRow(u"104.0632,30.6595"_s);
    const int refusals = 8;
    m_server.queueAnswers(QList<GeoAnswer>(refusals, GeoAnswer::Status120));

    const qint64 waits[refusals] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    EXPECT_TRUE(tick());
    awaitAnswer();
    for (int k = 0; k < refusals; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(m_server.requestCount(), k + 1);
        EXPECT_EQ(place(0), kPending);
        EXPECT_EQ(pass().nextRequestAt(), m_now + waits[k]);
        // Ticks at the timer's pace ask nobody while the wait lasts.
        for (int t = 0; t < 20; ++t)
            EXPECT_TRUE(tick());
        m_now += waits[k] - 1;
        EXPECT_TRUE(tick());
        EXPECT_FALSE(pass().requestUnderWay());
        EXPECT_EQ(m_server.requestCount(), k + 1);
        m_now += 1;
        EXPECT_TRUE(tick());
        EXPECT_TRUE(pass().requestUnderWay());
        awaitAnswer();
    }
    // The ninth request is answered: the rows are filled and the place is stored.
    EXPECT_EQ(pass().nextRequestAt(), 0);
    EXPECT_EQ(runToEnd(), 3);
    EXPECT_EQ(place(0), kChengduText);
    EXPECT_EQ(place(1), kChengduText);
    EXPECT_EQ(m_server.requestCount(), refusals + 1);
    EXPECT_TRUE(waitUntil([&] { return cacheGet(kGps, kChengduKey) == kChengduText; }));

    // After a place the first wait is a second again.
    m_server.queueAnswers({GeoAnswer::Status120});
    addRow(u"-0.5000,51.4779"_s);
    m_server.addExact(u"51.4779,-0.5000"_s, kChengdu);
    EXPECT_TRUE(tick());
    awaitAnswer();
    EXPECT_EQ(pass().nextRequestAt(), m_now + 1000);
}

TEST_F(LocationPassTest, FailedCellsGiveUnknownAtOnceForTheRestOfThePass)
{
    const GeoAnswer failures[] = {GeoAnswer::NoFormattedAddresses, GeoAnswer::OtherStatus,
                                  GeoAnswer::NotJson, GeoAnswer::Hang};
    m_cfg.limits = HttpLimits{1000, 300};
    for (int i = 0; i < 4; ++i) {
        addRow(u"%1.0000,30.0000"_s.arg(100 + i));
        m_server.queueAnswers({failures[i]});
    }
    // Later rows of the same cells, after other rows.
    for (int i = 0; i < 4; ++i)
        addRow(u"%1.0001,30.0001"_s.arg(100 + i));
    for (int r = 0; r < 4; ++r) {
        EXPECT_TRUE(step());
        EXPECT_EQ(place(r), kUnknown) << r;
    }
    // The tick that took the last answer went on over the remaining rows of the failed cells.
    for (int r = 4; r < 8; ++r)
        EXPECT_EQ(place(r), kUnknown) << r;
    EXPECT_FALSE(tick());
    EXPECT_EQ(m_server.requestCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(cacheGet(kGps, u"%10300"_s.arg(100 + i)).has_value());

    // A new pass asks again: the service may be back.
    m_server.addCell(100.0, 30.0, kChengdu);
    const int again = addRow(u"100.0002,30.0002"_s);
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(again), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 5);
}

// A service that never answered froze the window for the whole time limit on every row.
TEST_F(LocationPassTest, SilentServiceCostsOneRequestPerCellAndNoTickWaits)
{
    m_server.setAnswer(GeoAnswer::Hang);
    m_cfg.limits = HttpLimits{2000, 1500};
    for (int i = 0; i < 6; ++i)
        addRow(u"%1.0000,30.0000"_s.arg(100 + i % 2));
    qint64 longestTick = 0;
    int ticks = 0;
    QElapsedTimer all;
    all.start();
    for (;;) {
        QElapsedTimer t;
        t.start();
        const bool more = tick();
        longestTick = std::max(longestTick, t.elapsed());
        ++ticks;
        if (!more || all.elapsed() > 20000)
            break;
        QTest::qWait(10);
    }
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ(place(r), kUnknown) << r;
    EXPECT_EQ(m_server.requestCount(), 2);
    // Each answer took the whole limit, yet no tick waited for one.
    EXPECT_GT(ticks, 20);
    EXPECT_LT(longestTick, m_cfg.limits.totalMs / 2);
}

// The window closes while the service is silent: the pass ends without sitting out the
// request's time limit, and nothing is stored.
TEST_F(LocationPassTest, EndingThePassCancelsASilentRequest)
{
    m_server.setAnswer(GeoAnswer::Hang);
    m_cfg.limits = HttpLimits{60000, 60000};
    addRow(u"104.0632,30.6595"_s);
    EXPECT_TRUE(tick());
    ASSERT_TRUE(pass().requestUnderWay());
    ASSERT_TRUE(waitUntil([&] { return m_server.requestCount() == 1; }));
    QElapsedTimer took;
    took.start();
    m_pass.reset();
    EXPECT_LT(took.elapsed(), 30000) << "the pass sat out the request's time limit";
    EXPECT_EQ(place(0), kPending);
    EXPECT_FALSE(cacheGet(kGps, kChengduKey).has_value());
}

// A 1 MB place from the service, or in the cache, was copied into every row of its cell.
TEST_F(LocationPassTest, PlacesBeyondAnyNamesLengthAreNoPlaces)
{
    const QString huge(1 << 20, u'x');
    m_server.addCell(105.0, 30.0, GeoPlace{huge, u"区"_s, u"路"_s});
    for (int i = 0; i < 3; ++i)
        addRow(u"105.0000,30.0000"_s);
    EXPECT_EQ(runToEnd(), 2); // the answer's tick marks all three
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(place(r), kUnknown);
    EXPECT_EQ(place(0).constData(), place(2).constData());
    EXPECT_EQ(m_server.requestCount(), 1);
    EXPECT_FALSE(cacheGet(kGps, u"1050300"_s).has_value());

    // Cached texts that are no place are asked again and replaced.
    const QString unusable[] = {huge,
                                QString(kMaxPlaceTextLength + 1, u'y'),
                                u"市 "_s + QString(kMaxPlacePieceLength + 1, u'z') + u" 路"_s,
                                u"  ... "_s,
                                u"未知"_s,
                                u""_s};
    int requests = m_server.requestCount();
    for (const QString &cached : unusable) {
        SCOPED_TRACE(cached.left(10).toStdString());
        ASSERT_TRUE(cachePut(kGps, kChengduKey, cached));
        const int a = addRow(u"104.0632,30.6595"_s);
        const int b = addRow(u"104.0633,30.6596"_s);
        EXPECT_EQ(runToEnd(), 3);
        EXPECT_EQ(place(a), kChengduText);
        EXPECT_EQ(place(b), kChengduText);
        EXPECT_EQ(m_server.requestCount(), ++requests);
        EXPECT_TRUE(waitUntil([&] { return cacheGet(kGps, kChengduKey) == kChengduText; }));
    }
}

// An answer of empty pieces and "..." was stored as a place while its row still waited: the
// cell was asked on every tick, for ever.
TEST_F(LocationPassTest, AnswerNamingNoPlaceEndsThePass)
{
    m_server.addCell(106.0, 30.0, GeoPlace{u""_s, u""_s, u"..."_s});
    for (int i = 0; i < 3; ++i)
        addRow(u"106.0000,30.0000"_s);
    const int steps = runToEnd(20);
    EXPECT_GT(steps, 0);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(place(r), kUnknown);
    EXPECT_EQ(m_server.requestCount(), 1);
    EXPECT_FALSE(cacheGet(kGps, u"1060300"_s).has_value());
}

TEST_F(LocationPassTest, RowsWithoutItemOrWithEditedPlaceAreLeftAlone)
{
    addRow(u"104.0632,30.6595"_s, kPending, false);
    addRow(u"104.0632,30.6595"_s, u"我的家"_s);
    addRow(u"0.0000,0.0000"_s, u"默认"_s);
    EXPECT_FALSE(tick()); // nothing the pass may fill waits
    EXPECT_EQ(place(0), kPending);
    EXPECT_EQ(place(1), u"我的家"_s);
    EXPECT_EQ(place(2), u"默认"_s);

    // A pending mark with blanks around it is pending all the same.
    const int r = addRow(u"104.0632,30.6595"_s, u" ... "_s);
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(r), kChengduText);
    EXPECT_EQ(place(0), kPending);
    EXPECT_EQ(m_server.requestCount(), 1);
}

// The user edits the row while its request is under way: the pass ends, the late answer is
// still stored, and the next pass finds it in the cache.
TEST_F(LocationPassTest, RowEditedWhileItsRequestIsUnderWay)
{
    const int r = addRow(u"104.0632,30.6595"_s);
    EXPECT_TRUE(tick());
    ASSERT_TRUE(pass().requestUnderWay());
    m_cat.list().setPlace(r, ItemPlace::typed(u"我的家"_s));
    EXPECT_FALSE(tick());
    awaitAnswer();
    EXPECT_EQ(place(r), u"我的家"_s);
    EXPECT_TRUE(waitUntil([&] { return cacheGet(kGps, kChengduKey) == kChengduText; }));
    const int next = addRow(u"104.0632,30.6595"_s);
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(next), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 1);
}

TEST_F(LocationPassTest, SignedCoordinatesInKeysAndRequests)
{
    const struct
    {
        const char *gps;
        const char *key;
        const char *location;
    } cases[] = {
        {"-0.5000,51.4779", "0-305128", "51.4779,-0.5000"},
        {"-43.2000,-22.5000", "-43-12-22-30", "-22.5000,-43.2000"},
        {"151.2093,-33.8688", "15112-33-52", "-33.8688,151.2093"},
    };
    for (const auto &c : cases) {
        m_server.addExact(QString::fromUtf8(c.location),
                          GeoPlace{QString::fromUtf8(c.key), u"区"_s, u"路"_s});
        addRow(QString::fromUtf8(c.gps));
    }
    EXPECT_EQ(runToEnd(), 4);
    const QList<GeoRequest> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString key = QString::fromUtf8(cases[i].key);
        EXPECT_EQ(requests[i].param(u"location"_s), QString::fromUtf8(cases[i].location));
        EXPECT_EQ(place(i), key + u" 区 路"_s);
        EXPECT_TRUE(waitUntil([&] { return cacheGet(kGps, key) == place(i); }));
    }
}

TEST_F(LocationPassTest, PositionTextsThatAreNoPositionGiveUnknown)
{
    for (const char *gps : {"", "abc", "104.0632", "104.0632,30.6595,12", "200.0000,30.0000"})
        addRow(QString::fromUtf8(gps));
    EXPECT_TRUE(tick());
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(place(r), kUnknown) << r;
    EXPECT_FALSE(tick());
    EXPECT_EQ(m_server.requestCount(), 0);
}

TEST_F(LocationPassTest, RowAddedWhileThePassRunsIsPickedUp)
{
    addRow(u"104.0632,30.6595"_s);
    addRow(u"104.0632,30.6595"_s);
    EXPECT_TRUE(step());
    const int late = addRow(u"-0.5000,51.4779"_s);
    m_server.addExact(u"51.4779,-0.5000"_s, kChengdu);
    EXPECT_TRUE(step());
    EXPECT_EQ(place(1), kChengduText);
    EXPECT_EQ(place(late), kPending);
    EXPECT_TRUE(step());
    EXPECT_EQ(place(late), kChengduText);
    EXPECT_FALSE(step());

    // And after the timer went off, a new scan starts it again for the new rows.
    const int next = addRow(u"0.0000,0.0000"_s);
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(next), kUnknown);
}

TEST_F(LocationPassTest, ClosedCacheAsksOncePerCellAndPass)
{
    closeLocationCache();
    addRow(u"104.0632,30.6595"_s);
    addRow(u"104.0632,30.6595"_s);
    EXPECT_EQ(runToEnd(), 3);
    EXPECT_EQ(place(0), kChengduText);
    EXPECT_EQ(place(1), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 1);
    addRow(u"104.0632,30.6595"_s);
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(m_server.requestCount(), 2);
}

// Another program's write transaction once paused the window for the cache's busy timeout
// (5 s) on every write.
TEST_F(LocationPassTest, LockedCacheNeverPausesATickAndIsReportedOnce)
{
    m_timing.cacheWriteWaitMs = 20;
    m_timing.cacheRetryMs = 20;
    m_timing.cacheLockedReportMs = 5000;
    const QString name = u"other_program"_s;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(m_dir.filePath(u"Cha.mdb"_s));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(u"BEGIN EXCLUSIVE"_s));
    }
    QSignalSpy locked(&pass(), &LocationPass::cacheLocked);
    addRow(u"104.0632,30.6595"_s);
    addRow(u"104.0633,30.6596"_s);
    addRow(u"-0.5000,51.4779"_s);
    m_server.addExact(u"51.4779,-0.5000"_s, GeoPlace{u"伦敦"_s, u"区"_s, u"路"_s});

    qint64 longestTick = 0;
    int steps = 0;
    for (bool more = true; more && steps < 20; ++steps) {
        QElapsedTimer t;
        t.start();
        more = tick();
        longestTick = std::max(longestTick, t.elapsed());
        if (pass().requestUnderWay())
            awaitAnswer();
    }
    EXPECT_EQ(place(0), kChengduText);
    EXPECT_EQ(place(1), kChengduText);
    EXPECT_EQ(place(2), u"伦敦 区 路"_s);
    EXPECT_EQ(m_server.requestCount(), 2);
    EXPECT_LT(longestTick, 1000);
    // Both places wait for the cache; it has not been locked long enough to be reported.
    ASSERT_TRUE(waitUntil([&] { return pass().writesDue() == 2; }));
    EXPECT_EQ(locked.count(), 0);

    // Still locked after the report time: said once, however long it lasts.
    m_now += 5000;
    EXPECT_TRUE(waitUntil([&] { return locked.count() == 1; }));
    m_now += 60000;
    QTest::qWait(100);
    EXPECT_EQ(locked.count(), 1);

    // Released: the places land.
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        ASSERT_TRUE(QSqlQuery(db).exec(u"COMMIT"_s));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    EXPECT_TRUE(waitUntil([&] { return pass().writesDue() == 0; }));
    EXPECT_EQ(cacheGet(kGps, kChengduKey), kChengduText);
    EXPECT_EQ(cacheGet(kGps, u"0-305128"_s), u"伦敦 区 路"_s);
}

} // namespace

namespace {

// Another program's connection to the cache file.
class RawDb
{
public:
    explicit RawDb(const QString &path) : m_name(u"pass_raw_%1"_s.arg(++s_serial))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~RawDb()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool exec(const QString &sql) const
    {
        return QSqlQuery(QSqlDatabase::database(m_name, false)).exec(sql);
    }

private:
    static inline int s_serial = 0;
    QString m_name;
};

// The request carries the position in the service's system; the place is cached under the cell
// of the GPS position, so caches of earlier runs keep working.
TEST_F(LocationPassTest, ServiceIsSentTheConvertedPositionCacheKeyIsTheGpsCell)
{
    addRow(u"104.0632,30.6595"_s);
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(0), kChengduText);
    ASSERT_EQ(m_server.requestCount(), 1);
    const QString sent = m_server.requests().first().param(u"location"_s);
    EXPECT_NE(sent, u"30.6595,104.0632"_s);
    const auto [lon, lat] = serviceLocation(u"104.0632"_s, u"30.6595"_s, m_cfg);
    EXPECT_EQ(sent, lat + u',' + lon);
    EXPECT_TRUE(waitUntil([&] { return cacheGet(kGps, kChengduKey) == kChengduText; }));
    EXPECT_EQ(cacheEntries(kGps)->size(), 1u);
}

// A forgotten cell is asked again on the next pass, exactly once, whatever rows of it wait.
TEST_F(LocationPassTest, ReaskedCellIsAskedExactlyOnceOnTheNextPass)
{
    const int a = addRow(u"104.0632,30.6595"_s);
    const int b = addRow(u"104.0640,30.6600"_s); // the same cell
    const int c = addRow(u"-0.5000,51.4779"_s);
    const int none = addRow(u"0.0000,0.0000"_s);
    m_server.addExact(u"51.4779,-0.5000"_s, GeoPlace{u"伦敦"_s, u"区"_s, u"路"_s});
    EXPECT_GT(runToEnd(), 0);
    EXPECT_EQ(m_server.requestCount(), 2);
    EXPECT_TRUE(waitUntil([&] { return pass().writesDue() == 0; }));
    ASSERT_EQ(cacheGet(kGps, kChengduKey), kChengduText);

    // The service has a better name now.
    m_server.addCell(104.0632, 30.6595, {u"成都市"_s, u"武侯区"_s, u"玉林北路"_s});
    int waiting = -1;
    ASSERT_EQ(pass().reaskRows({a, none}, &waiting), CacheTry::Done);
    EXPECT_EQ(waiting, 2); // both rows of the cell; the row without position is left alone
    EXPECT_EQ(place(a), kPending);
    EXPECT_EQ(place(b), kPending);
    EXPECT_EQ(place(c), u"伦敦 区 路"_s);
    EXPECT_EQ(place(none), kUnknown);
    EXPECT_FALSE(cacheGet(kGps, kChengduKey).has_value());
    EXPECT_TRUE(cacheGet(kGps, u"0-305128"_s).has_value());

    EXPECT_GT(runToEnd(), 0);
    EXPECT_EQ(m_server.requestCount(), 3);
    EXPECT_EQ(m_server.requests().last().param(u"location"_s),
              m_server.requests().first().param(u"location"_s));
    EXPECT_EQ(place(a), u"成都市 武侯区 玉林北路"_s);
    EXPECT_EQ(place(b), place(a));
    EXPECT_TRUE(waitUntil([&] { return cacheGet(kGps, kChengduKey) == place(a); }));
    // And once only: a further pass over new rows of the cell asks nobody.
    addRow(u"104.0633,30.6596"_s);
    EXPECT_GT(runToEnd(), 0);
    EXPECT_EQ(m_server.requestCount(), 3);
}

// Forgetting a cell while its answer waits to be written: the old answer does not come back.
TEST_F(LocationPassTest, ForgettingDropsTheWritesDueForTheCell)
{
    addRow(u"104.0632,30.6595"_s);
    RawDb holder(m_dir.filePath(u"Cha.mdb"_s));
    ASSERT_TRUE(holder.exec(u"BEGIN IMMEDIATE"_s)); // every write of the pass finds it busy
    EXPECT_TRUE(tick());
    awaitAnswer();
    EXPECT_TRUE(waitUntil([&] { return pass().writesDue() == 1; }));
    // Refused while the file is held: nothing changes, the write is still due.
    EXPECT_EQ(pass().forgetCells({{kChengduKey, kChengduText}}, {}), CacheTry::Busy);
    EXPECT_EQ(pass().writesDue(), 1);
    EXPECT_EQ(place(0), kPending);
    ASSERT_TRUE(holder.exec(u"ROLLBACK"_s));
    EXPECT_EQ(pass().forgetCells({{kChengduKey, kChengduText}}, {}), CacheTry::Done);
    EXPECT_EQ(pass().writesDue(), 0);
    EXPECT_FALSE(cacheGet(kGps, kChengduKey).has_value());
    // The next tick asks again rather than using what this pass had heard.
    EXPECT_TRUE(tick());
    EXPECT_TRUE(pass().requestUnderWay());
    awaitAnswer();
    EXPECT_EQ(m_server.requestCount(), 2);
}

// A place set by hand reaches the cache and every row of the cell that showed the old place.
TEST_F(LocationPassTest, HandSetPlaceReachesCacheAndRows)
{
    const int a = addRow(u"104.0632,30.6595"_s);
    const int b = addRow(u"104.0640,30.6600"_s, u"我的家"_s); // edited by hand: stays
    EXPECT_GT(runToEnd(), 0);
    EXPECT_TRUE(waitUntil([&] { return pass().writesDue() == 0; }));
    EXPECT_EQ(pass().setCellPlaces({{kChengduKey, u"未知"_s}}, {{kChengduKey, kChengduText}}),
              CacheTry::Failed);
    EXPECT_EQ(place(a), kChengduText);
    const QString fixed = u"成都市 武侯区 玉林小区"_s;
    EXPECT_EQ(pass().setCellPlaces({{kChengduKey, fixed}}, {{kChengduKey, kChengduText}}),
              CacheTry::Done);
    EXPECT_EQ(place(a), fixed);
    EXPECT_EQ(place(b), u"我的家"_s);
    EXPECT_EQ(cacheGet(kGps, kChengduKey), fixed);
    const int c = addRow(u"104.0633,30.6596"_s);
    EXPECT_GT(runToEnd(), 0);
    EXPECT_EQ(place(c), fixed);
    EXPECT_EQ(m_server.requestCount(), 1);
    EXPECT_EQ(rowsPerCell(m_cat).value(kChengduKey), 3);
    EXPECT_EQ(rowCellKey(m_cat, c), kChengduKey);
}

} // namespace
