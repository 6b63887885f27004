#pragma once
// What the program's small pictures are drawn with: both programs' icons, the update notice's
// pictures and the updater's status images.

#include <functional>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>

class QPainter;

// A solid pen with round caps and joins, for the edges of the pictures.
QPen roundPen(const QColor &color, qreal width = 1.0);

// From top at y0 to bottom at y1.
QLinearGradient verticalGradient(qreal y0, qreal y1, const QColor &top, const QColor &bottom);

// A broad arrow pointing down: a shaft centred between left and right, shaftHalf wide on each
// side, from top to headTop, then a head as wide as left..right with its tip at bottom.
QPainterPath downArrowPath(qreal left, qreal right, qreal top, qreal headTop, qreal bottom,
                           qreal shaftHalf);

// A transparent width x height picture (in device-independent pixels, scale device pixels
// each), drawn by draw with antialiasing.
QImage paintedImage(int width, int height, const std::function<void(QPainter &)> &draw,
                    int scale = 1);
