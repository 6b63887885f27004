#pragma once
// Degrees, minutes and seconds of a coordinate.

#include <QString>

// Degrees, minutes and seconds of one coordinate, each a whole number as text ("-" when negative).
struct DmsText
{
    QString H;
    QString M;
    QString S;
};

// Each part truncated toward zero.
DmsText DecimalToGpsinf(double x);
