/*
 * Draws the program's small images at run time with QPainter paths in a 16-unit square, and keeps
 * them in a process-wide cache. kDrawers maps an icon index to its drawing function. images()
 * fills the cache on its first call by handing each function to paintedImage at every scale in
 * kScales. appIcon and appPixmap check the index, then read from that cache. The drawing functions
 * share nothing but the painter they are given and the helpers roundPen and verticalGradient.
 */
#include "app/AppIcons.h"

#include "common/widgets/Drawing.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <array>
#include <cmath>
#include <numbers>

namespace {

// The drawing functions place their shapes in a 0 to 16 square; images() passes this as both the
// width and the height to paintedImage.
constexpr int kSide = 16;
// Rendered sizes: the list and tool bar use 1x, high-density screens pick 2x from the icon.
constexpr std::array<int, 2> kScales{1, 2};

// Paints back to front: the back with its tab, then a sheet of paper, then the slanted front flap.
// The flap hides the paper's lower part; drawn earlier, it would end up under the paper.
void drawFolderOpen(QPainter &p)
{
    QPainterPath back;
    back.moveTo(1.5, 2.5);
    back.lineTo(5.5, 2.5);
    back.lineTo(6.8, 4.0);
    back.lineTo(12.5, 4.0);
    back.lineTo(12.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.setPen(roundPen(QColor(0x8a, 0x5a, 0x00)));
    p.setBrush(verticalGradient(2.5, 13.5, QColor(0xf0, 0xc0, 0x50), QColor(0xc8, 0x8a, 0x14)));
    p.drawPath(back);

    p.setPen(roundPen(QColor(0x9a, 0x9a, 0x9a)));
    p.setBrush(QColor(0xfc, 0xfc, 0xfc));
    p.drawRect(QRectF(3.5, 5.5, 7.5, 5.0));

    QPainterPath front;
    front.moveTo(4.0, 7.5);
    front.lineTo(15.5, 7.5);
    front.lineTo(12.5, 13.5);
    front.lineTo(1.5, 13.5);
    front.closeSubpath();
    p.setPen(roundPen(QColor(0x8a, 0x5a, 0x00)));
    p.setBrush(verticalGradient(7.5, 13.5, QColor(0xff, 0xe8, 0x8a), QColor(0xf0, 0xb0, 0x20)));
    p.drawPath(front);
}

// The bridge is drawn first so each barrel covers its ends; the loop then draws one side per
// centre x, 4 and 12.
void drawBinoculars(QPainter &p)
{
    const QColor dark(0x1c, 0x1c, 0x1c);
    const QLinearGradient body =
        verticalGradient(1.5, 12.0, QColor(0x70, 0x70, 0x78), QColor(0x26, 0x26, 0x2c));
    p.setPen(roundPen(dark));
    p.setBrush(body);
    p.drawRect(QRectF(6.0, 5.5, 4.0, 3.0)); // the bridge
    for (const qreal cx : {4.0, 12.0}) {
        // Set again on every pass because the pass before ended with NoPen and the translucent
        // white highlight brush.
        p.setPen(roundPen(dark));
        p.setBrush(body);
        p.drawRoundedRect(QRectF(cx - 1.5, 1.5, 3.0, 3.0), 0.6, 0.6); // eyepiece
        QPainterPath barrel;
        barrel.moveTo(cx - 2.2, 4.5);
        barrel.lineTo(cx + 2.2, 4.5);
        barrel.lineTo(cx + 3.3, 10.5);
        barrel.lineTo(cx - 3.3, 10.5);
        barrel.closeSubpath();
        p.drawPath(barrel);

        // The gradient's centre sits 0.9 left of and 1.2 above the lens centre (cx, 12), so the
        // light falls to the upper left, where the highlight ellipse is then put.
        QRadialGradient lens(cx - 0.9, 10.8, 3.2);
        lens.setColorAt(0, QColor(0xc8, 0xe8, 0xff));
        lens.setColorAt(0.5, QColor(0x4a, 0x90, 0xd8));
        lens.setColorAt(1, QColor(0x18, 0x40, 0x80));
        p.setBrush(lens);
        p.drawEllipse(QPointF(cx, 12.0), 3.0, 3.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawEllipse(QPointF(cx - 1.1, 11.0), 0.9, 0.7);
    }
}

// A strip of film across rect: holes along both edges, two picture frames between.
void drawFilm(QPainter &p, const QRectF &r)
{
    p.setPen(roundPen(QColor(0x10, 0x10, 0x10)));
    p.setBrush(
        verticalGradient(r.top(), r.bottom(), QColor(0x50, 0x50, 0x58), QColor(0x20, 0x20, 0x24)));
    p.drawRoundedRect(r, 1.0, 1.0);

    // Example, the 12 x 9 strip of drawFilmArrow: band = 1.98; holes = max(3, 4) = 4; step = 11 /
    // 4 = 2.75; hole = min(1.5125, 1.386) = 1.386, so here the band's height sets the hole size.
    const qreal band = r.height() * 0.22; // hole rows at top and bottom
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xee, 0xee, 0xee));
    // At least three holes per row however narrow the strip, otherwise about one per 3 units of
    // width.
    const int holes = qMax(3, int(r.width() / 3.0));
    const qreal step = (r.width() - 1.0) / holes;
    const qreal hole = qMin(step * 0.55, band * 0.7);
    for (int k = 0; k < holes; ++k) {
        // Each hole is centred in its step-wide slot; the 1.0 taken off the width leaves 0.5 clear
        // at each end.
        const qreal x = r.left() + 0.5 + step * (k + 0.5) - hole / 2;
        p.drawRect(QRectF(x, r.top() + (band - hole) / 2 + 0.3, hole, hole));
        p.drawRect(QRectF(x, r.bottom() - band + (band - hole) / 2 - 0.3, hole, hole));
    }

    // The frames fill the space between the hole bands, 0.3 clear of each; for the 12 x 9 strip fw
    // = (12 - 2 - 1) / 2 = 4.5 and fh = 9 - 3.96 - 0.6 = 4.44.
    const qreal fy = r.top() + band + 0.3;
    const qreal fh = r.height() - 2 * band - 0.6;
    const qreal gap = 1.0;
    const qreal fw = (r.width() - 2.0 - gap) / 2;
    p.setBrush(verticalGradient(fy, fy + fh, QColor(0xa8, 0xd8, 0xff), QColor(0x38, 0x80, 0xd0)));
    for (int k = 0; k < 2; ++k)
        p.drawRect(QRectF(r.left() + 1.0 + k * (fw + gap), fy, fw, fh));
}

// The film is kept to the upper left so the arrow, drawn after it, lies over its lower right
// corner and reaches the bottom edge at y 16.
void drawFilmArrow(QPainter &p)
{
    drawFilm(p, QRectF(0.5, 1.5, 12.0, 9.0));
    QPainterPath arrow;
    arrow.moveTo(6.5, 10.5);
    arrow.lineTo(10.5, 10.5);
    arrow.lineTo(10.5, 8.0);
    arrow.lineTo(15.5, 12.0);
    arrow.lineTo(10.5, 16.0);
    arrow.lineTo(10.5, 13.5);
    arrow.lineTo(6.5, 13.5);
    arrow.closeSubpath();
    p.setPen(roundPen(QColor(0x1a, 0x60, 0x10)));
    p.setBrush(verticalGradient(8.0, 15.5, QColor(0x9a, 0xf0, 0x70), QColor(0x2a, 0x98, 0x1a)));
    p.drawPath(arrow);
}

void drawRedDot(QPainter &p)
{
    // The gradient's light centre at (6.5, 6) and the highlight at (6.3, 5.4) are both up and left
    // of the ball's centre (8, 8).
    QRadialGradient g(6.5, 6.0, 8.0);
    g.setColorAt(0, QColor(0xff, 0x9a, 0x90));
    g.setColorAt(0.45, QColor(0xe8, 0x24, 0x1c));
    g.setColorAt(1, QColor(0x9a, 0x00, 0x00));
    p.setPen(roundPen(QColor(0x70, 0x00, 0x00)));
    p.setBrush(g);
    p.drawEllipse(QPointF(8.0, 8.0), 6.0, 6.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(QPointF(6.3, 5.4), 1.8, 1.1);
}

// One outline: for each of the 8 teeth the path runs from the root circle at a - 13° up to the tip
// circle at a - 8° and a + 8°, then back down to the root at a + 13°. The line on to the next
// tooth's first point forms the gap along the root. The centre hole is a second subpath, left
// empty by OddEvenFill.
void drawGear(QPainter &p)
{
    constexpr int kTeeth = 8;
    constexpr qreal kTip = 7.4, kRoot = 5.5, kHole = 2.2;
    const QPointF c(8.0, 8.0);
    // Angles count counter-clockwise from the positive x axis; y is subtracted because the
    // painter's y axis points down.
    auto at = [&c](qreal radius, qreal degrees) {
        const qreal a = degrees * std::numbers::pi / 180.0;
        return QPointF(c.x() + radius * std::cos(a), c.y() - radius * std::sin(a));
    };
    QPainterPath gear;
    for (int k = 0; k < kTeeth; ++k) {
        // k * 45 + 11.25: tooth 0 is centred at 11.25°, its root points at -1.75° and 24.25°,
        // which turns the teeth off the axes.
        const qreal a = k * 360.0 / kTeeth + 22.5 / 2;
        const QPointF first = at(kRoot, a - 13.0);
        if (k == 0)
            gear.moveTo(first);
        else
            gear.lineTo(first);
        gear.lineTo(at(kTip, a - 8.0));
        gear.lineTo(at(kTip, a + 8.0));
        gear.lineTo(at(kRoot, a + 13.0));
    }
    gear.closeSubpath();
    gear.addEllipse(c, kHole, kHole);
    gear.setFillRule(Qt::OddEvenFill);

    QLinearGradient g(2, 2, 14, 14);
    g.setColorAt(0, QColor(0xe4, 0xe6, 0xea));
    g.setColorAt(1, QColor(0x70, 0x76, 0x80));
    p.setPen(roundPen(QColor(0x3a, 0x3e, 0x46)));
    p.setBrush(g);
    p.drawPath(gear);
    // A translucent ring drawn as an outline only (NoBrush), around the hole.
    p.setPen(roundPen(QColor(255, 255, 255, 110)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 3.8, 3.8);
}

// The same path is stroked twice: 4.4 wide in dark red, then 2.6 wide with the gradient on top,
// leaving a dark edge of (4.4 - 2.6) / 2 = 0.9 on each side.
void drawRedCross(QPainter &p)
{
    QPainterPath cross;
    cross.moveTo(3.5, 3.5);
    cross.lineTo(12.5, 12.5);
    cross.moveTo(12.5, 3.5);
    cross.lineTo(3.5, 12.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(QColor(0x80, 0x00, 0x00), 4.4));
    p.drawPath(cross);
    QLinearGradient g(0, 3, 0, 13);
    g.setColorAt(0, QColor(0xff, 0x70, 0x60));
    g.setColorAt(1, QColor(0xd0, 0x10, 0x10));
    p.setPen(QPen(QBrush(g), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(cross);
}

void drawLandscape(QPainter &p)
{
    const QRectF frame(0.5, 1.5, 15.0, 13.0);
    p.setPen(roundPen(QColor(0x60, 0x60, 0x60)));
    p.setBrush(verticalGradient(1.5, 14.5, QColor(0xff, 0xff, 0xff), QColor(0xd8, 0xd8, 0xd8)));
    p.drawRect(frame);

    const QRectF inner(2.0, 3.0, 12.0, 10.0);
    p.setPen(Qt::NoPen);
    p.setBrush(verticalGradient(3.0, 13.0, QColor(0x4a, 0xa8, 0xf0), QColor(0xc8, 0xea, 0xff)));
    p.drawRect(inner);
    // The clip keeps the sun and the hill, which runs from x 1 to 15, inside the 2 to 14 picture
    // area; restore removes the clip again.
    p.save();
    p.setClipRect(inner);
    p.setBrush(QColor(0xff, 0xcc, 0x20));
    p.drawEllipse(QPointF(10.8, 5.8), 1.7, 1.7);
    QPainterPath hill;
    hill.moveTo(1.0, 13.0);
    hill.lineTo(1.0, 10.5);
    hill.cubicTo(3.0, 7.0, 6.0, 7.0, 8.5, 10.0);
    hill.cubicTo(10.0, 9.0, 12.5, 8.5, 15.0, 10.0);
    hill.lineTo(15.0, 13.0);
    hill.closeSubpath();
    p.setBrush(verticalGradient(7.5, 13.0, QColor(0x7c, 0xd0, 0x50), QColor(0x2a, 0x80, 0x24)));
    p.drawPath(hill);
    p.restore();
}

void drawQuestion(QPainter &p)
{
    QPainterPath hook;
    const QRectF arc(4.3, 1.6, 7.4, 7.0);
    hook.arcMoveTo(arc, 165);
    // From 165° the arc sweeps 225° clockwise to 300°, then the curve bends down to the stem's end
    // at (8, 10.6).
    hook.arcTo(arc, 165, -225);
    hook.cubicTo(8.2, 9.2, 8.0, 9.6, 8.0, 10.6);
    const QColor edge(0x0a, 0x2e, 0x78);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(edge, 3.4));
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(edge);
    p.drawEllipse(QPointF(8.0, 13.7), 1.7, 1.7);

    QLinearGradient g(0, 1.5, 0, 15);
    g.setColorAt(0, QColor(0x80, 0xc0, 0xff));
    g.setColorAt(1, QColor(0x18, 0x60, 0xd8));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(g), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QPointF(8.0, 13.7), 0.9, 0.9);
}

using DrawFn = void (*)(QPainter &);
// Position i is drawn for icon index i, so the order follows the index order. The eighth entry
// draws the film alone, wider and without the arrow.
constexpr std::array<DrawFn, kIconCount> kDrawers{
    drawFolderOpen, drawBinoculars,
    drawFilmArrow,  drawRedDot,
    drawGear,       drawRedCross,
    drawLandscape,  [](QPainter &p) { drawFilm(p, QRectF(0.5, 2.5, 15.0, 11.0)); },
    drawQuestion};

// QImage, not QPixmap, so the cache may outlive the application object at exit.
const std::array<std::array<QImage, kScales.size()>, kIconCount> &images()
{
    // A function-local static, filled on the first call only; every later call returns the same
    // images.
    static const auto cache = [] {
        std::array<std::array<QImage, kScales.size()>, kIconCount> all;
        for (int i = 0; i < kIconCount; ++i)
            for (size_t s = 0; s < kScales.size(); ++s)
                all[size_t(i)][s] = paintedImage(kSide, kSide, kDrawers[size_t(i)], kScales[s]);
        return all;
    }();
    return cache;
}

// Negative indexes and those at or above kIconCount fail; the callers then return a null icon or
// pixmap.
bool validIndex(int index)
{
    return index >= 0 && index < kIconCount;
}

} // namespace

QIcon appIcon(int index)
{
    if (!validIndex(index))
        return {};
    QIcon icon;
    // Every scale goes into the icon, and QIcon chooses among its pixmaps by the size it is asked
    // for.
    for (const QImage &image : images()[size_t(index)])
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

QPixmap appPixmap(int index)
{
    if (!validIndex(index))
        return {};
    // Column 0 is the image at scale 1.
    return QPixmap::fromImage(images()[size_t(index)][0]);
}
