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

// Matching files the scan could not take, counted, with the first few named for the user.
struct UnlistedFiles
{
    enum Reason
    {
        BadName,     // a name on the way is not valid UTF-8: no path of ours can reach it
        PathTooLong, // longer than the system accepts
        NotRegular,  // a FIFO, a device or a socket named like a media file
        Unreachable, // a link that leads nowhere, or an entry that cannot be looked at
        Folder,      // a folder that could not be opened; nothing below it was searched
    };
    struct Entry
    {
        QString path; // for showing: bytes that are not UTF-8 appear as \xNN
        Reason reason;
    };
    static constexpr int kNamed = 5;

    int files = 0;   // files not listed
    int folders = 0; // folders not searched
    QList<Entry> first;

    void add(const QString &path, Reason reason);
    bool isEmpty() const { return files == 0 && folders == 0; }
};

// The message shown at the end of a scan that could not take every file; empty when it took all.
QString unlistedFilesText(const UnlistedFiles &unlisted);

// The local files among urls (dropped from the shell) that the scan's extension filter keeps, in
// their order; a folder never, whatever its name ends with. A dropped name that is not valid
// UTF-8 goes to unlisted, when given.
QStringList droppedMediaFiles(const QList<QUrl> &urls, UnlistedFiles *unlisted = nullptr);

// Appends the full path ("/" separators) of every matching regular file below folder, depth first
// in the order the file system returns entries. Hidden entries are skipped. Links are followed,
// and each real folder (device and inode) is searched once, so a link back to an ancestor or a
// loop of links is passed over. Matching entries that cannot be taken, and folders that cannot
// be opened, go to unlisted when given.
void listFilesRecursive(const QString &folder, const QString &filter, QStringList &out,
                        UnlistedFiles *unlisted = nullptr);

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
    UnlistedFiles unlisted; // handed-in paths that are no regular file (a FIFO, a device)
};

// Adds a row and a record for every new file of paths, in their order. scanRoot is the source
// folder (trimmed here); files below it get a folder relative to it. filter nullptr applies no
// time filter (dropped files). Metadata is read on a few threads; rows are added and progress is
// called on the calling thread.
ScanResult addMediaFiles(Catalogue &catalogue, const QStringList &paths, const QString &scanRoot,
                         const ScanFilter *filter, const ScanProgress &progress = {});
