/*
 * Serves the test geocoder. The HTTP server's thread passes each request to answer(), which parses
 * it into a path and percent-decoded parameters. It then looks for a stored place, first by exact
 * location string and then by one-minute cell, and builds a JSON reply shaped by the current
 * answer mode. The tables, the default mode and the queue of one-shot modes are shared between the
 * test thread and the server thread, so every access to them holds m_mutex.
 */
#include "tests/support/GeoTestServer.h"

#include "location/ChinaCoordinates.h"

#include <cmath>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace {

TestHttpResponse json(const QJsonObject &o, int httpStatus = 200)
{
    return {httpStatus,
            QJsonDocument(o).toJson(QJsonDocument::Compact),
            "application/json; charset=utf-8",
            {},
            false,
            false};
}

// Service-level refusals are HTTP 200 responses. Only the status field in the body tells them
// apart from a result.
TestHttpResponse statusOnly(int status, const char *message)
{
    return json({{"status", status}, {"message", QString::fromUtf8(message)}});
}

QJsonObject placeAnswer(const GeoPlace &p, bool withFormatted, bool cityAsText)
{
    QJsonObject component{{"nation", u"中国"_s},
                          {"province", u"某省"_s},
                          {"district", p.district},
                          {"street", u"某街"_s},
                          {"street_number", u"1号"_s}};
    // With cityAsText false, the city is written as a number instead of a string. This is the case
    // CityNotText exercises.
    component.insert(u"city"_s, cityAsText ? QJsonValue(p.city) : QJsonValue(4401));
    QJsonObject result{{"address", p.city + p.district}, {"address_component", component}};
    if (withFormatted)
        result.insert(u"formatted_addresses"_s,
                      QJsonObject{{"recommend", p.recommend}, {"rough", p.recommend}});
    return {{"status", 0}, {"message", "query ok"}, {"request_id", "t1"}, {"result", result}};
}

} // namespace

// Returns the first parameter with that name. An absent parameter and one with an empty value both
// give an empty string.
QString GeoRequest::param(const QString &name) const
{
    for (const auto &p : params)
        if (p.first == name)
            return p.second;
    return {};
}

GeoRequest parseGeoRequest(const QByteArray &target)
{
    GeoRequest r;
    r.target = target;
    // For "/ws/geocoder/v1/?location=39.9%2C116.4&get_poi=0" the path is "/ws/geocoder/v1/" and
    // the params are (location, "39.9,116.4") and (get_poi, "0"). Without '?', the whole target is
    // the path and params stay empty.
    const qsizetype q = target.indexOf('?');
    r.path = QString::fromUtf8(q < 0 ? target : target.left(q));
    if (q < 0)
        return r;
    for (const QByteArray &pair : target.mid(q + 1).split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        // A pair without '=' keeps its name with an empty value, and a doubled '&' yields an entry
        // with an empty name. fromPercentEncoding decodes only %XX, so '+' stays a plus sign.
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        r.params.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                         QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return r;
}

// The handler runs on the HTTP server's thread. Because m_http is the last member, the tables and
// the mutex exist before it can be called and are destroyed after it.
GeoTestServer::GeoTestServer() : m_http([this](const TestHttpRequest &req) { return answer(req); })
{
}

GeocoderConfig GeoTestServer::config() const
{
    GeocoderConfig cfg;
    cfg.baseUrl = baseUrl();
    cfg.key = QString::fromLatin1(kTestGeocoderKey);
    cfg.limits = HttpLimits{2000, 1500};
    return cfg;
}

void GeoTestServer::addExact(const QString &location, const GeoPlace &place)
{
    std::lock_guard lock(m_mutex);
    m_exact[location] = place;
}

void GeoTestServer::addCell(double lon, double lat, const GeoPlace &place)
{
    std::lock_guard lock(m_mutex);
    // A non-finite position has no cell and is silently dropped. A second place for the same cell
    // replaces the first.
    if (const auto cell = cellOf(lon, lat))
        m_cells[*cell] = place;
}

void GeoTestServer::setAnswer(GeoAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_answer = answer;
}

void GeoTestServer::queueAnswers(const QList<GeoAnswer> &answers)
{
    std::lock_guard lock(m_mutex);
    m_queue.append(answers);
}

QList<GeoRequest> GeoTestServer::requests() const
{
    QList<GeoRequest> out;
    for (const TestHttpRequest &r : m_http.requests())
        out.append(parseGeoRequest(r.target));
    return out;
}

// The service's own cells: whole degrees and whole minutes, both toward zero.
std::optional<GeoTestServer::Cell> GeoTestServer::cellOf(double lon, double lat)
{
    if (!std::isfinite(lon) || !std::isfinite(lat))
        return std::nullopt;
    // Truncation toward zero keeps signs apart: -0.5 gives degree 0 and minute -30, while 0.5
    // gives degree 0 and minute 30.
    auto split = [](double v) {
        const double deg = std::trunc(v);
        return std::pair<long, long>(long(deg), long(std::trunc((v - deg) * 60.0)));
    };
    const auto [lonD, lonM] = split(lon);
    const auto [latD, latM] = split(lat);
    return Cell{lonD, lonM, latD, latM};
}

TestHttpResponse GeoTestServer::answer(const TestHttpRequest &req)
{
    const GeoRequest r = parseGeoRequest(req.target);
    GeoAnswer mode;
    std::optional<GeoPlace> place;
    {
        std::lock_guard lock(m_mutex);
        // A queued answer is used up by every request, even one that the path check below refuses
        // with 404. Only when the queue is empty does the default mode apply.
        mode = m_queue.isEmpty() ? m_answer : m_queue.takeFirst();
        const QString location = r.param(u"location"_s);
        if (auto it = m_exact.find(location); it != m_exact.end()) {
            place = it->second;
        } else {
            const QStringList latLon = location.split(u',');
            bool okLat = false;
            bool okLon = false;
            // The location is "lat,lon", so the first value is latitude. A missing or unparsable
            // part leaves its ok flag false, and then no cell is looked up.
            const double lat = latLon.value(0).toDouble(&okLat);
            const double lon = latLon.value(1).toDouble(&okLon);
            // Like the real service, the location is read in the national system inside
            // mainland China: the place is that of the GPS position it stands for, rounded to
            // 0.00001 degrees so that the six decimals sent find the four-decimal cells again.
            const LonLat gps = serviceToGpsCoords(lon, lat);
            // Rounding matters at a cell's edge. A converted longitude of 116.3999996 would
            // truncate to minute 23, but rounded to 116.4 it lands in minute 24. When the
            // conversion leaves the coordinates unchanged, the raw values are used unrounded.
            const auto round5 = [](double v) { return std::round(v * 1e5) / 1e5; };
            const bool shifted = gps.lon != lon || gps.lat != lat;
            if (latLon.size() == 2 && okLat && okLon)
                if (const auto cell =
                        shifted ? cellOf(round5(gps.lon), round5(gps.lat)) : cellOf(lon, lat))
                    if (auto c = m_cells.find(*cell); c != m_cells.end())
                        place = c->second;
        }
    }
    if (req.method != "GET" || r.path != u"/ws/geocoder/v1/"_s)
        return {404, "not found", "text/plain", {}, false, false};
    // Failure modes answer before the key and get_poi are checked, so they apply even to a
    // malformed request. The last three modes share the normal checks and differ only in how the
    // place is written.
    switch (mode) {
    case GeoAnswer::Hang:
        return {200, {}, {}, {}, true, false};
    case GeoAnswer::Status120:
        return statusOnly(120, "此key每秒请求量已达到上限");
    case GeoAnswer::OtherStatus:
        return statusOnly(311, "key格式错误");
    case GeoAnswer::NotJson:
        return {200, "<html><body>Bad Gateway</body></html>", "text/html", {}, false, false};
    case GeoAnswer::EmptyBody:
        return {200, {}, "application/json", {}, false, false};
    case GeoAnswer::HttpError:
        // An HTTP 500 whose body is a well-formed result, with a fixed place unrelated to the
        // request.
        return json(placeAnswer({"甲市", "乙区", "丙路"}, true, true), 500);
    case GeoAnswer::NoFormattedAddresses:
    case GeoAnswer::CityNotText:
    case GeoAnswer::Normal:
        break;
    }
    // A wrong key is reported before a get_poi other than exactly "0" (an absent one counts as
    // wrong), and both before a missing place.
    if (r.param(u"key"_s) != QLatin1String(kTestGeocoderKey))
        return statusOnly(311, "key格式错误");
    if (r.param(u"get_poi"_s) != u"0"_s)
        return statusOnly(300, "参数错误");
    if (!place)
        return statusOnly(347, "查询无结果");
    return json(placeAnswer(*place, mode != GeoAnswer::NoFormattedAddresses,
                            mode != GeoAnswer::CityNotText));
}
