/*
 * Draws a flight's track seen from above with its heights in a strip beneath, and turns left
 * clicks on either into seek requests. setPath runs project (degrees to metres around the track's
 * middle, plus the second and height ranges), then fit (pixels per metre and the scale bar), then
 * renderBackground, which paints everything static into m_background; resizeEvent repeats only fit
 * and renderBackground. paintEvent copies that pixmap and adds the current-position dot and the
 * strip marker, so setCurrentSecond costs a repaint, not a redraw. planPoint, heightX and heightY
 * serve both drawing and picking, so a click lands on what was drawn.
 */
#include "preview/FlightPathPanel.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Metres a degree of latitude (the mean Earth radius); a degree of longitude is this times the
// cosine of the latitude. Over a flight's few kilometres the flat projection is exact enough.
constexpr double kMetresPerDegree = 6371008.8 * M_PI / 180.0;
const QColor kBackground(32, 36, 40);
const QColor kFrame(90, 96, 104);
const QColor kText(210, 214, 220);
const QColor kHome(80, 220, 120);
const QColor kCurrent(255, 70, 60);
const QColor kHeightLine(240, 200, 80);

// The largest of 1, 2 and 5 times a power of ten that is at most metres.
double roundLength(double metres)
{
    // Also true for NaN. Example: 730 gives power 100; 5 × 100 = 500 fits, so 500. For 0.3 the
    // power is 0.1, 0.5 is too long and 0.2 is returned.
    if (!(metres > 0))
        return 0;
    const double power = std::pow(10.0, std::floor(std::log10(metres)));
    for (double step : {5.0, 2.0, 1.0})
        if (step * power <= metres)
            return step * power;
    return power;
}

QString metresText(double metres)
{
    // From 1000 m up the text is in kilometres: 2000 becomes "2 公里".
    if (metres >= 1000)
        return u"%1 公里"_s.arg(metres / 1000);
    return u"%1 米"_s.arg(metres);
}

} // namespace

FlightPathPanel::FlightPathPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"flightPath"_s);
    // paintEvent covers every pixel, with the pixmap or a fill, so Qt need not clear the widget
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 200);
    setToolTip(u"点击航迹或高度曲线,视频跳到那一秒"_s);
}

void FlightPathPanel::setPath(FlightPath path)
{
    m_path = std::move(path);
    // The order matters: fit needs project's extent, pointIndexAt needs the new points, and
    // renderBackground needs fit's scale.
    project();
    fit();
    // The current second stays; its index is looked up again because indices refer to the old
    // path's points.
    m_currentIndex = pointIndexAt(m_current);
    renderBackground();
    update();
}

void FlightPathPanel::setCurrentSecond(int second)
{
    if (second == m_current)
        return;
    m_current = second;
    m_currentIndex = pointIndexAt(second);
    update();
}

QRect FlightPathPanel::planArea() const
{
    // Three margins: above the plan, between plan and strip, and below the strip. At 280 × 360 the
    // plan is 256 × 252 and the strip starts at y 276.
    return QRect(kMargin, kMargin, std::max(1, width() - 2 * kMargin),
                 std::max(1, height() - kHeightStripHeight - 3 * kMargin));
}

QRect FlightPathPanel::heightArea() const
{
    return QRect(kMargin, height() - kMargin - kHeightStripHeight,
                 std::max(1, width() - 2 * kMargin), kHeightStripHeight);
}

QPointF FlightPathPanel::planPoint(int index) const
{
    // Any index outside the points, such as -1, gives the home point.
    const QPointF m =
        index >= 0 && size_t(index) < m_metres.size() ? m_metres[size_t(index)] : m_homeMetres;
    const QPointF c = m_extent.center();
    // y is negated because screen y grows downward while north is drawn up.
    return m_planCentre + QPointF((m.x() - c.x()) * m_scale, -(m.y() - c.y()) * m_scale);
}

double FlightPathPanel::heightX(int second) const
{
    const QRect a = heightArea();
    // With one second or none the range is empty; every second goes to the left edge instead of
    // dividing by zero.
    if (m_lastSecond <= m_firstSecond)
        return a.left();
    // Example: seconds 10 to 110 and a 256-pixel strip: second 60 is at 12 + 0.5 × 255 = 139.5.
    return a.left() +
           double(second - m_firstSecond) / (m_lastSecond - m_firstSecond) * (a.width() - 1);
}

double FlightPathPanel::heightY(float h) const
{
    // The strip's top line holds its caption.
    const QRect a = heightArea().adjusted(0, 16, 0, -3);
    // All heights equal: the line runs through the middle.
    if (m_maxHeight <= m_minHeight)
        return a.center().y();
    // The highest height is at the top of the strip, the lowest at its bottom.
    return a.top() + double(m_maxHeight - h) / double(m_maxHeight - m_minHeight) * a.height();
}

int FlightPathPanel::pointIndexAt(int second) const
{
    // Points come in the order of their seconds: the last one at or before the second.
    int index = -1;
    // -1 means no current second, so no point.
    if (second < 0)
        return index;
    // The loop stops at the first point past the second; a second before the first point gives -1.
    for (size_t i = 0; i < m_path.points.size() && m_path.points[i].second <= second; ++i)
        index = int(i);
    return index;
}

void FlightPathPanel::project()
{
    m_metres.clear();
    m_anyHeight = false;
    // Relative heights are used for the whole path as soon as any point has one; points with only
    // an absolute height then count as having none.
    m_relHeights = std::any_of(m_path.points.begin(), m_path.points.end(),
                               [](const TrackPoint &p) { return p.hasRel; });
    if (m_path.points.empty())
        return;
    double minLon = std::numeric_limits<double>::max(), maxLon = -minLon;
    double minLat = minLon, maxLat = -minLon;
    auto widen = [&](double lon, double lat) {
        minLon = std::min(minLon, lon);
        maxLon = std::max(maxLon, lon);
        minLat = std::min(minLat, lat);
        maxLat = std::max(maxLat, lat);
    };
    for (const TrackPoint &p : m_path.points)
        widen(p.longitude, p.latitude);
    if (m_path.hasHome)
        widen(m_path.homeLongitude, m_path.homeLatitude);
    // The projection is centred on the middle of the box around the points and the home point.
    const double lon0 = (minLon + maxLon) / 2;
    const double lat0 = (minLat + maxLat) / 2;
    // The metres in a degree of longitude at the middle latitude: at 60° it is half of about
    // 111195 m, some 55598 m.
    const double east = kMetresPerDegree * std::cos(lat0 * M_PI / 180.0);
    auto metres = [&](double lon, double lat) {
        return QPointF((lon - lon0) * east, (lat - lat0) * kMetresPerDegree);
    };
    m_metres.reserve(m_path.points.size());
    QPointF lo(std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    QPointF hi = -lo;
    auto take = [&](QPointF m) {
        lo = QPointF(std::min(lo.x(), m.x()), std::min(lo.y(), m.y()));
        hi = QPointF(std::max(hi.x(), m.x()), std::max(hi.y(), m.y()));
    };
    for (const TrackPoint &p : m_path.points) {
        m_metres.push_back(metres(p.longitude, p.latitude));
        take(m_metres.back());
    }
    // The home point widens the extent too, so fit keeps it inside the plan.
    m_homeMetres = m_path.hasHome ? metres(m_path.homeLongitude, m_path.homeLatitude) : QPointF();
    if (m_path.hasHome)
        take(m_homeMetres);
    m_extent = QRectF(lo, hi);

    // The points are in order of their seconds, so the first and last give the range.
    m_firstSecond = m_path.points.front().second;
    m_lastSecond = m_path.points.back().second;
    for (const TrackPoint &p : m_path.points) {
        if (!hasHeight(p))
            continue;
        const float h = heightOf(p);
        // The first point with a height seeds both minimum and maximum.
        m_minHeight = m_anyHeight ? std::min(m_minHeight, h) : h;
        m_maxHeight = m_anyHeight ? std::max(m_maxHeight, h) : h;
        m_anyHeight = true;
    }
}

void FlightPathPanel::fit()
{
    const QRectF plan = planArea();
    m_planCentre = plan.center();
    const double w = m_extent.width(), h = m_extent.height();
    const double inf = std::numeric_limits<double>::infinity();
    // The same scale on both axes: the tighter of the two fits.
    m_scale = std::min(w > 0 ? plan.width() / w : inf, h > 0 ? plan.height() / h : inf);
    if (!std::isfinite(m_scale))
        m_scale = 1; // one position: any scale shows it
    // 40 % of the width in metres, rounded down: 256 × 0.4 / 0.252 ≈ 406 m becomes a 200 m bar,
    // about 50 pixels long.
    m_scaleBarMetres = m_metres.empty() ? 0 : roundLength(plan.width() * 0.4 / m_scale);
}

void FlightPathPanel::renderBackground()
{
    const qreal ratio = devicePixelRatioF();
    // The pixmap has the screen's device pixels, so it stays sharp on high-density screens while
    // drawing uses logical coordinates.
    m_background = QPixmap(size() * ratio);
    m_background.setDevicePixelRatio(ratio);
    m_background.fill(kBackground);
    QPainter p(&m_background);
    p.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    small.setPointSizeF(std::max(7.0, small.pointSizeF() * 0.85));
    p.setFont(small);
    const QRect plan = planArea();
    const QRect strip = heightArea();
    p.setPen(kFrame);
    p.drawRect(strip.adjusted(0, 0, -1, -1));
    // Without points only the strip's frame and a message are drawn; paintEvent still copies them.
    if (m_metres.empty()) {
        p.setPen(kText);
        p.drawText(plan, Qt::AlignCenter, u"没有航迹"_s);
        return;
    }

    // North.
    p.setPen(kText);
    // North is labelled in the top margin, above the plan's right corner.
    p.drawText(QRect(plan.right() - 20, plan.top() - kMargin + 1, 20, 14), Qt::AlignCenter,
               u"北"_s);
    p.drawLine(QPointF(plan.right() - 10, plan.top() + 12),
               QPointF(plan.right() - 10, plan.top() + 2));

    QPainterPath line;
    line.moveTo(planPoint(0));
    for (size_t i = 1; i < m_metres.size(); ++i)
        line.lineTo(planPoint(int(i)));
    p.setPen(QPen(QColor::fromRgb(kPathColor), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);

    if (m_path.hasHome) {
        const QPointF home = planPoint(-1);
        p.setPen(QPen(kHome, 2));
        p.drawRect(QRectF(home - QPointF(4, 4), QSizeF(8, 8)));
        // The caption on the side toward the middle, so that it is never cut at an edge.
        const bool left = home.x() > width() / 2.0;
        const bool below = home.y() < height() / 4.0;
        const QFontMetrics metrics(p.font());
        const QSizeF box(metrics.horizontalAdvance(u"家"_s) + 2, metrics.height());
        const QPointF corner(left ? home.x() - 6 - box.width() : home.x() + 6,
                             below ? home.y() + 4 : home.y() - 4 - box.height());
        p.drawText(QRectF(corner, box), Qt::AlignCenter, u"家"_s);
    }

    // A round length of at most 40 % of the plan's width, in its bottom left corner.
    if (m_scaleBarMetres > 0) {
        const double len = m_scaleBarMetres * m_scale;
        // The bar sits halfway into the gap between the plan and the strip.
        const QPointF a(plan.left(), plan.bottom() + kMargin / 2.0);
        p.setPen(QPen(kText, 1));
        p.drawLine(a, a + QPointF(len, 0));
        p.drawLine(a, a - QPointF(0, 4));
        p.drawLine(a + QPointF(len, 0), a + QPointF(len, -4));
        p.drawText(QRectF(a.x() + len + 4, a.y() - 10, 80, 14), Qt::AlignLeft | Qt::AlignVCenter,
                   metresText(m_scaleBarMetres));
    }

    // The heights, with their range in the caption.
    p.setPen(kText);
    // The caption says which height is drawn, matching hasHeight and heightOf.
    const QString kind = m_relHeights ? u"相对起飞点高度"_s : u"海拔高度"_s;
    p.drawText(strip.adjusted(4, 1, -4, 0), Qt::AlignLeft | Qt::AlignTop,
               m_anyHeight ? u"%1 %2–%3 米"_s.arg(kind)
                                 .arg(double(m_minHeight), 0, 'f', 1)
                                 .arg(double(m_maxHeight), 0, 'f', 1)
                           : u"没有高度记录"_s);
    QPainterPath heights;
    bool started = false;
    for (const TrackPoint &pt : m_path.points) {
        if (!hasHeight(pt))
            continue;
        const QPointF at(heightX(pt.second), heightY(heightOf(pt)));
        if (started)
            heights.lineTo(at);
        else
            heights.moveTo(at);
        started = true;
    }
    p.setPen(QPen(kHeightLine, 1.5));
    p.drawPath(heights);
}

void FlightPathPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the fitting depends on the size; the metres from project stay valid.
    fit();
    renderBackground();
}

void FlightPathPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Before the first setPath or resize there is no pixmap yet.
    if (m_background.isNull())
        p.fillRect(rect(), kBackground);
    else
        p.drawPixmap(0, 0, m_background);
    if (m_currentIndex < 0)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(kCurrent);
    p.drawEllipse(planPoint(m_currentIndex), 5, 5);
    const QRect strip = heightArea();
    // The marker stands at the exact current second, not at the second of the point shown on the
    // plan.
    const double x = heightX(m_current);
    p.setPen(QPen(kCurrent, 1.5));
    // It starts below the caption line.
    p.drawLine(QPointF(x, strip.top() + 14), QPointF(x, strip.bottom()));
}

void FlightPathPanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_metres.empty())
        return;
    const QPointF at = event->position();
    const QRect strip = heightArea();
    if (strip.contains(at.toPoint())) {
        // The inverse of heightX, clamped to the strip: with seconds 10 to 110, a click in the
        // middle asks for 60.
        const double part =
            std::clamp((at.x() - strip.left()) / std::max(1, strip.width() - 1), 0.0, 1.0);
        emit seekRequested(m_firstSecond + int(std::lround(part * (m_lastSecond - m_firstSecond))));
        return;
    }
    int best = -1;
    // Squared distances, so only points within kPickRadius pixels qualify, with no square roots.
    double bestDistance = double(kPickRadius) * kPickRadius;
    for (size_t i = 0; i < m_metres.size(); ++i) {
        const QPointF d = planPoint(int(i)) - at;
        const double distance = QPointF::dotProduct(d, d);
        // On equal distances the later point wins, so points at one spot give the latest second.
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = int(i);
        }
    }
    if (best >= 0)
        emit seekRequested(m_path.points[size_t(best)].second);
}
