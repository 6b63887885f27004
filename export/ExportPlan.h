#pragma once
// The export's plan: what an export would do with each file, worked out beforehand by the same
// rules and comparisons, without writing anything; and the room the copies need at the target.

#include "export/ExportAccount.h"
#include "export/ExportJob.h"

#include <functional>
#include <memory>
#include <QSet>
#include <QString>
#include <vector>

class WorkerThread;

// A folder the plan puts files into, relative to the export root ("" is the root itself).
struct PlanFolder
{
    QString path; // "2016-05-01/灵泉街道"
    int files = 0;
    qint64 bytes = 0;
};

struct ExportPlan
{
    ExportSnapshot snapshot;
    bool complete = false;           // false: stopped before every row was seen
    bool copies = false;             // the settings copy files at all
    QString root;                    // the export root, with "/" separators
    std::vector<FileDecision> files; // in the export's order
    QSet<QString> newFolders;        // folders (relative, as PlanFolder::path) not there yet
    qint64 neededBytes = 0;          // what the copies take at the target, with the margin
    qint64 freeBytes = -1;           // the target's free space when planned; -1: unknown

    int count(FileAction a) const { return countOf(files, a); }
    qint64 bytes(FileAction a) const { return bytesOf(files, a); }
    // The folders of the files copied and in place, sorted, each with its own files.
    std::vector<PlanFolder> folders() const;
    bool fits() const { return freeBytes < 0 || neededBytes <= freeBytes; }
};

// Works the plan out on the calling thread (it uses helper threads of its own); stop is asked
// between rows and inside long comparisons.
ExportPlan planExport(ExportSnapshot snapshot, const std::function<bool()> &stop);

// The plan as a job of the worker slot: done gets it on the UI thread, nullptr when stopped,
// in the job's last hand-over.
void planJob(WorkerThread *thread, ExportSnapshot snapshot,
             std::function<void(std::shared_ptr<ExportPlan>)> done);

// Bytes available to us on the file system of path; -1 when that cannot be told.
qint64 freeSpace(const QString &path);
// Tests decide the free space; nullptr goes back to the file system's word.
void setFreeSpaceOverride(std::function<qint64(const QString &path)> fn);
// What copies of these lengths take on a file system with this block size: each rounded up to
// whole blocks and one block more for its entry, a block for each new folder, and 1 MiB besides.
qint64 spaceNeeded(const std::vector<qint64> &lengths, qint64 newFolders, qint64 blockSize);
// The block size of path's file system (4 KiB when it cannot be told).
qint64 blockSizeAt(const QString &path);
// The message when the copies do not fit.
QString noSpaceText(qint64 needed, qint64 available, const QString &root);
