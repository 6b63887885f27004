/*
 * Reads a clip's flight record entry by entry through readFlightEntries and builds a ClipTrack
 * from it. Each entry with a position becomes a TrackPoint, and the first valid time of any entry
 * becomes recorded. Positions keep the decimals that writtenDecimals counts in the record's text.
 * The home is the last entry home that differs from the first position, else the first position
 * itself.
 */
#include "metadata/FlightTrackRecord.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

int writtenDecimals(const QString &number, int fallback)
{
    const QString t = number.trimmed();
    bool ok = false;
    t.toDouble(&ok);
    if (!ok)
        return fallback;
    const qsizetype dot = t.indexOf(u'.');
    if (dot < 0)
        return 0;
    qsizetype n = 0;
    // Counting stops at the first non-digit, so "2.50e1" gives 2. A trailing dot, as in "5.",
    // gives 0.
    for (qsizetype i = dot + 1; i < t.size() && t[i].isDigit(); ++i)
        ++n;
    return int(std::min<qsizetype>(n, 15));
}

namespace {

TrackPosition trackPosition(const GeoPoint &p)
{
    // When either text is not a number, the fallback of 6 decimals is used.
    return {p.latitude, p.longitude, writtenDecimals(p.latitudeText),
            writtenDecimals(p.longitudeText)};
}

bool sameText(const GeoPoint &a, const GeoPoint &b)
{
    return a.latitudeText == b.latitudeText && a.longitudeText == b.longitudeText &&
           a.latitude == b.latitude && a.longitude == b.longitude;
}

} // namespace

ClipTrack readClipTrack(const QString &clipPath, const std::atomic<bool> *goOn)
{
    ClipTrack out;
    out.track.clipFileName = QFileInfo(clipPath).fileName();
    std::optional<GeoPoint> first;
    std::optional<GeoPoint> writtenHome;
    const FlightRecordReading reading = readFlightEntries(
        clipPath,
        [&](const FlightEntry &e) {
            // Taken from the first entry with a valid time, whether or not it has a position.
            if (!out.recorded.isValid() && e.recorded.isValid())
                out.recorded = e.recorded;
            if (e.position) {
                if (!first)
                    first = e.position;
                TrackPoint p;
                if (e.recorded.isValid())
                    p.time = QDateTime(e.recorded.date(), e.recorded.time(), Qt::UTC);
                p.position = trackPosition(*e.position);
                p.altitude = e.absAltitude;
                p.gpsAltitude = e.relAltitude;
                out.track.points.append(p);
            }
            // The reader stands the first position in for a take-off point the record does not
            // write; one that differs from it was written.
            if (e.home && !(first && sameText(*e.home, *first)))
                writtenHome = e.home;
            // Returning true asks the reader to go on to the next entry.
            return true;
        },
        -1, goOn);
    out.source = reading.source;
    out.stopped = goOn && !goOn->load();
    if (writtenHome)
        out.track.home = trackPosition(*writtenHome);
    else if (first)
        out.track.home = trackPosition(*first);
    return out;
}
