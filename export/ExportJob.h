#pragma once
// The export run: copies each listed file and its ".SRT" into the folder tree that the naming
// rules give under the export root, with the row's progress in its status cell.

#include <optional>
#include <QString>

class WorkerThread;

// The texts of one list row that the export needs.
struct ExportRowInput
{
    QString name;       // "名称"
    QString kind;       // "类型"
    QString place;      // "位置(GPS)"
    QString time;       // "拍摄时间"
    QString sourcePath; // getSourpath of the row; empty when its record is gone
};

// The settings the export reads when it reaches a row.
struct ExportSettings
{
    bool outck1 = false; // in-place mode: no file operations
    bool outck2 = false; // copy into outPath
    QString outPath;
    QString cityText;
    QString morenCity;
};

// What the export needs from the main window. Every method is plain UI-thread code: the job
// (from its worker thread or a helper thread of its own) calls each one inside
// WorkerThread::synchronize, one hand-over at a time, and a method must neither release the worker
// nor open a nested event loop that could (a message box: show it after the hand-over).
// Calls come in the job's order, grouped: setStatus and showSelectItem of rows found in place
// arrive with the next hand-over, and readRow reads up to 64 rows ahead (used while fresh).
// setStatus and showSelectItem must ignore a row index that no longer exists.
class ExportHost
{
public:
    virtual ~ExportHost() = default;
    virtual int rowCount() = 0;
    // nullopt when row i no longer exists.
    virtual std::optional<ExportRowInput> readRow(int i) = 0;
    virtual ExportSettings settings() = 0;
    virtual void setStatus(int i, const QString &text) = 0;
    // ShowSelectItem(i, false): clear the selection, scroll to the row.
    virtual void showSelectItem(int i) = 0;
    // Enable FileOut with image 2 and clear the selection; a non-empty error is shown to the
    // user. The job clears the worker's running flag in the same hand-over, right after.
    virtual void endStep(const QString &error) = 0;
};

// The export job for WorkerSlot::StartWorker, e.g. [&host](WorkerThread *t) { ExportJob(t, host); }.
void ExportJob(WorkerThread *thread, ExportHost &host);

// Where a row's file goes: the export root (trimmed, native separators accepted, trailing
// separators ignored) joined with the folder path and the file name; empty when the result
// would not lie inside the root (a relative or empty root included).
QString ExportTargetPath(const QString &root, const QString &folder, const QString &fileName);
