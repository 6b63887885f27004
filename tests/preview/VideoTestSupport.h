#pragma once
// Real clips made by the ffmpeg CLI, flight records, media-list rows and message-box answers
// for the video window tests.

#include "catalogue/Catalogue.h"

#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>

// A clip made once per run with the ffmpeg CLI into a folder removed at the end: name ->
// ffmpeg arguments between "-y" and the output file.
QString testClip(const QString &name);
// 1280x720, 25 fps, 4 s, h264, all black: white pixels in it come from the overlay.
inline const QString kBlackClip = QStringLiteral("black720.mp4");
// 320x240 testsrc, 25 fps, 2 s, h264 in .mov.
inline const QString kSmallMov = QStringLiteral("small.mov");

// One second of a flight record.
struct RecordSecond
{
    int second; // the block covers second .. second + 1
    double homeLon, homeLat;
    double lon, lat;
    QString time; // e.g. "2016.05.18 16:06:40"
};
// Writes the record (CR LF, six lines a block).
bool writeFlightRecord(const QString &path, const QList<RecordSecond> &seconds);
// seconds 0 .. n - 1 at one position, times 16:06:40 + second, home at the aircraft.
QList<RecordSecond> hoveringFlight(int n, double lon, double lat);

// Adds a row for the file at path (photo or video by its extension) and its item; the row.
int addMediaRow(Catalogue &catalogue, const QString &path);

// answerBoxes, which answers the next modal message boxes, comes from tests/support.

// The bounding box of pixels brighter than threshold (every channel) inside area; null if none.
QRect brightBox(const QImage &image, const QRect &area, int threshold = 160);
