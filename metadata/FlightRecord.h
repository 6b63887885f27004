#pragma once
// A video's flight record: the subtitle file (.SRT) beside it, or the subtitle stream inside the
// clip when there is no such file. Which file it is, how its text is decoded, and its entries in
// typed form (FlightRecordParse.h), read as far as the caller wants.

#include "metadata/FlightRecordParse.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>

class QFile;

// The part of a file name before its extension (from the last "." on); the whole name when it
// has none. A video and its flight record share it.
QString fileStem(const QString &fileName);

// The flight record beside a video: same folder and stem, extension ".SRT", or ".srt" when only
// that exists (names are case-sensitive here, unlike on the cards' home system). The ".SRT"
// path when there is neither.
QString sidecarPath(const QString &videoPath);

// The flight records among the names of one folder's files: stem -> file name, ".SRT" before
// ".srt", as sidecarPath chooses. For callers that list a folder once instead of asking per file.
QHash<QString, QString> sidecarsByStem(const QStringList &names);

// A record's text: by its byte-order mark (UTF-8, UTF-16 LE or BE), else UTF-8 when the bytes are
// valid UTF-8, else GBK (the code page older recorders wrote).
QString decodeRecordText(const QByteArray &bytes);

// Opens path for reading only when it is a regular file (or a link to one), without waiting: a
// FIFO, a device or a socket named like a record is never opened where that could block.
bool openRegularFile(QFile &file, const QString &path);

enum class FlightRecordSource
{
    None,     // no record: no regular .SRT beside the clip and no subtitle stream in it
    Sidecar,  // the .SRT file
    Embedded, // the clip's subtitle stream
};

struct FlightRecordReading
{
    FlightRecordSource source = FlightRecordSource::None;
    bool cut = false; // the byte bound ended the reading with more of the record left
};

// Reads the entries of a record into sink (which returns false to stop). path is a record file
// (".SRT"/".srt") itself, or a clip: its .SRT when that is a regular file, else the clip's own
// subtitle stream. At most maxBytes of the record are read (-1: no bound); goOn, when given,
// stops the reading as soon as it turns false.
// wanted, when given, passes over entries the caller does not need (see FlightRecordParser).
FlightRecordReading readFlightEntries(const QString &path, const FlightRecordParser::Sink &sink,
                                      qint64 maxBytes = -1, const std::atomic<bool> *goOn = nullptr,
                                      const FlightRecordParser::Wanted &wanted = {});

// What the scan takes from a record: its first real position ("lon,lat" as written; kNoPosition
// when there is none) and its first date and time (invalid when there is none). Reads only as
// far as the first real position, and never more than a few megabytes.
struct FlightRecordHead
{
    QString position;
    QDateTime recorded;
};
FlightRecordHead readFlightRecordHead(const QString &path);

// readFlightRecordHead(path).position.
QString readSrtPosition(const QString &path);
