// The location pass over a real catalogue, a real cache file and the test service.
#include "catalogue/LocationPass.h"
#include "catalogue/Catalogue.h"
#include "GeoTestServer.h"
#include "location/LocationCache.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

namespace {

// Drives the location pass tick by tick over a catalogue list, a freshly created cache file and
// the test geocoding service. Each test checks which place text each row ends with, what lands in
// the cache and how many requests the server saw. Rows come in through addRow. step runs one
// GetLocationStep and returns whether rows were still waiting, and runToEnd counts ticks up to the
// first false. SetUp and TearDown open and close the cache, so every test starts with an empty
// cache and only the Chengdu cell known to the server.
const QString kGps = QString::fromLatin1(kCacheTableGps);
// The mark a row carries while its place is still to be filled; addRow uses the same text as its
// default.
const QString kPending = QStringLiteral("...");
const QString kUnknown = QStringLiteral("未知");
// The server joins these three parts with single spaces, which gives kChengduText.
const GeoPlace kChengdu{QStringLiteral("成都市"), QStringLiteral("武侯区"), QStringLiteral("玉林")};
const QString kChengduText = QStringLiteral("成都市 武侯区 玉林");

class LocationPassTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The temporary directory is empty, so the cache must be created rather than opened;
        // anything else stops the test before it adds rows.
        ASSERT_EQ(OpenLocationCache(m_dir.filePath(QStringLiteral("Cha.mdb"))).status,
                  CacheOpenStatus::Created);
        // Any position in the same cell as this one is answered with kChengdu, so nearby positions
        // share one answer.
        m_server.addCell(104.0632, 30.6595, kChengdu);
    }
    void TearDown() override { CloseLocationCache(); }

    // A listed file as the scan adds it; withItem false leaves it out of ItemMap.
    int addRow(const QString &gps, const QString &place = QStringLiteral("..."),
               bool withItem = true)
    {
        // The row count before adding numbers the file, so the fourth row gets "P0003.JPG" and
        // seconds field 03; the seconds repeat after 60 rows.
        const int n = m_cat.list().count();
        auto item = std::make_unique<MediaItem>();
        item->filename = QStringLiteral("P%1.JPG").arg(n, 4, 10, QLatin1Char('0'));
        item->spath = QStringLiteral("/100MEDIA/");
        item->filetype = QStringLiteral("图片");
        item->filegps = gps;
        item->filemaketime =
            QStringLiteral("2016/05/01 10:20:%1").arg(n % 60, 2, 10, QLatin1Char('0'));
        // The place sub-item is set from the place argument, so tests can start a row as pending,
        // edited or padded.
        const int row = m_cat.list().addRow(
            item->filename, {item->filetype, QStringLiteral("1.00"), place, item->filemaketime, {}},
            kImagePhoto);
        const QString key = ItemKey(item->filename, item->filemaketime);
        // The key is built from name and time before the item is moved away. Without the item, the
        // pass must leave the row alone.
        if (withItem)
            m_cat.insertItem(key, std::move(item));
        return row;
    }
    QString place(int row) const { return m_cat.list().subItem(row, kSubPlace); }
    // Returns true while the pass found rows waiting; false means it switched itself off.
    bool step() { return GetLocationStep(m_cat, m_server.config()); }
    // Steps until the pass reports that nothing waits; the number of steps taken.
    int runToEnd(int limit = 100)
    {
        // A list whose first tick already returns false gives 1, and one cache hit followed by the
        // idle tick gives 2.
        for (int n = 1; n <= limit; ++n)
            if (!step())
                return n;
        // -1 means the pass never stopped within the limit, for example a row that stays pending
        // for ever.
        return -1;
    }

    QTemporaryDir m_dir;
    GeoTestServer m_server;
    Catalogue m_cat;
};

TEST_F(LocationPassTest, NoPositionsAnywhere)
{
    for (int i = 0; i < 3; ++i)
        addRow(QStringLiteral("0.0000,0.0000"));
    // The blanks around the zero position must not turn it into a real position.
    addRow(QStringLiteral(" 0.0000,0.0000 "));
    EXPECT_TRUE(step()); // rows were waiting: all of them marked in this one tick
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(place(r), kUnknown);
    EXPECT_FALSE(step());
    EXPECT_EQ(m_server.requestCount(), 0);
}

TEST_F(LocationPassTest, EmptyListSwitchesOffAtOnce)
{
    EXPECT_FALSE(step());
}

TEST_F(LocationPassTest, RowsOfOneCellCostOneRequest)
{
    addRow(QStringLiteral("104.0632,30.6595"));
    addRow(QStringLiteral("0.0000,0.0000"));
    // Both positions truncate to 104 degrees 3 minutes and 30 degrees 39 minutes, which gives the
    // key 10433039 checked below.
    addRow(QStringLiteral("104.0640,30.6600")); // same minute cell, other position

    // Row 0 needs a request, and the tick ends once it has been answered.
    EXPECT_TRUE(step());
    EXPECT_EQ(place(0), kChengduText);
    EXPECT_EQ(place(1), kPending); // the step ended with row 0
    EXPECT_EQ(CacheGet(kGps, QStringLiteral("10433039")), kChengduText);

    // Row 1 has no position and row 2 finds the stored cell, so neither needs the server.
    EXPECT_TRUE(step());
    EXPECT_EQ(place(1), kUnknown);
    EXPECT_EQ(place(2), kChengduText);
    EXPECT_FALSE(step());
    EXPECT_EQ(m_server.requestCount(), 1);

    // The next scan of the same cell asks nobody.
    addRow(QStringLiteral("104.0650,30.6620"));
    // One tick fills row 3 from the cache and the next reports nothing waiting.
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(3), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 1);
}

TEST_F(LocationPassTest, RefusalLeavesTheRowWaitingAndStoresNothing)
{
    addRow(QStringLiteral("104.0632,30.6595"));
    addRow(QStringLiteral("104.0632,30.6595"));
    // Two refusals, then the next request gets the normal answer for the cell.
    m_server.queueAnswers({GeoAnswer::Status120, GeoAnswer::Status120});

    EXPECT_TRUE(step());
    EXPECT_EQ(place(0), kPending);
    EXPECT_FALSE(CacheGet(kGps, QStringLiteral("10433039")).has_value());
    EXPECT_TRUE(step()); // the same row is asked again first
    EXPECT_EQ(place(0), kPending);
    EXPECT_EQ(place(1), kPending);
    EXPECT_TRUE(step());
    EXPECT_EQ(place(0), kChengduText);
    EXPECT_EQ(CacheGet(kGps, QStringLiteral("10433039")), kChengduText);
    // Row 1 is filled from the cell stored by the third tick, so the request count stays at 3.
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(1), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 3);
}

TEST_F(LocationPassTest, FailuresGiveUnknownAndAreNotStored)
{
    const GeoAnswer failures[] = {GeoAnswer::NoFormattedAddresses, GeoAnswer::OtherStatus,
                                  GeoAnswer::NotJson, GeoAnswer::Hang};
    // One answer is queued per row, so row r meets failure r; each failure ends its tick with
    // kUnknown.
    for (GeoAnswer a : failures) {
        addRow(QStringLiteral("104.0632,30.6595"));
        m_server.queueAnswers({a});
    }
    for (int r = 0; r < 4; ++r) {
        EXPECT_TRUE(step());
        EXPECT_EQ(place(r), kUnknown) << r;
    }
    EXPECT_FALSE(step());
    EXPECT_FALSE(CacheGet(kGps, QStringLiteral("10433039")).has_value());
    EXPECT_EQ(m_server.requestCount(), 4);
}

TEST_F(LocationPassTest, RowsWithoutItemOrWithEditedPlaceAreLeftAlone)
{
    // This row is pending but has no item, so the pass must not touch it.
    addRow(QStringLiteral("104.0632,30.6595"), kPending, false);
    addRow(QStringLiteral("104.0632,30.6595"), QStringLiteral("我的家"));
    addRow(QStringLiteral("0.0000,0.0000"), QStringLiteral("默认"));
    EXPECT_FALSE(step()); // nothing the pass may fill waits
    EXPECT_EQ(place(0), kPending);
    EXPECT_EQ(place(1), QStringLiteral("我的家"));
    EXPECT_EQ(place(2), QStringLiteral("默认"));

    // A pending mark with blanks around it is pending all the same.
    const int r = addRow(QStringLiteral("104.0632,30.6595"), QStringLiteral(" ... "));
    // Only the padded row is filled; row 0 still lacks an item and stays pending.
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(r), kChengduText);
    EXPECT_EQ(place(0), kPending);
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
    // Each answer puts the expected cell key into the place text, so the text shows which key the
    // pass derived: degrees and minutes keep their own signs, for example -0.5 gives 0 and -30.
    for (const auto &c : cases) {
        m_server.addExact(
            QString::fromUtf8(c.location),
            GeoPlace{QString::fromUtf8(c.key), QStringLiteral("区"), QStringLiteral("路")});
        addRow(QString::fromUtf8(c.gps));
    }
    // Three ticks with one request each, then the idle tick.
    EXPECT_EQ(runToEnd(), 4);
    // Requests arrive in row order, and the location parameter is latitude first, with four
    // decimals.
    const QList<GeoRequest> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString key = QString::fromUtf8(cases[i].key);
        EXPECT_EQ(requests[i].param(QStringLiteral("location")),
                  QString::fromUtf8(cases[i].location));
        EXPECT_EQ(place(i), key + QStringLiteral(" 区 路"));
        EXPECT_EQ(CacheGet(kGps, key), place(i));
    }
}

TEST_F(LocationPassTest, PositionTextsThatAreNoPositionGiveUnknown)
{
    // Empty, non-numeric, one number, three numbers and a longitude past 180: none is a position.
    for (const char *gps : {"", "abc", "104.0632", "104.0632,30.6595,12", "200.0000,30.0000"})
        addRow(QString::fromUtf8(gps));
    EXPECT_TRUE(step());
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(place(r), kUnknown) << r;
    EXPECT_FALSE(step());
    EXPECT_EQ(m_server.requestCount(), 0);
}

TEST_F(LocationPassTest, RowAddedWhileThePassRunsIsPickedUp)
{
    addRow(QStringLiteral("104.0632,30.6595"));
    addRow(QStringLiteral("104.0632,30.6595"));
    EXPECT_TRUE(step());
    // This row is added after the first tick; a later tick must still reach it.
    const int late = addRow(QStringLiteral("-0.5000,51.4779"));
    m_server.addExact(QStringLiteral("51.4779,-0.5000"), kChengdu);
    EXPECT_TRUE(step());
    EXPECT_EQ(place(1), kChengduText);
    EXPECT_EQ(place(late), kPending);
    // The late row needs its own request, made on this tick.
    EXPECT_TRUE(step());
    EXPECT_EQ(place(late), kChengduText);
    EXPECT_FALSE(step());

    // And after the timer went off, a new scan starts it again for the new rows.
    const int next = addRow(QStringLiteral("0.0000,0.0000"));
    // A zero position needs no request: one tick marks it kUnknown, the next reports idle.
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(next), kUnknown);
}

TEST_F(LocationPassTest, ClosedCacheMeansAskingEveryTime)
{
    CloseLocationCache();
    addRow(QStringLiteral("104.0632,30.6595"));
    addRow(QStringLiteral("104.0632,30.6595"));
    // Nothing is stored, so the second row asks again: two requests and a final idle tick.
    EXPECT_EQ(runToEnd(), 3);
    EXPECT_EQ(place(0), kChengduText);
    EXPECT_EQ(place(1), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 2);
}

TEST_F(LocationPassTest, CachedPendingMarkIsNotTrusted)
{
    // Such a row would otherwise keep the row, and the timer, waiting for ever.
    ASSERT_TRUE(CacheAdd(kGps, QStringLiteral("10433039"), kPending));
    addRow(QStringLiteral("104.0632,30.6595"));
    // The cached pending mark counts as absent, so the row is asked, and the answer replaces the
    // cached entry.
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(0), kChengduText);
    EXPECT_EQ(CacheGet(kGps, QStringLiteral("10433039")), kChengduText);
    addRow(QStringLiteral("104.0632,30.6595"));
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(1), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 1);
}

} // namespace
