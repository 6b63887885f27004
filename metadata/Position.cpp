/*
 * Formats longitude then latitude with four decimals each. A negative value that rounds to zero
 * prints as "0.0000".
 */
#include "metadata/Position.h"

using namespace Qt::Literals::StringLiterals;

QString positionText(double longitude, double latitude)
{
    const auto fmt = [](double v) {
        QString s = QString::number(v, 'f', 4);
        return s == u"-0.0000"_s ? u"0.0000"_s : s;
    };
    return fmt(longitude) + u',' + fmt(latitude);
}
