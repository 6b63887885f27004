/*
 * Builds the pens, vertical gradients, down-arrow outlines and offscreen images the small pictures
 * are painted with. The functions share no state. paintedImage makes the transparent antialiased
 * canvas and hands its painter to a caller's drawing function.
 */
#include "common/widgets/Drawing.h"

#include <QPainter>

QPen roundPen(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QLinearGradient verticalGradient(qreal y0, qreal y1, const QColor &top, const QColor &bottom)
{
    QLinearGradient g(0, y0, 0, y1);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

QPainterPath downArrowPath(qreal left, qreal right, qreal top, qreal headTop, qreal bottom,
                           qreal shaftHalf)
{
    const qreal mid = (left + right) / 2;
    QPainterPath p;
    // The outline runs from the shaft's top left, clockwise round the head and back. Example: left
    // 0, right 16, top 0, headTop 8, bottom 16, shaftHalf 3 gives mid 8 and the points (5,0),
    // (11,0), (11,8), (16,8), (8,16), (0,8), (5,8).
    p.moveTo(mid - shaftHalf, top);
    p.lineTo(mid + shaftHalf, top);
    p.lineTo(mid + shaftHalf, headTop);
    p.lineTo(right, headTop);
    p.lineTo(mid, bottom);
    p.lineTo(left, headTop);
    p.lineTo(mid - shaftHalf, headTop);
    p.closeSubpath();
    return p;
}

QImage paintedImage(int width, int height, const std::function<void(QPainter &)> &draw, int scale)
{
    // The buffer is in device pixels, so 16 x 16 at scale 2 is 32 x 32. The pixel ratio set below
    // keeps the painter's coordinates at 16 x 16.
    QImage image(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are uninitialised, so the canvas is cleared before drawing.
    image.fill(Qt::transparent);
    if (scale != 1)
        image.setDevicePixelRatio(scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    // Ends the painter before the image is returned.
    p.end();
    return image;
}
