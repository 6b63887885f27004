#pragma once
// Degrees, minutes and seconds of a coordinate.

#include <QString>

// Degrees, minutes and seconds of one coordinate, each a whole number as text ("-" when negative).
struct DmsText
{
    QString degrees;
    QString minutes;
    QString seconds;
};

// Each part truncated toward zero.
DmsText decimalToDms(double x);
