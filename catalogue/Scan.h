#pragma once
// The folder scan: listing media files, reading their shooting time and position, and adding
// one row and one record per new file to the catalogue.

#include <functional>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class Catalogue;

// Extensions of the folder scan, compared with the lower-cased extension of a name.
inline constexpr auto kScanExtFilter = u".mp4|.mov|.jpg";
// The shooting-time text; on this platform "/" and ":" are the system's separators.
inline constexpr auto kShootingTimeFormat = u"yyyy/MM/dd hh:mm:ss";
// The text of the warning shown when the "指定时间" text is no date and time.
inline constexpr auto kBadTimeFormatText = u"错误的时间格式";

// True when the name's lower-cased extension (from its last "." on) is one of the "|"-separated
// pieces of filter.
bool matchesExtFilter(const QString &name, const QString &filter);

// The local files among urls (dropped from the shell) that the scan's extension filter keeps, in
// their order; a folder never, whatever its name ends with.
QStringList droppedMediaFiles(const QList<QUrl> &urls);

// Appends the full path ("/" separators) of every matching file below folder, depth first in the
// order the file system returns entries. Hidden entries are skipped; links to folders are not
// followed (a link cycle would never end).
void listFilesRecursive(const QString &folder, const QString &filter, QStringList &out);

// The "大小" text: megabytes with two decimals, "," grouping, "." as decimal point, a leading "0"
// dropped: ".50", "1.00", "1,536.00"; ".00" when the file cannot be found.
QString fileSizeText(const QString &path);
QString fileSizeTextForBytes(qint64 bytes);

// The file's creation time, local. Where the file system records none, the status-change time
// (when the entry last arrived or changed on this disk), else the last-write time. Invalid when
// the file cannot be found.
QDateTime fileCreationTime(const QString &path);

// Parses the "指定时间" text ("yyyy/MM/dd hh:mm:ss", also without leading zeros, without seconds
// or without time); invalid when it is no date and time.
QDateTime parseScanTime(const QString &text);

// The scan mode of the settings.
struct ScanFilter
{
    enum Mode
    {
        All,   // "全部"
        Today, // "今天": created on or after today 00:00, local
        Since  // "指定时间": created on or after the time in scanTime
    };
    Mode mode = All;
    QString scanTime; // for Since: the "指定时间" text
    QDateTime now;    // the present, for Today; invalid = the clock's
};

// Called on the calling thread while a scan runs: files handled so far, files handed in.
using ScanProgress = std::function<void(int done, int total)>;

// A photo whose metadata could not be parsed; it is listed with its last-write time.
struct ScanIssue
{
    QString path;
    QString reason;
};

struct ScanResult
{
    enum Status
    {
        Done,
        BadTimeFormat, // the Since text is no date and time; no file was taken
        OpenFailed     // a file could not be opened; the rows added before it stay
    };
    int found = 0;       // paths handed in
    int added = 0;       // rows added
    int skipped = 0;     // already listed, or a second file with the same key in this call
    int filteredOut = 0; // created before the time filter's threshold
    Status status = Done;
    QString errorText; // for BadTimeFormat the warning text, for OpenFailed the file and reason
    QList<ScanIssue> damaged;
};

// Adds a row and a record for every new file of paths, in their order. scanRoot is the source
// folder (trimmed here); files below it get a folder relative to it. filter nullptr applies no
// time filter (dropped files). Metadata is read on a few threads; rows are added and progress is
// called on the calling thread.
ScanResult addMediaFiles(Catalogue &catalogue, const QStringList &paths, const QString &scanRoot,
                         const ScanFilter *filter, const ScanProgress &progress = {});
