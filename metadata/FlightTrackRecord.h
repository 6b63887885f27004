#pragma once
// A clip's flight record as a FlightTrack: the one record reader's entries (FlightRecord.h),
// every real position kept with the decimals the record wrote.

#include "metadata/FlightRecord.h"
#include "metadata/FlightTrack.h"

#include <atomic>

struct ClipTrack
{
    FlightTrack track;
    FlightRecordSource source = FlightRecordSource::None; // where the record was found
    bool stopped = false; // goOn turned false before the whole record was read
    // The record's first date and time, with or without a position; invalid when it has none.
    QDateTime recorded;
};

// The track of clipPath (a clip: its .SRT, else its subtitle stream; or a record file itself).
// Points: the entries with a real position, in the record's order, time = the aircraft's clock
// (QDateTime(date, time, Qt::UTC) as the reader makes it), altitude = the absolute height,
// gpsAltitude = the height over take-off. Home: the take-off point the record writes, else its
// first real position. clipFileName: the clip's file name. The whole record is read (no bound),
// unless goOn turns false.
ClipTrack readClipTrack(const QString &clipPath, const std::atomic<bool> *goOn = nullptr);

// Digits after the point in a number as written ("113.9500" -> 4, "-70" -> 0); fallback when
// the text is not a number.
int writtenDecimals(const QString &number, int fallback = 6);
