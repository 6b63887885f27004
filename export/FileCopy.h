#pragma once
// Copying one file with progress, and the quick comparison of two files.

#include <functional>
#include <QString>

// Bytes per copy step and per status update.
inline constexpr qint64 kExportChunkBytes = 2'000'000;

// True when both files exist, have the same length, agree in their first and last 10 bytes (a
// file shorter than 10 bytes is compared whole) and were last modified within 2 seconds of each
// other (FAT keeps times to 2 seconds).
bool sameFileQuick(const QString &a, const QString &b);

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

// Copies src (never through a link) to dst in kExportChunkBytes steps: into a hidden temporary
// file beside dst, which is flushed to the disk and then renamed to dst in one step, replacing a
// regular file there (never a link or a folder). The copy keeps src's modification time. status
// gets "0" first, the whole percentage after each step but the last, and the last step's
// percentage and "100" once dst is in place. stopRequested is asked before each step. On Stopped
// and Failed the temporary file is deleted and dst is as it was.
CopyResult copyWithProgress(const QString &src, const QString &dst,
                            const std::function<void(const QString &)> &status,
                            const std::function<bool()> &stopRequested);
