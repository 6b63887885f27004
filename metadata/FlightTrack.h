#pragma once
// One clip's flight as a track for map programs: GPX 1.1 and KML 2.2 files.
// The flight record's reader fills a FlightTrack; the writers know nothing of the record's form.

#include <optional>
#include <QDateTime>
#include <QList>
#include <QString>

// A position as the record wrote it: the decimals are kept when the files are written, so a
// track never claims more (or less) precision than the aircraft gave.
struct TrackPosition
{
    double latitude = 0;
    double longitude = 0;
    int latitudeDecimals = 6; // digits after the point in the record, 0..15
    int longitudeDecimals = 6;
};

struct TrackPoint
{
    // The time the record gives: the aircraft's own clock, a local wall time without a zone.
    // Only its date() and time() are read; make it as QDateTime(date, time, Qt::UTC) so that no
    // zone's rules move a reading (02:30 exists on the aircraft the night summer time starts).
    // Invalid: the point has no time.
    QDateTime time;
    TrackPosition position;
    std::optional<double> altitude;    // above sea level, metres
    std::optional<double> gpsAltitude; // the record's other height (GPS or over take-off), metres
};

struct FlightTrack
{
    QString clipFileName; // the video's file name, as on the card
    QString name;         // the track's name; the clip's file name when empty
    QList<TrackPoint> points;
    std::optional<TrackPosition> home; // the home point, when the record knows it
};

// What the files are written from: the points with a real position (not 0,0, in range), a
// point that repeats the one before it (same position and height as written) left out.
QList<TrackPoint> trackFilePoints(const FlightTrack &track);

// True when the track has a real position, i.e. the writers would write a file.
bool hasTrackPosition(const FlightTrack &track);

// The UTC time of a point of the track. The aircraft's clock does not move with daylight
// saving during a flight, so every point takes the offset of this machine's time zone in force
// at the track's first time (the first occurrence when that hour repeats, the offset before the
// change when it falls in the skipped hour). Invalid when the point has no time.
QDateTime trackPointUtc(const FlightTrack &track, const TrackPoint &point);

// GPX 1.1: one trk named after the track, the clip's file name in its src, one trkseg, a trkpt
// for each of trackFilePoints (ele: the altitude, else the GPS altitude; time in UTC), a wpt for
// the home point. The desc says how the times were made UTC.
// KML 2.2: a LineString placemark (altitudeMode absolute when every point has an altitude, else
// clampToGround), a placemark for the home point and one for the start.
// Both write beside the target under a temporary name and rename it over the target, so a second
// write of a clip replaces its file whole and a failed one leaves the old file as it was. A track
// without a real position writes nothing. On failure: false, *error (when given) says why.
bool writeGpx(const FlightTrack &track, const QString &path, QString *error = nullptr);
bool writeKml(const FlightTrack &track, const QString &path, QString *error = nullptr);
