#include "common/Gps.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

QString truncText(double v)
{
    const double t = std::trunc(v);
    // A coordinate is far inside this range; NaN and infinities give 0 instead of undefined casts.
    if (!std::isfinite(t) || std::fabs(t) > 9.0e15)
        return u"0"_s;
    return QString::number(static_cast<qint64>(t));
}

} // namespace

DmsText decimalToDms(double x)
{
    DmsText g;
    const double whole = std::trunc(x);
    g.degrees = truncText(whole);
    const double m = (x - whole) * 60.0;
    const double mWhole = std::trunc(m);
    g.minutes = truncText(mWhole);
    g.seconds = truncText((m - mWhole) * 60.0);
    return g;
}
