// Reverse geocoding against a real HTTP server on 127.0.0.1, the cell key and position texts.
#include "location/Geocoder.h"
#include "GeoTestServer.h"

#include <gtest/gtest.h>
#include <QMutex>
#include <QTcpServer>

namespace {

const GeoPlace kChengdu{QStringLiteral("成都市"), QStringLiteral("武侯区"),
                        QStringLiteral("玉林(玉林北路)")};

TEST(CellKeyTest, WholeDegreesAndMinutesOfLongitudeThenLatitude)
{
    const struct
    {
        double lon, lat;
        const char *key;
    } cases[] = {
        {104.0632, 30.6595, "10433039"},
        // A zero degree part is written without its sign.
        {-0.5, 51.4779, "0-305128"},
        {113.9516, 22.5348, "113572232"},
        {-43.2, -22.5, "-43-12-22-30"},
        {0.0, 0.0, "0000"},
        {179.9999, -89.9999, "17959-89-59"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CellKey(c.lon, c.lat), QString::fromUtf8(c.key)) << c.lon << "," << c.lat;
}

TEST(PositionTextTest, TwoFiniteCoordinatesInRange)
{
    const auto p = ParsePositionText(QStringLiteral("104.0632,30.6595"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->lonText, QStringLiteral("104.0632"));
    EXPECT_EQ(p->latText, QStringLiteral("30.6595"));
    EXPECT_DOUBLE_EQ(p->lon, 104.0632);
    EXPECT_DOUBLE_EQ(p->lat, 30.6595);

    const auto west = ParsePositionText(QStringLiteral(" -0.5000 , -51.4779 "));
    ASSERT_TRUE(west.has_value());
    EXPECT_EQ(west->lonText, QStringLiteral("-0.5000"));
    EXPECT_EQ(west->latText, QStringLiteral("-51.4779"));

    for (const char *bad :
         {"", "104.0632", "104.0632,", ",30.6595", "104,30,5", "abc,30.6595", "104.0632;30.6595",
          "181.0000,30.0000", "104.0000,-90.5000", "nan,1", "inf,1", "1,0x10"})
        EXPECT_FALSE(ParsePositionText(QString::fromUtf8(bad)).has_value()) << bad;
}

class GeocoderTest : public ::testing::Test
{
protected:
    GeocoderTest() { m_server.addCell(104.0632, 30.6595, kChengdu); }
    QString geocode(const QString &lon = QStringLiteral("104.0632"),
                    const QString &lat = QStringLiteral("30.6595"))
    {
        return ReverseGeocode(lon, lat, m_server.config());
    }
    GeoTestServer m_server;
};

TEST_F(GeocoderTest, AnswersBecomePlaceTexts)
{
    const struct
    {
        GeoAnswer answer;
        QString place;
    } cases[] = {
        {GeoAnswer::Normal, QStringLiteral("成都市 武侯区 玉林(玉林北路)")},
        {GeoAnswer::Status120, QStringLiteral("...")},
        {GeoAnswer::OtherStatus, QStringLiteral("未知")},
        {GeoAnswer::NotJson, QStringLiteral("未知")},
        {GeoAnswer::NoFormattedAddresses, QStringLiteral("未知")},
        {GeoAnswer::CityNotText, QStringLiteral("未知")},
        {GeoAnswer::EmptyBody, QStringLiteral("未知")},
        {GeoAnswer::HttpError, QStringLiteral("未知")},
    };
    int n = 0;
    for (const auto &c : cases) {
        m_server.setAnswer(c.answer);
        EXPECT_EQ(geocode(), c.place) << int(c.answer);
        EXPECT_EQ(m_server.requestCount(), ++n);
    }
    // A position the service has no place for.
    m_server.setAnswer(GeoAnswer::Normal);
    EXPECT_EQ(geocode(QStringLiteral("10.0000"), QStringLiteral("10.0000")),
              QStringLiteral("未知"));
}

TEST_F(GeocoderTest, EmptyPiecesAreJoinedAllTheSame)
{
    m_server.addExact(QStringLiteral("1.0000,2.0000"), GeoPlace{"", "某区", ""});
    EXPECT_EQ(geocode(QStringLiteral("2.0000"), QStringLiteral("1.0000")),
              QStringLiteral(" 某区 "));
}

TEST_F(GeocoderTest, RequestCarriesLatitudeFirstAndTheKey)
{
    EXPECT_EQ(geocode(), kChengdu.city + u' ' + kChengdu.district + u' ' + kChengdu.recommend);
    ASSERT_EQ(m_server.requestCount(), 1);
    EXPECT_EQ(m_server.requests().first().target,
              QByteArray("/ws/geocoder/v1/?location=30.6595,104.0632&get_poi=0&key=") +
                  kTestGeocoderKey);

    geocode(QStringLiteral("-0.5000"), QStringLiteral("-51.4779"));
    EXPECT_EQ(m_server.requests().last().target,
              QByteArray("/ws/geocoder/v1/?location=-51.4779,-0.5000&get_poi=0&key=") +
                  kTestGeocoderKey);

    // A base address given with a trailing slash makes no double slash.
    GeocoderConfig cfg = m_server.config();
    cfg.baseUrl += u'/';
    ReverseGeocode(QStringLiteral("104.0632"), QStringLiteral("30.6595"), cfg);
    EXPECT_EQ(m_server.requests().last().path, QStringLiteral("/ws/geocoder/v1/"));
}

TEST_F(GeocoderTest, TextsCannotAddQueryParameters)
{
    GeocoderConfig cfg = m_server.config();
    cfg.key = QStringLiteral("K&get_poi=1#frag");
    EXPECT_EQ(ReverseGeocode(QStringLiteral("104.0632&key=X"), QStringLiteral("30.6595#y"), cfg),
              QStringLiteral("未知")); // wrong key: the service refuses
    ASSERT_EQ(m_server.requestCount(), 1);
    const GeoRequest r = m_server.requests().first();
    ASSERT_EQ(r.params.size(), 3) << r.target.toStdString();
    EXPECT_EQ(r.param(QStringLiteral("location")), QStringLiteral("30.6595#y,104.0632&key=X"));
    EXPECT_EQ(r.param(QStringLiteral("get_poi")), QStringLiteral("0"));
    EXPECT_EQ(r.param(QStringLiteral("key")), cfg.key);
}

TEST_F(GeocoderTest, SilentOrAbsentServerGivesUnknown)
{
    m_server.setAnswer(GeoAnswer::Hang);
    GeocoderConfig cfg = m_server.config();
    cfg.limits = HttpLimits{500, 300};
    EXPECT_EQ(ReverseGeocode(QStringLiteral("104.0632"), QStringLiteral("30.6595"), cfg),
              QStringLiteral("未知"));
    EXPECT_EQ(m_server.requestCount(), 1);

    // A port nobody listens on: take one and give it back.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    cfg.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    EXPECT_EQ(ReverseGeocode(QStringLiteral("104.0632"), QStringLiteral("30.6595"), cfg),
              QStringLiteral("未知"));
}

QMutex g_logMutex;
QStringList g_log;

void captureMessage(QtMsgType, const QMessageLogContext &ctx, const QString &msg)
{
    QMutexLocker lock(&g_logMutex);
    g_log << QString::fromUtf8(ctx.category ? ctx.category : "") + u' ' + msg;
}

TEST_F(GeocoderTest, KeyNeverReachesTheLog)
{
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    m_server.queueAnswers({GeoAnswer::OtherStatus, GeoAnswer::NotJson, GeoAnswer::Hang,
                           GeoAnswer::NoFormattedAddresses});
    for (int i = 0; i < 4; ++i)
        geocode();
    qInstallMessageHandler(previous);
    EXPECT_EQ(m_server.requestCount(), 4);
    QMutexLocker lock(&g_logMutex);
    EXPECT_FALSE(g_log.isEmpty());    // the failures were logged ...
    for (const QString &line : g_log) // ... without the key
        EXPECT_FALSE(line.contains(QLatin1String("QMTRA"))) << line.toStdString();
}

} // namespace
