#include "location/Geocoder.h"

#include "common/Gps.h"
#include "common/Text.h"
#include "location/ChinaCoordinates.h"
#include "location/PlaceText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QUrl>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcGeocoder, "zor.location.geocoder")

constexpr int kStatusOk = 0;
constexpr int kStatusOverQuota = 120;

// Unreserved characters pass unchanged, so coordinates and a well-formed key go out as typed;
// "&", "#", "=" and the like are encoded and cannot add query parameters.
QString queryValue(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The address carries the key: it is built here and never logged.
QString requestUrl(const QString &lonText, const QString &latText, const GeocoderConfig &cfg)
{
    QString base = trimControl(cfg.baseUrl);
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + u"/ws/geocoder/v1/?location="_s + queryValue(latText) + u',' +
           queryValue(lonText) + u"&get_poi=0&key="_s + queryValue(cfg.key);
}

std::optional<QString> textMember(const QJsonObject &parent, const char *object, const char *name)
{
    const QJsonValue inner = parent.value(QLatin1String(object));
    if (!inner.isObject())
        return std::nullopt;
    const QJsonValue v = inner.toObject().value(QLatin1String(name));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

QString placeFromAnswer(const QString &body)
{
    const QString unknown = QString::fromUtf16(kPlaceUnknown);
    if (body.isEmpty())
        return unknown;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        qCInfo(lcGeocoder) << "answer is no JSON object";
        return unknown;
    }
    const QJsonObject root = doc.object();
    const QJsonValue statusValue = root.value(u"status"_s);
    const double statusNumber = statusValue.toDouble(std::nan(""));
    if (!statusValue.isDouble() || statusNumber != std::trunc(statusNumber)) {
        qCInfo(lcGeocoder) << "answer without a status";
        return unknown;
    }
    const int status = statusValue.toInt(-1);
    if (status == kStatusOverQuota)
        return QString::fromUtf16(kPlacePending);
    if (status != kStatusOk) {
        qCInfo(lcGeocoder) << "service status" << status;
        return unknown;
    }
    const QJsonObject result = root.value(u"result"_s).toObject();
    const auto city = textMember(result, "address_component", "city");
    const auto district = textMember(result, "address_component", "district");
    const auto recommend = textMember(result, "formatted_addresses", "recommend");
    if (!city || !district || !recommend) {
        qCInfo(lcGeocoder) << "answer lacks city, district or recommended address";
        return unknown;
    }
    if (city->size() > kMaxPlacePieceLength || district->size() > kMaxPlacePieceLength ||
        recommend->size() > kMaxPlacePieceLength) {
        qCInfo(lcGeocoder) << "answer with a place piece beyond" << kMaxPlacePieceLength
                           << "characters";
        return unknown;
    }
    QString place = *city + u' ' + *district + u' ' + *recommend;
    // An answer that names nothing (empty pieces, or a lone "...") is no place: were it taken
    // as one, the row would wait for ever or the cache would keep a pending mark.
    if (!isResolvedPlace(place)) {
        qCInfo(lcGeocoder) << "answer names no place";
        return unknown;
    }
    return place;
}

} // namespace

std::optional<PositionParts> parsePositionText(const QString &gps)
{
    // Room for three pieces, so that a third number is noticed rather than ignored.
    const QStringList pieces = splitText(gps, 3, u',');
    if (pieces.size() != 2)
        return std::nullopt;
    PositionParts p;
    p.lonText = trimControl(pieces[0]);
    p.latText = trimControl(pieces[1]);
    bool lonOk = false;
    bool latOk = false;
    p.lon = p.lonText.toDouble(&lonOk);
    p.lat = p.latText.toDouble(&latOk);
    if (!lonOk || !latOk || !std::isfinite(p.lon) || !std::isfinite(p.lat) ||
        std::fabs(p.lon) > 180.0 || std::fabs(p.lat) > 90.0)
        return std::nullopt;
    return p;
}

namespace {

// The whole numbers a key can start with: "0" or an optional "-" and digits without a leading
// zero, up to limit in size; each with the length of its text.
QList<std::pair<int, qsizetype>> leadingNumbers(QStringView text, int limit)
{
    QList<std::pair<int, qsizetype>> out;
    const bool negative = text.startsWith(u'-');
    const qsizetype start = negative ? 1 : 0;
    if (text.size() > start && text[start] == u'0') {
        if (!negative)
            out.append({0, 1});
        return out;
    }
    int value = 0;
    for (qsizetype i = start; i < text.size() && text[i].isDigit() && i < start + 3; ++i) {
        value = value * 10 + text[i].digitValue();
        if (value > limit)
            break;
        out.append({negative ? -value : value, i + 1});
    }
    return out;
}

// Degrees and minutes of one coordinate as written in a key: both of one sign, or whole degrees
// of 0 with the sign on the minutes.
bool signsAgree(int degrees, int minutes)
{
    return degrees == 0 || minutes == 0 || (degrees < 0) == (minutes < 0);
}

double centreOf(int degrees, int minutes)
{
    const bool negative = degrees < 0 || minutes < 0;
    const double half = negative ? -0.5 : 0.5;
    return degrees + (minutes + half) / 60.0;
}

} // namespace

std::optional<std::pair<double, double>> cellCentre(const QString &key)
{
    const QStringView k(key);
    std::optional<std::pair<double, double>> first;
    for (const auto &[lonD, n1] : leadingNumbers(k, 180)) {
        for (const auto &[lonM, n2] : leadingNumbers(k.mid(n1), 59)) {
            if (!signsAgree(lonD, lonM))
                continue;
            for (const auto &[latD, n3] : leadingNumbers(k.mid(n1 + n2), 90)) {
                const QStringView rest = k.mid(n1 + n2 + n3);
                for (const auto &[latM, n4] : leadingNumbers(rest, 59)) {
                    if (n4 != rest.size() || !signsAgree(latD, latM))
                        continue;
                    const std::pair centre{centreOf(lonD, lonM), centreOf(latD, latM)};
                    if (std::fabs(centre.first) > 180.0 || std::fabs(centre.second) > 90.0)
                        continue;
                    if (isInMainlandChina(centre.first, centre.second))
                        return centre;
                    if (!first)
                        first = centre;
                }
            }
        }
    }
    return first;
}

QString cellKey(double lon, double lat)
{
    const DmsText x = decimalToDms(lon);
    const DmsText y = decimalToDms(lat);
    return x.degrees + x.minutes + y.degrees + y.minutes;
}

std::pair<QString, QString> serviceLocation(const QString &lonText, const QString &latText,
                                            const GeocoderConfig &cfg)
{
    if (cfg.coords != GeocoderCoords::Gps)
        return {lonText, latText};
    bool lonOk = false;
    bool latOk = false;
    const double lon = trimControl(lonText).toDouble(&lonOk);
    const double lat = trimControl(latText).toDouble(&latOk);
    if (!lonOk || !latOk || !isInMainlandChina(lon, lat))
        return {lonText, latText};
    const LonLat there = gpsToServiceCoords(lon, lat);
    // Six decimals: about 0.1 m, far finer than the positions the program reads.
    return {QString::number(there.lon, 'f', 6), QString::number(there.lat, 'f', 6)};
}

QString reverseGeocode(const QString &lonText, const QString &latText, const GeocoderConfig &cfg)
{
    const auto [lon, lat] = serviceLocation(lonText, latText, cfg);
    const QString body = httpGetText(requestUrl(lon, lat, cfg), false, cfg.limits);
    return placeFromAnswer(body);
}
