#pragma once
// A clip's track files (GPX, KML) named as the export names the clip: the flight record read
// once, each file written safely. Shared by the list's command, the export and the command line.

#include <QList>
#include <QString>

#include <atomic>

enum TrackFormat
{
    kTrackGpx = 1,
    kTrackKml = 2,
};

struct TrackFileOutcome
{
    QString clipPath;
    QString path; // the file written or refused; empty when no name could be made
    bool written = false;
    bool unchanged = false;   // an identical file was already there (passed over)
    QString reason;           // why not written
    bool hadPosition = false; // the clip's record has a real position
};

// The name of a clip's track file: "V-yyyyMMddhhmmss" from timeText ("yyyy/MM/dd hh:mm:ss", the
// row's "拍摄时间"; when empty, the record's first time, else the clip's last-write time, as the
// scan takes it) and the suffix (".gpx"/".kml"). Empty when the time does not read back.
QString trackFileName(const QString &clipPath, const QString &timeText, const QString &suffix);

// Writes one format (kTrackGpx or kTrackKml) of clipPath's track to target.
TrackFileOutcome writeClipTrackFile(const QString &clipPath, const QString &target, int format,
                                    bool keepIdentical = false,
                                    const std::atomic<bool> *goOn = nullptr);

// Writes the formats (kTrackGpx | kTrackKml) of clipPath into folder. keepIdentical: an existing
// file with the same bytes is passed over (unchanged) instead of written again. One outcome a
// format, in the order GPX, KML. goOn turning false stops the reading (nothing written).
QList<TrackFileOutcome> writeClipTrackFiles(const QString &clipPath, const QString &timeText,
                                            const QString &folder, int formats,
                                            bool keepIdentical = false,
                                            const std::atomic<bool> *goOn = nullptr);
