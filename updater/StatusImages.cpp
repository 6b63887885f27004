/*
 * Draws the status pictures on a 16 x 16 canvas: statusImage picks one of four painters by index,
 * and each sets a pen, a gradient brush and a path on the painter it is given.
 */
#include "updater/StatusImages.h"

#include "common/widgets/Drawing.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// A broad arrow pointing down, filling the picture's middle column.
QPainterPath downArrow(qreal left, qreal right)
{
    // The last argument is a fifth of the width, 2.6 for the full span 1.5 to 14.5.
    return downArrowPath(left, right, 1.5, 8.0, 14.5, (right - left) / 5);
}

void drawWorking(QPainter &p)
{
    p.setPen(roundPen(QColor(0x1e, 0x6b, 0x1e)));
    p.setBrush(verticalGradient(1.5, 14.5, QColor(0x8e, 0xe0, 0x6e), QColor(0x2e, 0xa0, 0x2e)));
    p.drawPath(downArrow(1.5, 14.5));
}

void drawFailed(QPainter &p)
{
    p.setPen(roundPen(QColor(0x9a, 0x4a, 0x00)));
    p.setBrush(verticalGradient(1.5, 14.5, QColor(0xff, 0xc0, 0x60), QColor(0xf0, 0x80, 0x10)));
    // The arrow is narrowed to 0.5..11.5 so the exclamation mark fits in 12.5..15.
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
    p.setPen(roundPen(QColor(0x1e, 0x6b, 0x1e)));
    p.setBrush(verticalGradient(2.0, 13.5, QColor(0x7c, 0xdc, 0x5c), QColor(0x22, 0x96, 0x22)));
    p.drawPath(check);
}

void drawInitial(QPainter &p)
{
    // The flip maps y to 16 - y, turning the downward arrow and its gradient upside down, so the
    // arrow points up and is light at the top.
    QTransform flip;
    flip.translate(0, 16);
    flip.scale(1, -1);
    p.setTransform(flip);
    p.setPen(roundPen(QColor(0x10, 0x3c, 0x8c)));
    p.setBrush(verticalGradient(1.5, 14.5, QColor(0x2a, 0x64, 0xd0), QColor(0x8c, 0xb8, 0xf4)));
    p.drawPath(downArrow(1.5, 14.5));
}

} // namespace

QPixmap statusImage(int index)
{
    const auto draw = [index](QPainter &p) {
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
        // An unknown index draws nothing.
        default:
            break;
        }
    };
    return QPixmap::fromImage(paintedImage(kStatusImageSide, kStatusImageSide, draw));
}
