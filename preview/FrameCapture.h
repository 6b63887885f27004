#pragma once
// The frame on screen saved as a photo named after its recorded time, with that time and the
// aircraft's position in its Exif data.

#include "common/TaskRunner.h"
#include "location/FlightRecordReader.h"

#include <functional>
#include <QByteArray>
#include <QDateTime>
#include <QString>

class Player;

inline constexpr int kCaptureJpegQuality = 90;

struct CaptureResult
{
    enum Outcome
    {
        Saved,      // path holds the photo
        NoEntry,    // no record of the second on screen: nothing saved, nothing to tell
        Unreadable, // the entry's time or position cannot be read: nothing saved, nothing to tell
        NotSaved,   // no folder chosen, or the file cannot be written there: message says why
    };
    Outcome outcome = NoEntry;
    QString path;
    QString message;
};

// One capture, on the calling thread (the capture thread): the frame as shown (with the text
// when it was drawn) at the video's resolution, saved as "I-yyyyMMddhhmmss.JPG" in folder at
// JPEG quality 90 with DateTimeDigitized and the GPS position (with its references). An existing
// file is never replaced: the next free name "I-….JPG", "I-…_1.JPG", "_2", … is taken.
CaptureResult captureFrame(const Player &player, const SubtitleMap &map, const QString &folder);

// Runs captureFrame as a task of runner, whose threads it lowers in priority: the capture saves
// a large picture while the decoding threads need the processors, and playback keeps its pace.
// done gets the result on the runner's thread. player and map outlive the task.
TaskHandle startCapture(TaskRunner &runner, const Player &player, const SubtitleMap &map,
                        const QString &folder, std::function<void(const CaptureResult &)> done);

// The recorded time of an entry ("2016.05.18 16:06:40", one-digit parts allowed; also
// "2016-05-18 16:06:40.585" or ",585", milliseconds dropped); invalid when it cannot be read.
QDateTime recordedDateTime(const QString &time);

// Writes bytes to basePath or, when that name is taken, to the first free one of "<stem>_1<ext>",
// "_2", … in the same folder; never replaces a file. The path written, or empty (error says why).
QString writeNewFile(const QString &basePath, const QByteArray &bytes, QString *error);
