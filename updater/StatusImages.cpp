#include "updater/StatusImages.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

QPen outline(const QColor &c, qreal width = 1.0)
{
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QLinearGradient vertical(qreal y0, qreal y1, const QColor &top, const QColor &bottom)
{
    QLinearGradient g(0, y0, 0, y1);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

// A broad arrow pointing down, filling the picture's middle column.
QPainterPath downArrow(qreal left, qreal right)
{
    const qreal mid = (left + right) / 2;
    const qreal stem = (right - left) / 5;
    QPainterPath p;
    p.moveTo(mid - stem, 1.5);
    p.lineTo(mid + stem, 1.5);
    p.lineTo(mid + stem, 8.0);
    p.lineTo(right, 8.0);
    p.lineTo(mid, 14.5);
    p.lineTo(left, 8.0);
    p.lineTo(mid - stem, 8.0);
    p.closeSubpath();
    return p;
}

void drawWorking(QPainter &p)
{
    p.setPen(outline(QColor(0x1e, 0x6b, 0x1e)));
    p.setBrush(vertical(1.5, 14.5, QColor(0x8e, 0xe0, 0x6e), QColor(0x2e, 0xa0, 0x2e)));
    p.drawPath(downArrow(1.5, 14.5));
}

void drawFailed(QPainter &p)
{
    p.setPen(outline(QColor(0x9a, 0x4a, 0x00)));
    p.setBrush(vertical(1.5, 14.5, QColor(0xff, 0xc0, 0x60), QColor(0xf0, 0x80, 0x10)));
    p.drawPath(downArrow(0.5, 11.5));
    // The "!" beside the arrow.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc0, 0x30, 0x00));
    p.drawRect(QRectF(12.5, 1.5, 2.5, 8.5));
    p.drawRect(QRectF(12.5, 12.0, 2.5, 2.5));
}

void drawFinished(QPainter &p)
{
    QPainterPath check;
    check.moveTo(1.5, 8.5);
    check.lineTo(4.0, 6.0);
    check.lineTo(6.5, 8.5);
    check.lineTo(12.5, 2.0);
    check.lineTo(15.0, 4.5);
    check.lineTo(6.5, 13.5);
    check.closeSubpath();
    p.setPen(outline(QColor(0x1e, 0x6b, 0x1e)));
    p.setBrush(vertical(2.0, 13.5, QColor(0x7c, 0xdc, 0x5c), QColor(0x22, 0x96, 0x22)));
    p.drawPath(check);
}

void drawInitial(QPainter &p)
{
    QTransform flip;
    flip.translate(0, 16);
    flip.scale(1, -1);
    p.setTransform(flip);
    p.setPen(outline(QColor(0x10, 0x3c, 0x8c)));
    p.setBrush(vertical(1.5, 14.5, QColor(0x2a, 0x64, 0xd0), QColor(0x8c, 0xb8, 0xf4)));
    p.drawPath(downArrow(1.5, 14.5));
}

} // namespace

QPixmap statusImage(int index)
{
    QImage image(kStatusImageSide, kStatusImageSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case kStatusWorking:
        drawWorking(p);
        break;
    case kStatusFailed:
        drawFailed(p);
        break;
    case kStatusFinished:
        drawFinished(p);
        break;
    case kStatusInitial:
        drawInitial(p);
        break;
    default:
        break;
    }
    p.end();
    return QPixmap::fromImage(image);
}
