#pragma once
// The export run: copies each listed file and its ".SRT" into the folder tree that the naming
// rules give under the export root, with the row's progress in its status cell.

#include <functional>
#include <optional>
#include <QString>

class TMyThread;

// Bytes per copy step and per status update.
inline constexpr qint64 kExportChunkBytes = 2'000'000;

// True when both files exist, have the same length and agree in their first and last 10 bytes
// (a file shorter than 10 bytes is compared whole).
bool SameFileQuick(const QString &a, const QString &b);

enum class CopyOutcome
{
    Copied,
    Stopped,
    Failed
};

struct CopyResult
{
    CopyOutcome outcome = CopyOutcome::Failed;
    QString error; // Failed: what went wrong, naming the file
};

// Copies src to dst (replaced when present, never through a link) in kExportChunkBytes steps.
// status gets "0" first, the whole percentage after each step and "100" at the end. stopRequested
// is asked before each step. On Stopped and Failed the partly written dst is deleted.
CopyResult CopyWithProgress(const QString &src, const QString &dst,
                            const std::function<void(const QString &)> &status,
                            const std::function<bool()> &stopRequested);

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
// TMyThread::synchronize, one hand-over at a time, and a method must neither release the worker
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

// The export job for WorkerSlot::StartWorker, e.g. [&host](TMyThread *t) { ExportJob(t, host); }.
void ExportJob(TMyThread *thread, ExportHost &host);

// Where a row's file goes: the export root (trimmed, native separators accepted, trailing
// separators ignored) joined with the folder path and the file name; empty when the result
// would not lie inside the root (a relative or empty root included).
QString ExportTargetPath(const QString &root, const QString &folder, const QString &fileName);
