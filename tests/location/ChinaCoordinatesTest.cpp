// GPS positions into the service's national system: published reference pairs, the mainland
// test, and what the service is sent.
#include "location/ChinaCoordinates.h"
#include "location/Geocoder.h"
#include "tests/support/GeoTestServer.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Metres between two nearby positions (flat over a few hundred metres).
double metresApart(double lon1, double lat1, double lon2, double lat2)
{
    constexpr double kMetresPerDegree = 6378137.0 * M_PI / 180.0;
    const double dy = (lat2 - lat1) * kMetresPerDegree;
    const double dx = (lon2 - lon1) * kMetresPerDegree * std::cos((lat1 + lat2) / 2 * M_PI / 180);
    return std::hypot(dx, dy);
}

struct ReferencePair
{
    const char *where;
    double lon, lat;       // GPS
    double svcLon, svcLat; // the published national-system position
};

// Published test vectors of open-source implementations of the transform, each the formula's
// own output: eviltransform's three cases, coordtransform's example, the WGS84-to-GCJ02 case of
// gcoord's unit tests and the constants of the geotool (pyxis) crate's tests.
const ReferencePair kReferencePairs[] = {
    {"Shanghai", 121.5272106, 31.1774276, 121.531541859215, 31.17530398364597},
    {"Shenzhen", 113.912316, 22.543847, 113.9171764808363, 22.540796131694766},
    {"Beijing", 116.377817, 39.911954, 116.38404722455657, 39.91334545536069},
    {"Beijing 2", 116.404, 39.915, 116.41024449916938, 39.91640428150164},
    {"Jilin", 123.0, 45.0, 123.00607541, 45.00197815},
    {"Zhejiang", 121.0917077, 30.6107779, 121.09626935575027, 30.608604331756705},
};

// A table of cities all over the mainland (gcoord's test/fixtures/china-cities.json), whose
// national-system positions come from a map service rather than from the formula: they agree
// with it to about 0.7 m, which says the formula holds in the west and far north too.
const ReferencePair kCityTable[] = {
    {"Nagqu", 92.0499619, 31.4784436, 92.0512438, 31.4762063},
    {"Xilinhot", 116.0414035, 43.9312805, 116.0482308, 43.9334573},
    {"Qinzhou", 108.6503952, 21.9828281, 108.6541485, 21.9799392},
    {"Shenyang", 123.4253306, 41.8032629, 123.4314787, 41.8057023},
    {"Jiuquan", 98.4937175, 39.7319946, 98.4943595, 39.7328234},
    {"Xichang", 102.2658401, 27.8850446, 102.2673386, 27.8816151},
    {"Quanzhou", 118.6711365, 24.8770487, 118.6756787, 24.8741363},
};

double checkPair(const ReferencePair &p)
{
    EXPECT_TRUE(isInMainlandChina(p.lon, p.lat)) << p.where;
    const LonLat got = gpsToServiceCoords(p.lon, p.lat);
    // The shift itself is hundreds of metres: the pairs do test something.
    EXPECT_GT(metresApart(p.lon, p.lat, p.svcLon, p.svcLat), 100.0) << p.where;
    const LonLat back = serviceToGpsCoords(got.lon, got.lat);
    EXPECT_LT(metresApart(back.lon, back.lat, p.lon, p.lat), 0.001) << p.where;
    const double error = metresApart(got.lon, got.lat, p.svcLon, p.svcLat);
    std::printf("  %-9s error %.3f m\n", p.where, error);
    return error;
}

TEST(GeocoderCoordsTest, PublishedReferencePairsWithinHalfAMetre)
{
    for (const ReferencePair &p : kReferencePairs)
        EXPECT_LT(checkPair(p), 0.5) << p.where;
    for (const ReferencePair &p : kCityTable)
        EXPECT_LT(checkPair(p), 1.0) << p.where;
}

TEST(GeocoderCoordsTest, PositionsOutsideTheMainlandStayAsTheyAre)
{
    const struct
    {
        const char *where;
        double lon, lat;
    } outside[] = {
        {"Tokyo", 139.6917, 35.6895},
        {"Seoul", 126.9780, 37.5665},
        {"London", -0.1276, 51.5072},
        {"Sydney", 151.2093, -33.8688},
        {"Taipei", 121.5654, 25.0330},
        {"Hanoi", 105.8342, 21.0278},
        // Just beyond the outermost edges of the mainland's boxes.
        {"west of the west edge", 73.1245, 39.0},
        {"north of the north edge", 125.0, 54.1416},
        {"east of the east edge", 135.0003, 48.0},
        {"south of the south edge", 110.0, 17.8715},
        {"south of the Xinjiang box's south edge", 80.0, 29.5296},
        {"on the longitude of Kashgar, beyond the west edge", 73.0, 39.4},
    };
    for (const auto &o : outside) {
        EXPECT_FALSE(isInMainlandChina(o.lon, o.lat)) << o.where;
        const LonLat got = gpsToServiceCoords(o.lon, o.lat);
        EXPECT_EQ(got.lon, o.lon) << o.where;
        EXPECT_EQ(got.lat, o.lat) << o.where;
    }
    // Just inside those edges the shift applies.
    for (const LonLat in : {LonLat{73.1247, 39.0}, LonLat{125.0, 54.1414}, LonLat{135.0001, 48.0},
                            LonLat{110.0, 17.8716}, LonLat{80.0, 29.5298}}) {
        EXPECT_TRUE(isInMainlandChina(in.lon, in.lat)) << in.lon << "," << in.lat;
        const LonLat got = gpsToServiceCoords(in.lon, in.lat);
        EXPECT_GT(metresApart(in.lon, in.lat, got.lon, got.lat), 50.0) << in.lon << "," << in.lat;
    }
    EXPECT_FALSE(isInMainlandChina(std::nan(""), 30.0));
}

TEST(GeocoderCoordsTest, ServiceLocationTextsFollowTheSetting)
{
    GeocoderConfig cfg;
    const auto [lon, lat] = serviceLocation(u"121.5272"_s, u"31.1774"_s, cfg);
    const LonLat expected = gpsToServiceCoords(121.5272, 31.1774);
    EXPECT_EQ(lon, QString::number(expected.lon, 'f', 6));
    EXPECT_EQ(lat, QString::number(expected.lat, 'f', 6));
    EXPECT_NE(lon.left(8), u"121.5272"_s);

    // Outside the mainland, and any text that is no number, go as written.
    for (const auto &[x, y] :
         {std::pair{u"-0.5000"_s, u"51.4779"_s}, std::pair{u"139.6917"_s, u"35.6895"_s},
          std::pair{u"104.0632&key=X"_s, u"30.6595"_s}}) {
        const auto sent = serviceLocation(x, y, cfg);
        EXPECT_EQ(sent.first, x);
        EXPECT_EQ(sent.second, y);
    }
    cfg.coords = GeocoderCoords::Service;
    const auto raw = serviceLocation(u"121.5272"_s, u"31.1774"_s, cfg);
    EXPECT_EQ(raw.first, u"121.5272"_s);
    EXPECT_EQ(raw.second, u"31.1774"_s);
}

TEST(GeocoderCoordsTest, ServiceIsSentTheConvertedPosition)
{
    GeoTestServer server;
    server.addCell(104.0632, 30.6595, {u"成都市"_s, u"武侯区"_s, u"玉林"_s});
    const QString place = reverseGeocode(u"104.0632"_s, u"30.6595"_s, server.config());
    EXPECT_EQ(place, u"成都市 武侯区 玉林"_s);
    ASSERT_EQ(server.requestCount(), 1);
    const QStringList sent = server.requests().first().param(u"location"_s).split(u',');
    ASSERT_EQ(sent.size(), 2);
    const LonLat expected = gpsToServiceCoords(104.0632, 30.6595);
    EXPECT_NEAR(sent[0].toDouble(), expected.lat, 1e-6);
    EXPECT_NEAR(sent[1].toDouble(), expected.lon, 1e-6);
    const double shift = metresApart(104.0632, 30.6595, sent[1].toDouble(), sent[0].toDouble());
    EXPECT_GT(shift, 200.0);
    EXPECT_LT(shift, 800.0);
}

} // namespace
