#pragma once
// The text of a flight record, whichever form the aircraft wrote, into typed entries. Fields are
// found by their names, not by line positions:
//   HOME(113.9500,22.5300) 2016.05.18 16:06:40       GPS(113.9516,22.5348,17) BAROMETER:1.9M
//   FrameCnt: 1, DiffTime: 33ms  2023-05-13 14:47:06.585  [latitude: 30.260512]
//       [longitude: 120.150337] [rel_alt: 1.200 abs_alt: 45.300]        (one entry a frame)
//   F/2.8, SS 320, ISO 100, EV 0, GPS (120.1503, 30.2605, 15), HOME (120.1500, 30.2600, 12.3m),
//       D 45.6m, H 20.0m, H.S 0.00m/s, V.S 0.00m/s
// Blanks, letter case, ":" or " : ", "," or "." before milliseconds and HTML-like tags around
// the text do not matter. No files here: see FlightRecord.h.

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// A point in decimal degrees, with its numbers as the record wrote them.
struct GeoPoint
{
    double longitude = 0;
    double latitude = 0;
    QString longitudeText;
    QString latitudeText;
};

// One entry of a record: a block of a subtitle file, or an event of a subtitle stream.
struct FlightEntry
{
    qint64 startMs = 0; // where the entry starts in the clip
    qint64 endMs = -1;  // where it ends; -1 when not given
    // The aircraft's clock, fields as written: it has no zone (UTC only carries the fields).
    QDateTime recorded;
    QString recordedText; // the date and time as written, e.g. "2016.05.18 16:06:40"
    // A real position: in range and not 0,0 (what a recorder writes before its fix).
    std::optional<GeoPoint> position;
    std::optional<double> absAltitude; // metres above the sea
    std::optional<double> relAltitude; // metres above the take-off point
    // The take-off point as written, else the first real position of the record.
    std::optional<GeoPoint> home;
    // Metres from home to the aircraft: as written (D), else computed when both are known.
    std::optional<double> distance;
};

// Metres between two points (decimal degrees) on the WGS-84-like ellipsoid, by Andoyer's
// approximation.
double geoDistance(double lon1, double lat1, double lon2, double lat2);

// The start and end of a time line "00:00:01,000 --> 00:00:02,000" in milliseconds.
std::optional<std::pair<qint64, qint64>> parseTimeSpan(const QString &line);

// The fields of one entry's text (lines joined by '\n'); home and distance only as written.
FlightEntry parseFlightText(qint64 startMs, qint64 endMs, const QString &text);

// Turns a record, line by line or event by event, into entries for a sink, which returns false
// to stop the reading. Keeps one block's text, never the whole record.
class FlightRecordParser
{
public:
    using Sink = std::function<bool(const FlightEntry &)>;
    // Whether the entry starting at this time is wanted; once the record's first real position
    // is known, entries that are not wanted are neither read nor handed over.
    using Wanted = std::function<bool(qint64 startMs)>;
    explicit FlightRecordParser(Sink sink, Wanted wanted = {})
        : m_sink(std::move(sink)), m_wanted(std::move(wanted))
    {
    }

    // One line of a subtitle file, without its line break. False once the sink has said stop.
    bool addLine(const QString &line);
    // One event of a subtitle stream.
    bool addEvent(qint64 startMs, qint64 endMs, const QString &text);
    // The end of the input: hands over the last block.
    bool finish();
    bool stopped() const { return m_stopped; }

private:
    bool deliver(qint64 startMs, qint64 endMs, const QString &text);

    Sink m_sink;
    Wanted m_wanted;
    bool m_inBlock = false;
    bool m_skipping = false; // the current block is not wanted
    qint64 m_start = 0;
    qint64 m_end = -1;
    QString m_text;
    std::optional<GeoPoint> m_firstPosition;
    bool m_stopped = false;
};

// The entries of a whole record text (a subtitle file's text).
std::vector<FlightEntry> parseFlightRecordText(const QString &text);
