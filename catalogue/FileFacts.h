#pragma once
// What the scan learns about one file on disk: its kind, size, shooting time and position, and
// the file times the scan mode compares.

#include <QDateTime>
#include <QString>

// The shooting-time text; on this platform "/" and ":" are the system's separators.
inline constexpr auto kShootingTimeFormat = u"yyyy/MM/dd hh:mm:ss";

// The "大小" text: megabytes with two decimals, "," grouping, "." as decimal point, a leading "0"
// dropped: ".50", "1.00", "1,536.00"; ".00" when the file cannot be found.
QString fileSizeText(const QString &path);
QString fileSizeTextForBytes(qint64 bytes);

// The file's creation time, local. Where the file system records none, the status-change time
// (when the entry last arrived or changed on this disk), else the last-write time. Invalid when
// the file cannot be found.
QDateTime fileCreationTime(const QString &path);

// The shooting-time text of t, its fields as they are.
QString shootingTimeText(const QDateTime &t);

// One file's facts, as the scan reads them (off the UI thread).
struct FileFacts
{
    bool openFailed = false;
    bool notRegular = false; // a FIFO, a device or a socket: never opened
    bool excluded = false;   // created before the time filter's threshold
    bool damaged = false;
    QString error;
    bool photo = false;
    QString sizeText;
    QString timeText;
    QString position;
};

// Reads the facts of the file at path. A valid threshold excludes files created before it; such
// a file is not read further. Photos are read with the photo reader, which must be initialised
// (initPhotoMetaReader) before the first call.
FileFacts examineFile(const QString &path, const QDateTime &threshold);
