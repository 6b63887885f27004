// The location pass over a real catalogue, a real cache file and the test service.
#include "catalogue/LocationPass.h"
#include "catalogue/Catalogue.h"
#include "location/LocationCache.h"
#include "tests/support/GeoTestServer.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kGps = QString::fromLatin1(kCacheTableGps);
const QString kPending = u"..."_s;
const QString kUnknown = u"未知"_s;
const GeoPlace kChengdu{u"成都市"_s, u"武侯区"_s, u"玉林"_s};
const QString kChengduText = u"成都市 武侯区 玉林"_s;

class LocationPassTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(openLocationCache(m_dir.filePath(u"Cha.mdb"_s)).status, CacheOpenStatus::Created);
        m_server.addCell(104.0632, 30.6595, kChengdu);
    }
    void TearDown() override { closeLocationCache(); }

    // A listed file as the scan adds it; withItem false leaves it out of items.
    int addRow(const QString &gps, const QString &place = u"..."_s, bool withItem = true)
    {
        const int n = m_cat.list().count();
        auto item = std::make_unique<MediaItem>();
        item->fileName = u"P%1.JPG"_s.arg(n, 4, 10, QChar(u'0'));
        item->folder = u"/100MEDIA/"_s;
        item->kind = u"图片"_s;
        item->position = gps;
        item->shootingTime = u"2016/05/01 10:20:%1"_s.arg(n % 60, 2, 10, QChar(u'0'));
        const int row = m_cat.list().addRow(
            item->fileName, {item->kind, u"1.00"_s, place, item->shootingTime, {}}, kIconPhoto);
        const QString key = itemKey(item->fileName, item->shootingTime);
        if (withItem)
            m_cat.insertItem(key, std::move(item));
        return row;
    }
    QString place(int row) const { return m_cat.list().subItem(row, kSubPlace); }
    bool step() { return locationPassStep(m_cat, m_server.config()); }
    // Steps until the pass reports that nothing waits; the number of steps taken.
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
};

TEST_F(LocationPassTest, NoPositionsAnywhere)
{
    for (int i = 0; i < 3; ++i)
        addRow(u"0.0000,0.0000"_s);
    addRow(u" 0.0000,0.0000 "_s);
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
    addRow(u"104.0632,30.6595"_s);
    addRow(u"0.0000,0.0000"_s);
    addRow(u"104.0640,30.6600"_s); // same minute cell, other position

    EXPECT_TRUE(step());
    EXPECT_EQ(place(0), kChengduText);
    EXPECT_EQ(place(1), kPending); // the step ended with row 0
    EXPECT_EQ(cacheGet(kGps, u"10433039"_s), kChengduText);

    EXPECT_TRUE(step());
    EXPECT_EQ(place(1), kUnknown);
    EXPECT_EQ(place(2), kChengduText);
    EXPECT_FALSE(step());
    EXPECT_EQ(m_server.requestCount(), 1);

    // The next scan of the same cell asks nobody.
    addRow(u"104.0650,30.6620"_s);
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(3), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 1);
}

TEST_F(LocationPassTest, RefusalLeavesTheRowWaitingAndStoresNothing)
{
    addRow(u"104.0632,30.6595"_s);
    addRow(u"104.0632,30.6595"_s);
    m_server.queueAnswers({GeoAnswer::Status120, GeoAnswer::Status120});

    EXPECT_TRUE(step());
    EXPECT_EQ(place(0), kPending);
    EXPECT_FALSE(cacheGet(kGps, u"10433039"_s).has_value());
    EXPECT_TRUE(step()); // the same row is asked again first
    EXPECT_EQ(place(0), kPending);
    EXPECT_EQ(place(1), kPending);
    EXPECT_TRUE(step());
    EXPECT_EQ(place(0), kChengduText);
    EXPECT_EQ(cacheGet(kGps, u"10433039"_s), kChengduText);
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(1), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 3);
}

TEST_F(LocationPassTest, FailuresGiveUnknownAndAreNotStored)
{
    const GeoAnswer failures[] = {GeoAnswer::NoFormattedAddresses, GeoAnswer::OtherStatus,
                                  GeoAnswer::NotJson, GeoAnswer::Hang};
    for (GeoAnswer a : failures) {
        addRow(u"104.0632,30.6595"_s);
        m_server.queueAnswers({a});
    }
    for (int r = 0; r < 4; ++r) {
        EXPECT_TRUE(step());
        EXPECT_EQ(place(r), kUnknown) << r;
    }
    EXPECT_FALSE(step());
    EXPECT_FALSE(cacheGet(kGps, u"10433039"_s).has_value());
    EXPECT_EQ(m_server.requestCount(), 4);
}

TEST_F(LocationPassTest, RowsWithoutItemOrWithEditedPlaceAreLeftAlone)
{
    addRow(u"104.0632,30.6595"_s, kPending, false);
    addRow(u"104.0632,30.6595"_s, u"我的家"_s);
    addRow(u"0.0000,0.0000"_s, u"默认"_s);
    EXPECT_FALSE(step()); // nothing the pass may fill waits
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
        EXPECT_EQ(cacheGet(kGps, key), place(i));
    }
}

TEST_F(LocationPassTest, PositionTextsThatAreNoPositionGiveUnknown)
{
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

TEST_F(LocationPassTest, ClosedCacheMeansAskingEveryTime)
{
    closeLocationCache();
    addRow(u"104.0632,30.6595"_s);
    addRow(u"104.0632,30.6595"_s);
    EXPECT_EQ(runToEnd(), 3);
    EXPECT_EQ(place(0), kChengduText);
    EXPECT_EQ(place(1), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 2);
}

TEST_F(LocationPassTest, CachedPendingMarkIsNotTrusted)
{
    // Such a row would otherwise keep the row, and the timer, waiting for ever.
    ASSERT_TRUE(cacheAdd(kGps, u"10433039"_s, kPending));
    addRow(u"104.0632,30.6595"_s);
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(0), kChengduText);
    EXPECT_EQ(cacheGet(kGps, u"10433039"_s), kChengduText);
    addRow(u"104.0632,30.6595"_s);
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(place(1), kChengduText);
    EXPECT_EQ(m_server.requestCount(), 1);
}

} // namespace
