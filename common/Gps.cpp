#include "common/Gps.h"

#include <cmath>

namespace {

QString truncText(double v)
{
    const double t = std::trunc(v);
    // A coordinate is far inside this range; NaN and infinities give 0 instead of undefined casts.
    if (!std::isfinite(t) || std::fabs(t) > 9.0e15)
        return QStringLiteral("0");
    return QString::number(static_cast<qint64>(t));
}

} // namespace

DmsText DecimalToGpsinf(double x)
{
    DmsText g;
    const double whole = std::trunc(x);
    g.H = truncText(whole);
    const double m = (x - whole) * 60.0;
    const double mWhole = std::trunc(m);
    g.M = truncText(mWhole);
    g.S = truncText((m - mWhole) * 60.0);
    return g;
}
