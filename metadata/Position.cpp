#include "metadata/Position.h"

QString PositionText(double longitude, double latitude)
{
    const auto fmt = [](double v) {
        QString s = QString::number(v, 'f', 4);
        return s == QLatin1String("-0.0000") ? QStringLiteral("0.0000") : s;
    };
    return fmt(longitude) + u',' + fmt(latitude);
}
