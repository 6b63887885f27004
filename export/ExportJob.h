#pragma once
// The export run: copies each listed file and its ".SRT" into the folder tree that the naming
// rules give under the export root, with the row's progress in its status cell.

#include "export/ExportAccount.h"

#include <functional>
#include <memory>
#include <optional>
#include <QString>
#include <vector>

class WorkerThread;
struct ExportPlan;

// The texts of one list row that the export needs.
struct ExportRowInput
{
    QString name;       // "名称"
    QString kind;       // "类型"
    QString place;      // "位置(GPS)"
    QString time;       // "拍摄时间"
    QString sourcePath; // sourcePath of the row; empty when its record is gone
    int row = -1;       // the list row it shows in; -1: its place in the snapshot
};

// The settings the export reads when it reaches a row.
struct ExportSettings
{
    bool outInPlace = false; // "修改源文件": no file operations
    bool outCopy = false;    // "新建文件": copy into outPath
    QString outPath;
    QString folderRule;   // the folder naming rule, e.g. "日期/街道"
    QString defaultPlace; // the place of files whose place is unknown, "市/区县/街道"
    // A video's track as GPX beside it, named like it (".gpx" for its extension): written
    // after the copies, an identical one passed over, a different one replaced whole.
    bool trackBeside = false;
};

// What an export works from: the rows (all of the list, or a selection) and the settings, read
// once on the UI thread when it starts. Places that fill in later are not seen by it.
struct ExportSnapshot
{
    std::vector<ExportRowInput> rows;
    ExportSettings settings;

    int listRow(size_t k) const { return rows[k].row < 0 ? int(k) : rows[k].row; }
};

// What the export needs from the window that lists the rows. Every method is plain UI-thread code:
// the job (from its worker thread or a helper thread of its own) calls each one inside
// WorkerThread::synchronize, one hand-over at a time, and a method must neither release the worker
// nor open a nested event loop that could (a message box: show it after the hand-over).
// Calls come in the job's order, grouped: setStatus and showSelectItem of rows found in place
// arrive with the next hand-over, and readRow reads up to 64 rows ahead (used while fresh).
// setStatus and showSelectItem must ignore a row index that no longer exists. rowCount, readRow
// and settings are asked once, in one hand-over, when the job reads its snapshot.
class ExportHost
{
public:
    virtual ~ExportHost() = default;
    virtual int rowCount() = 0;
    // nullopt when row i no longer exists.
    virtual std::optional<ExportRowInput> readRow(int i) = 0;
    virtual ExportSettings settings() = 0;
    virtual void setStatus(int i, const QString &text) = 0;
    // The row is being exported: clear the selection and scroll to it.
    virtual void showSelectItem(int i) = 0;
    // The job has ended: a new export may be started, the selection is cleared; a non-empty
    // error is shown to the user. The job clears the worker's running flag in the same
    // hand-over, right after.
    virtual void endStep(const QString &error) = 0;
    // What the export did, in the same hand-over, right before endStep.
    virtual void finished(const ExportAccount &account) { Q_UNUSED(account); }
};

// Reads the snapshot of every row and the settings from the host (UI thread).
ExportSnapshot readSnapshot(ExportHost &host);

// The export job for WorkerSlot::startWorker, e.g. [&host](WorkerThread *t) { exportJob(t, host);
// }.
// Reads the snapshot in its first hand-over.
void exportJob(WorkerThread *thread, ExportHost &host);
// Exports the rows of the snapshot. Before anything is copied, the bytes to copy are held
// against the free space of the target: when they do not fit, nothing is copied.
void exportJob(WorkerThread *thread, ExportHost &host, const ExportSnapshot &snapshot);
// Exports the rows and settings of a plan that the user has seen. Each file is still compared
// at its target when its turn comes: a file that appeared there meanwhile is never replaced.
void exportJob(WorkerThread *thread, ExportHost &host, std::shared_ptr<const ExportPlan> plan);

// Where a row's file goes: the export root (trimmed, native separators accepted, trailing
// separators ignored) joined with the folder path and the file name; empty when the result
// would not lie inside the root (a relative or empty root included).
QString exportTargetPath(const QString &root, const QString &folder, const QString &fileName);
