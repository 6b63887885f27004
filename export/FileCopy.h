#pragma once
// Copying one file with progress, and the quick comparison of two files.

#include <functional>
#include <QString>

// Bytes per copy step and per status update.
inline constexpr qint64 kExportChunkBytes = 2'000'000;

// True when both files exist, have the same length and agree in their first and last 10 bytes
// (a file shorter than 10 bytes is compared whole).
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

// Copies src to dst (replaced when present, never through a link) in kExportChunkBytes steps.
// status gets "0" first, the whole percentage after each step and "100" at the end. stopRequested
// is asked before each step. On Stopped and Failed the partly written dst is deleted.
CopyResult copyWithProgress(const QString &src, const QString &dst,
                            const std::function<void(const QString &)> &status,
                            const std::function<bool()> &stopRequested);
