#pragma once
// The scan: turns the files of a folder walk or of a drop into catalogue records and list rows,
// with the scan mode's time filter. The walk and the per-file facts have files of their own.

#include "catalogue/FileFacts.h"
#include "catalogue/FolderWalk.h"
#include "common/TaskRunner.h"

#include <functional>
#include <memory>
#include <optional>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class Catalogue;

// The text of the warning shown when the "指定时间" text is no date and time.
inline constexpr auto kBadTimeFormatText = u"错误的时间格式";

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

// Files handled so far, files handed in.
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
        OpenFailed,    // a file could not be opened; the rows added before it stay
    };
    int found = 0;       // paths handed in (found by the walk)
    int added = 0;       // rows added
    int skipped = 0;     // already listed, or a second file with the same key in this call
    int filteredOut = 0; // created before the time filter's threshold
    Status status = Done;
    QString errorText; // for BadTimeFormat the warning text, for OpenFailed the file and reason
    QList<ScanIssue> damaged;
    // Paths that are no regular file (a FIFO, a device); in a scan task also what its walk, or
    // the drop it was given, could not take.
    UnlistedFiles unlisted;
};

// Adds a row and a record for every new file of paths, in their order. scanRoot is the source
// folder (trimmed here); files below it get a folder relative to it. filter nullptr applies no
// time filter (dropped files). Metadata is read on a few threads; rows are added and progress is
// called on the calling thread, which waits for the end.
ScanResult addMediaFiles(Catalogue &catalogue, const QStringList &paths, const QString &scanRoot,
                         const ScanFilter *filter, const ScanProgress &progress = {});

// What a scan task works on, taken by value when it starts.
struct ScanRequest
{
    QString folder;                   // when set, its walk gives the files (the folder scan)
    QStringList paths;                // else these files, in their order (a drop)
    UnlistedFiles unlisted;           // what the drop could not take, told with the scan's own
    QString scanRoot;                 // files below it get a folder relative to it
    std::optional<ScanFilter> filter; // none: no time filter (dropped files)
};

// What a scan task tells, on the runner's thread.
struct ScanHandlers
{
    ScanProgress progress;                            // after each batch of rows
    std::function<void(const ScanResult &)> finished; // after the last row; not when cancelled
};

// The scan as a task of runner: the walk and the files' facts off the runner's thread; the rows
// are added on the runner's thread in batches, in the order of the files, as the facts arrive,
// so the list fills while the scan runs. Nothing is added once the task is cancelled. catalogue
// must outlive the runner (or the task).
TaskHandle startScanTask(TaskRunner &runner, Catalogue &catalogue, ScanRequest request,
                         ScanHandlers handlers);
