// Reverse geocoding against a real HTTP server on 127.0.0.1, the cell key and position texts.
#include "location/Geocoder.h"
#include "tests/support/GeoTestServer.h"

#include <gtest/gtest.h>
#include <QMutex>
#include <QTcpServer>

using namespace Qt::Literals::StringLiterals;

namespace {

const GeoPlace kChengdu{u"成都市"_s, u"武侯区"_s, u"玉林(玉林北路)"_s};

// Cases go through cellKey, which writes whole degrees then whole minutes (cut toward zero, not
// padded) of longitude, then of latitude. For example, 104.0632 gives 104 and 0.0632 × 60 = 3.79,
// so "1043"; 30.6595 gives 30 and 39.57, so "3039"; together "10433039". For -43.2, the minutes
// are -12, so the key starts "-43-12".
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
    // The streamed coordinates name the failing case in the test output.
    for (const auto &c : cases)
        EXPECT_EQ(cellKey(c.lon, c.lat), QString::fromUtf8(c.key)) << c.lon << "," << c.lat;
}

// parsePositionText keeps each coordinate's text trimmed of outer blanks beside its parsed value.
// It accepts only two comma-separated finite numbers within longitude and latitude range.
TEST(PositionTextTest, TwoFiniteCoordinatesInRange)
{
    const auto p = parsePositionText(u"104.0632,30.6595"_s);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->lonText, u"104.0632"_s);
    EXPECT_EQ(p->latText, u"30.6595"_s);
    EXPECT_DOUBLE_EQ(p->lon, 104.0632);
    EXPECT_DOUBLE_EQ(p->lat, 30.6595);

    // Blanks around either number are trimmed away, and the digits are kept exactly, including
    // trailing zeros.
    const auto west = parsePositionText(u" -0.5000 , -51.4779 "_s);
    ASSERT_TRUE(west.has_value());
    EXPECT_EQ(west->lonText, u"-0.5000"_s);
    EXPECT_EQ(west->latText, u"-51.4779"_s);

    // These are rejected: empty or missing parts, a third part, a non-number, a wrong separator,
    // longitude beyond 180, latitude below -90, nan, inf and hex notation.
    for (const char *bad :
         {"", "104.0632", "104.0632,", ",30.6595", "104,30,5", "abc,30.6595", "104.0632;30.6595",
          "181.0000,30.0000", "104.0000,-90.5000", "nan,1", "inf,1", "1,0x10"})
        EXPECT_FALSE(parsePositionText(QString::fromUtf8(bad)).has_value()) << bad;
}

// Each test starts with a fresh local server that already knows one place, at the Chengdu cell.
class GeocoderTest : public ::testing::Test
{
protected:
    GeocoderTest() { m_server.addCell(104.0632, 30.6595, kChengdu); }
    // Both texts default to the position whose cell the constructor registered, so a plain
    // geocode() asks for that place.
    QString geocode(const QString &lon = u"104.0632"_s, const QString &lat = u"30.6595"_s)
    {
        return reverseGeocode(lon, lat, m_server.config());
    }
    GeoTestServer m_server;
};

// Each kind of server answer is turned into the text reverseGeocode returns. Only a normal answer
// names a place. Status120 yields the "..." text, and every other failure yields 未知.
TEST_F(GeocoderTest, AnswersBecomePlaceTexts)
{
    const struct
    {
        GeoAnswer answer;
        QString place;
    } cases[] = {
        {GeoAnswer::Normal, u"成都市 武侯区 玉林(玉林北路)"_s},
        {GeoAnswer::Status120, u"..."_s},
        {GeoAnswer::OtherStatus, u"未知"_s},
        {GeoAnswer::NotJson, u"未知"_s},
        {GeoAnswer::NoFormattedAddresses, u"未知"_s},
        {GeoAnswer::CityNotText, u"未知"_s},
        {GeoAnswer::EmptyBody, u"未知"_s},
        {GeoAnswer::HttpError, u"未知"_s},
    };
    // The count rises by exactly one per call, so no answer makes reverseGeocode retry or skip the
    // server.
    int n = 0;
    for (const auto &c : cases) {
        m_server.setAnswer(c.answer);
        EXPECT_EQ(geocode(), c.place) << int(c.answer);
        EXPECT_EQ(m_server.requestCount(), ++n);
    }
    // A position the service has no place for.
    m_server.setAnswer(GeoAnswer::Normal);
    // Here the server answers normally but has no place registered for this position.
    EXPECT_EQ(geocode(u"10.0000"_s, u"10.0000"_s), u"未知"_s);
}

TEST_F(GeocoderTest, EmptyPiecesAreJoinedAllTheSame)
{
    // The pieces are joined with one blank each even when empty: "" + " " + "某区" + " " + "" gives
    // " 某区 ".
    m_server.addExact(u"1.0000,2.0000"_s, GeoPlace{"", "某区", ""});
    EXPECT_EQ(geocode(u"2.0000"_s, u"1.0000"_s), u" 某区 "_s);
}

// An answer naming nothing once became a cached "  ..." that kept its rows waiting for ever.
TEST_F(GeocoderTest, AnswersThatNameNoPlaceGiveUnknown)
{
    // atLimit is the longest piece still accepted; beyond is one character longer.
    const QString atLimit(kMaxPlacePieceLength, u'长');
    const QString beyond(kMaxPlacePieceLength + 1, u'长');
    const struct
    {
        const char *name;
        GeoPlace place;
        QString expected;
    } cases[] = {
        {"empty pieces, recommend ...", {"", "", "..."}, u"未知"_s},
        {"all empty", {"", "", ""}, u"未知"_s},
        {"control characters only", {"\t", "\r\n", " "}, u"未知"_s},
        {"unknown in the pieces", {"", "未知", ""}, u"未知"_s},
        {"pieces at the limit",
         {atLimit, atLimit, atLimit},
         atLimit + u' ' + atLimit + u' ' + atLimit},
        {"city beyond the limit", {beyond, "区", "路"}, u"未知"_s},
        {"recommend beyond the limit", {"市", "区", beyond}, u"未知"_s},
        {"a 1 MB city", {QString(1 << 20, u'x'), "区", "路"}, u"未知"_s},
    };
    int n = 0;
    for (const auto &c : cases) {
        // With ++n padded to four digits, the latitudes run "1.0001", "1.0002" and so on, so every
        // case gets its own exact position on the server.
        const QString lat = u"1.%1"_s.arg(++n, 4, 10, QChar(u'0'));
        m_server.addExact(lat + u",2.0000"_s, c.place);
        EXPECT_EQ(geocode(u"2.0000"_s, lat), c.expected) << c.name;
    }
    // Each case made exactly one request, whatever its outcome.
    EXPECT_EQ(m_server.requestCount(), n);
}

// isResolvedPlace decides whether a text names a real place. Blank, "..." or 未知 texts (after
// trimming) are not places. Neither is any text that cannot be three pieces within
// kMaxPlacePieceLength separated by at most two blanks.
TEST(PlaceTextTest, OneRuleForARealPlace)
{
    const QString piece(kMaxPlacePieceLength, u'x');
    const struct
    {
        QString text;
        bool real;
    } cases[] = {
        {u"成都市 武侯区 玉林"_s, true},
        {u" 某区 "_s, true},
        {u"..."_s, false},
        {u"  ... "_s, false},
        {u"\t...\r\n"_s, false},
        {u"未知"_s, false},
        {u" 未知 "_s, false},
        {u""_s, false},
        {u"   "_s, false},
        {QString(), false},
        // A full-width space is no blank: it survives trimming, so the text is a place.
        {u"\u3000...\u3000"_s, true},
        {u"...."_s, true},
        {piece + u' ' + piece + u' ' + piece, true},
        {piece + u"  "_s + piece, true},
        {piece + u"x "_s + u'a', false},
        {u"a "_s + piece + u"x b"_s, false},
        // Beyond three pieces and two blanks, however it is cut.
        {piece + u"          "_s + piece + u' ' + piece, false},
        {QString(kMaxPlaceTextLength, u'x'), false},
        {QString(kMaxPlaceTextLength + 1, u'x'), false},
    };
    // A false result here means the text must not be treated as a resolved place.
    for (const auto &c : cases)
        EXPECT_EQ(isResolvedPlace(c.text), c.real) << c.text.toStdString();
}

TEST_F(GeocoderTest, RequestCarriesLatitudeFirstAndTheKey)
{
    // A position in mainland China goes out converted (GeocoderCoordsTest); told that the
    // positions are the service's own, the program sends them as they are.
    GeocoderConfig unchanged = m_server.config();
    // GeocoderCoords::Service sends the texts unconverted, so the request can be compared with the
    // input digits.
    unchanged.coords = GeocoderCoords::Service;
    reverseGeocode(u"104.0632"_s, u"30.6595"_s, unchanged);
    ASSERT_EQ(m_server.requestCount(), 1);
    // The service expects latitude before longitude, so the input pair 104.0632, 30.6595 goes out
    // as location=30.6595,104.0632.
    EXPECT_EQ(m_server.requests().first().target,
              QByteArray("/ws/geocoder/v1/?location=30.6595,104.0632&get_poi=0&key=") +
                  kTestGeocoderKey);

    // This call uses the default configuration; the test expects the texts of this position to be
    // sent as they are.
    geocode(u"-0.5000"_s, u"-51.4779"_s);
    EXPECT_EQ(m_server.requests().last().target,
              QByteArray("/ws/geocoder/v1/?location=-51.4779,-0.5000&get_poi=0&key=") +
                  kTestGeocoderKey);

    // A base address given with a trailing slash makes no double slash.
    GeocoderConfig cfg = m_server.config();
    cfg.baseUrl += u'/';
    reverseGeocode(u"104.0632"_s, u"30.6595"_s, cfg);
    // Only the path is compared, since the extra slash could show up only there.
    EXPECT_EQ(m_server.requests().last().path, u"/ws/geocoder/v1/"_s);
}

TEST_F(GeocoderTest, TextsCannotAddQueryParameters)
{
    GeocoderConfig cfg = m_server.config();
    // Each text carries & or # so that unescaped it would add a parameter or cut the query short.
    cfg.key = u"K&get_poi=1#frag"_s;
    EXPECT_EQ(reverseGeocode(u"104.0632&key=X"_s, u"30.6595#y"_s, cfg),
              u"未知"_s); // wrong key: the service refuses
    ASSERT_EQ(m_server.requestCount(), 1);
    const GeoRequest r = m_server.requests().first();
    // Exactly three parameters reach the server, so every & and # was escaped. The decoded values
    // give back the raw texts unchanged.
    ASSERT_EQ(r.params.size(), 3) << r.target.toStdString();
    EXPECT_EQ(r.param(u"location"_s), u"30.6595#y,104.0632&key=X"_s);
    EXPECT_EQ(r.param(u"get_poi"_s), u"0"_s);
    EXPECT_EQ(r.param(u"key"_s), cfg.key);
}

TEST_F(GeocoderTest, SilentOrAbsentServerGivesUnknown)
{
    m_server.setAnswer(GeoAnswer::Hang);
    GeocoderConfig cfg = m_server.config();
    // The server never answers this request, so only the limits passed in end the call.
    cfg.limits = HttpLimits{500, 300};
    EXPECT_EQ(reverseGeocode(u"104.0632"_s, u"30.6595"_s, cfg), u"未知"_s);
    EXPECT_EQ(m_server.requestCount(), 1);

    // A port nobody listens on: take one and give it back.
    quint16 port = 0;
    {
        // Listening on port 0 takes a free port. The probe is destroyed when its scope ends, so
        // nothing listens there and the connection is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    cfg.baseUrl = u"http://127.0.0.1:%1"_s.arg(port);
    EXPECT_EQ(reverseGeocode(u"104.0632"_s, u"30.6595"_s, cfg), u"未知"_s);
}

// The log handler may be called from threads other than the test's, so every access to g_log holds
// this mutex.
QMutex g_logMutex;
QStringList g_log;

// Each captured line is the category name (empty when the context has none), a blank, then the
// message.
void captureMessage(QtMsgType, const QMessageLogContext &ctx, const QString &msg)
{
    QMutexLocker lock(&g_logMutex);
    // Messages are only collected here, not printed, so failures during the capture are silent.
    g_log << QString::fromUtf8(ctx.category ? ctx.category : "") + u' ' + msg;
}

TEST_F(GeocoderTest, KeyNeverReachesTheLog)
{
    // The previous handler is kept so it can be put back before the checks run.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    // One answer is used per request, in order: four failing answers for the four calls below.
    m_server.queueAnswers({GeoAnswer::OtherStatus, GeoAnswer::NotJson, GeoAnswer::Hang,
                           GeoAnswer::NoFormattedAddresses});
    for (int i = 0; i < 4; ++i)
        geocode();
    // The handler is restored before the assertions so later Qt messages go to the usual output
    // again.
    qInstallMessageHandler(previous);
    EXPECT_EQ(m_server.requestCount(), 4);
    QMutexLocker lock(&g_logMutex);
    EXPECT_FALSE(g_log.isEmpty());    // the failures were logged ...
    for (const QString &line : g_log) // ... without the key
        EXPECT_FALSE(line.contains(u"QMTRA"_s)) << line.toStdString();
}

} // namespace

namespace {

TEST(CellCentreTest, KeysReadBackToTheirCellsCentre)
{
    // Of the readings of "10433039", the one in mainland China.
    const auto chengdu = cellCentre(u"10433039"_s);
    ASSERT_TRUE(chengdu.has_value());
    EXPECT_NEAR(chengdu->first, 104 + 3.5 / 60, 1e-9);
    EXPECT_NEAR(chengdu->second, 30 + 39.5 / 60, 1e-9);
    const auto london = cellCentre(u"0-305128"_s);
    ASSERT_TRUE(london.has_value());
    EXPECT_NEAR(london->first, -30.5 / 60, 1e-9);
    EXPECT_NEAR(london->second, 51 + 28.5 / 60, 1e-9);
    // Whatever the reading, its centre lies in a cell of the same key.
    for (const auto &[lon, lat] :
         {std::pair{113.9516, 22.5348}, std::pair{-43.2, -22.5}, std::pair{151.2093, -33.8688},
          std::pair{0.0, 0.0}, std::pair{179.9999, -89.9999}, std::pair{87.6168, 43.8256},
          std::pair{-0.01, 0.01}}) {
        const QString key = cellKey(lon, lat);
        const auto c = cellCentre(key);
        ASSERT_TRUE(c.has_value()) << key.toStdString();
        EXPECT_EQ(cellKey(c->first, c->second), key);
    }
    for (const char *bad : {"", "abc", "1", "00000", "104-33039", "1046099", "10433039x"})
        EXPECT_FALSE(cellCentre(QString::fromUtf8(bad)).has_value()) << bad;
}

} // namespace
