#pragma once
// A reverse-geocoding service on 127.0.0.1 for tests: answers the service path from a table of
// positions, and on demand with the service's refusal, errors and broken answers.

#include "location/Geocoder.h"
#include "tests/support/TestHttpServer.h"

#include <map>
#include <mutex>
#include <QList>
#include <QPair>
#include <QString>
#include <tuple>

inline constexpr auto kTestGeocoderKey = "QMTRA-8VWXN-HDK3P-ZY7GU-MB4LE-9CTQS";

struct GeoPlace
{
    QString city;
    QString district;
    QString recommend;
};

enum class GeoAnswer
{
    Normal,      // status 0 with the place of the position, 347 for an unknown one
    Status120,   // requests per second over quota
    OtherStatus, // status 311
    NotJson,     // an HTML error page with status 200
    NoFormattedAddresses,
    CityNotText, // city is a number
    EmptyBody,
    HttpError, // HTTP 500 carrying a JSON body
    Hang,      // reads the request, never answers
};

// One request as the service saw it; parameter values percent-decoded.
struct GeoRequest
{
    QByteArray target;
    QString path;
    QList<QPair<QString, QString>> params;
    QString param(const QString &name) const;
};

class GeoTestServer
{
public:
    GeoTestServer();

    QString baseUrl() const { return m_http.baseUrl(); }
    // This server, the test key and limits short enough for the hanging answer.
    GeocoderConfig config() const;

    // A place for one exact location value as sent ("lat,lon").
    void addExact(const QString &location, const GeoPlace &place);
    // A place for every GPS position in the one-minute cell of (lon, lat). Like the real service,
    // the server reads a location inside mainland China in the national system, so it finds the
    // cell when the program sends the converted position (the default), not the raw one.
    void addCell(double lon, double lat, const GeoPlace &place);
    // The answer from now on, and answers used once each before it.
    void setAnswer(GeoAnswer answer);
    void queueAnswers(const QList<GeoAnswer> &answers);

    int requestCount() const { return m_http.requestCount(); }
    QList<GeoRequest> requests() const;

private:
    using Cell = std::tuple<long, long, long, long>;
    static std::optional<Cell> cellOf(double lon, double lat);
    TestHttpResponse answer(const TestHttpRequest &req);

    mutable std::mutex m_mutex;
    std::map<QString, GeoPlace> m_exact;
    std::map<Cell, GeoPlace> m_cells;
    GeoAnswer m_answer = GeoAnswer::Normal;
    QList<GeoAnswer> m_queue;
    TestHttpServer m_http; // last: its thread calls answer() until it is destroyed
};

GeoRequest parseGeoRequest(const QByteArray &target);
