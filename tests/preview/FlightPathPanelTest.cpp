// The picture of the flight alone, on the offscreen platform: where its path lands in the
// panel's pixels against the record's extent, the current position, and what a click asks for.
#include "preview/FlightPathPanel.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kMetresPerDegree = 6371008.8 * M_PI / 180.0;

// A loop round (lon, lat): radii in metres east-west and north-south, one point a second from
// firstSecond, heights above take-off rising by a metre a second; home at the centre.
FlightPath loop(double lon, double lat, double eastMetres, double northMetres, int n,
                int firstSecond)
{
    FlightPath path;
    const double east = kMetresPerDegree * std::cos(lat * M_PI / 180.0);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        TrackPoint p;
        p.second = firstSecond + i;
        p.longitude = lon + eastMetres * std::cos(a) / east;
        p.latitude = lat + northMetres * std::sin(a) / kMetresPerDegree;
        p.hasRel = true;
        p.relAltitude = float(i);
        p.hasAbs = true;
        p.absAltitude = float(100 + i);
        path.points.push_back(p);
    }
    path.hasHome = true;
    path.homeLongitude = lon;
    path.homeLatitude = lat;
    return path;
}

// Pixels of the path's colour inside area.
QRect pathBox(const QImage &image, const QRect &area)
{
    const QColor want = QColor::fromRgb(FlightPathPanel::kPathColor);
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
                std::abs(c.blue() - want.blue()) < 40)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

class FlightPathPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        panel.resize(280, 400);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }
    FlightPathPanel panel;
};

// The path fits the plan at one scale in metres on both axes, centred, north up: the record's
// westmost, eastmost, northmost and southmost points are the drawn path's edges.
TEST_F(FlightPathPanelTest, ThePathsBoxIsTheRecordsExtentAtOneScale)
{
    const struct
    {
        const char *name;
        double lat;
        double eastMetres, northMetres;
    } cases[] = {
        {"wide, near the equator", 1.0, 900, 300},
        {"tall, far north", 60.0, 150, 700},
        {"round, south of the equator", -33.9, 40, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FlightPath path = loop(113.95, c.lat, c.eastMetres, c.northMetres, 120, 0);
        panel.setPath(path);
        panel.setCurrentSecond(-1);

        double west = 1e9, eastmost = -1e9, south = 1e9, north = -1e9;
        int westI = 0, northI = 0;
        for (size_t i = 0; i < path.points.size(); ++i) {
            const TrackPoint &p = path.points[i];
            if (p.longitude < west)
                west = p.longitude, westI = int(i);
            eastmost = std::max(eastmost, p.longitude);
            south = std::min(south, p.latitude);
            if (p.latitude > north)
                north = p.latitude, northI = int(i);
        }
        const double midLat = (south + north) / 2;
        const double widthM =
            (eastmost - west) * kMetresPerDegree * std::cos(midLat * M_PI / 180.0);
        const double heightM = (north - south) * kMetresPerDegree;
        const QRectF plan = panel.planArea();
        const double scale = std::min(plan.width() / widthM, plan.height() / heightM);
        const QSizeF size(widthM * scale, heightM * scale);
        const QRectF expected(plan.center() - QPointF(size.width() / 2, size.height() / 2), size);

        const QImage image = panel.grab().toImage();
        const QRect drawn = pathBox(image, panel.planArea());
        ASSERT_FALSE(drawn.isNull());
        // The pen is two pixels wide: its edge lies a pixel or two outside the points.
        EXPECT_NEAR(drawn.left(), expected.left(), 2.0);
        EXPECT_NEAR(drawn.right() + 1, expected.right(), 2.0);
        EXPECT_NEAR(drawn.top(), expected.top(), 2.0);
        EXPECT_NEAR(drawn.bottom() + 1, expected.bottom(), 2.0);
        // One scale: the drawn box has the extent's proportions in metres.
        EXPECT_NEAR(double(drawn.width()) / drawn.height(), widthM / heightM,
                    0.05 * widthM / heightM + 0.05);
        // North up, west left.
        EXPECT_NEAR(panel.planPoint(northI).y(), expected.top(), 1.0);
        EXPECT_NEAR(panel.planPoint(westI).x(), expected.left(), 1.0);

        // The scale bar: a round length (1, 2 or 5 times a power of ten) no longer than 40 %
        // of the plan's width and more than 16 %.
        const double bar = panel.scaleBarMetres();
        const double mantissa = bar / std::pow(10.0, std::floor(std::log10(bar)));
        EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                    std::abs(mantissa - 5) < 1e-9)
            << bar;
        EXPECT_LE(bar * scale, plan.width() * 0.4 + 1e-6);
        EXPECT_GT(bar * scale, plan.width() * 0.16);
    }
}

TEST_F(FlightPathPanelTest, TheCurrentPositionIsTheLastPointAtOrBeforeTheSecond)
{
    FlightPath path = loop(113.95, 22.53, 300, 300, 8, 0);
    // A gap in the record: no point for seconds 4 and 5.
    for (size_t i = 4; i < path.points.size(); ++i)
        path.points[i].second += 2;
    panel.setPath(path);
    const auto redAt = [&](QPointF at) {
        const QColor c = panel.grab().toImage().pixelColor(at.toPoint());
        return c.red() > 200 && c.green() < 120 && c.blue() < 120;
    };
    EXPECT_FALSE(redAt(panel.planPoint(2)));
    panel.setCurrentSecond(2);
    EXPECT_TRUE(redAt(panel.planPoint(2)));
    panel.setCurrentSecond(5); // in the gap: the point of second 3
    EXPECT_TRUE(redAt(panel.planPoint(3)));
    EXPECT_FALSE(redAt(panel.planPoint(2)));
    panel.setCurrentSecond(-1);
    EXPECT_FALSE(redAt(panel.planPoint(3)));
}

// A click on a drawn point asks for its second; on the height strip, the second under it; far
// from the path, nothing.
TEST_F(FlightPathPanelTest, ClicksAskForTheSecondUnderThem)
{
    // Seconds from 7: a second is never taken for an index.
    const FlightPath path = loop(120.15, 30.26, 500, 250, 90, 7);
    panel.setPath(path);
    QSignalSpy asked(&panel, &FlightPathPanel::seekRequested);
    for (int i : {0, 13, 45, 71, 89}) {
        QTest::mouseClick(&panel, Qt::LeftButton, {}, panel.planPoint(i).toPoint());
        ASSERT_EQ(asked.size(), 1) << i;
        EXPECT_NEAR(asked.takeFirst().at(0).toInt(), path.points[size_t(i)].second, 1) << i;
    }
    const QRect strip = panel.heightArea();
    for (int second : {7, 30, 60, 96}) {
        QTest::mouseClick(&panel, Qt::LeftButton, {},
                          QPoint(int(std::lround(panel.heightX(second))), strip.center().y()));
        ASSERT_EQ(asked.size(), 1) << second;
        EXPECT_NEAR(asked.takeFirst().at(0).toInt(), second, 1) << second;
    }
    // The plan's corner is far from the loop; the right button asks nothing either.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, panel.planArea().topLeft() + QPoint(1, 1));
    QTest::mouseClick(&panel, Qt::RightButton, {}, panel.planPoint(10).toPoint());
    EXPECT_EQ(asked.size(), 0);
    // Without a path nothing is asked.
    panel.setPath({});
    QTest::mouseClick(&panel, Qt::LeftButton, {}, panel.planArea().center());
    QTest::mouseClick(&panel, Qt::LeftButton, {}, strip.center());
    EXPECT_EQ(asked.size(), 0);
}

// Heights above take-off where the record has them, else above the sea.
TEST_F(FlightPathPanelTest, HeightsAboveTakeOffWhereTheRecordHasThem)
{
    FlightPath path = loop(113.95, 22.53, 300, 300, 10, 0);
    panel.setPath(path);
    EXPECT_TRUE(panel.heightsAboveTakeOff());
    for (TrackPoint &p : path.points)
        p.hasRel = false;
    panel.setPath(path);
    EXPECT_FALSE(panel.heightsAboveTakeOff());
}

} // namespace
