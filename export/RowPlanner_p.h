#pragma once
// Where the export puts each row's file: its target, a free or matching name there, and the
// rows read ahead with their plans. Inside the export only.

#include "export/ExportJob.h"
#include "export/ExportPlan.h"
#include "export/FileCopy_p.h"

#include <mutex>
#include <optional>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <vector>

namespace exportjob {

class Helpers;
class UiLink;

// The path with its extension replaced by (or, without one, extended by) ext.
QString withExtension(const QString &path, const QString &ext);

struct Placement
{
    enum Kind
    {
        Present,
        Free,
        SourceMissing,
        SourceRefused, // reason says why: a link, a folder, a FIFO, unreadable
        NoFreeName,
        Stopped
    } kind;
    QString target;
    QString reason;
    qint64 bytes = -1; // the source's length, when it was looked at
};

// The names a plan has already given out, in the order of the export: what each copy would put
// there, so that the rows after it see them as the export will (bursts in one second).
struct PlannedNames
{
    QHash<QString, QString> files;   // target -> the source its copy would be
    QHash<QString, QString> records; // record target -> the record its copy would be
};

// The first of target, target_1, target_2 ... that holds this file already (Present) or is
// free with a free or matching companion name (Free); a different file is never replaced.
// The source is only read when a candidate is taken, so a first export costs few calls.
// Files are compared as judge() does; stop == nullptr: the quick look only (a file there with
// other times then counts as different). Only reads files, but for the time that judge() gives
// to a copy found equal in full: the job's helpers call it too (without stop).
// planned: the plan's look, which writes nothing (a copy found equal in full keeps its time) and
// sees the names given out before as taken by those copies.
Placement placeFile(const QString &source, const QString &target, const QString &companionSrc,
                    const exportfs::StopFn *stop, const PlannedNames *planned = nullptr);

// judge() without writing anything: a copy found equal in full keeps its own time.
exportfs::Verdict judgeReadOnly(const QString &src, const exportfs::QuickSig &s, const QString &dst,
                                const exportfs::QuickSig &d, const exportfs::StopFn *stop);
// judgePaths() the same way; dst may be a name the plan gave out.
exportfs::Verdict judgePlanned(const QString &src, const QString &dst, const exportfs::StopFn *stop,
                               const PlannedNames &planned);

// Why a file is not exported, as plans and accounts say it (the path is said beside it).
inline QString missingText()
{
    using namespace Qt::Literals::StringLiterals;
    return u"源文件不存在"_s;
}
inline QString noRecordText()
{
    using namespace Qt::Literals::StringLiterals;
    return u"列表中已没有该文件的记录"_s;
}
inline QString noFreeNameText()
{
    using namespace Qt::Literals::StringLiterals;
    return u"找不到可用的目标文件名"_s;
}
inline QString refusedText(const QString &reason)
{
    using namespace Qt::Literals::StringLiterals;
    return u"无法读取源文件: "_s + reason;
}

// Anything at the path, a dangling link included (writing through it could land anywhere).
bool occupied(const QString &path);

// Rows whose targets share this (the target without its extension) may take each other's
// numbered names and share a flight record's name.
QString nameFamily(const QString &target);

// Finds the flight record beside a source from one listing of each source folder, so that rows
// without one cost no file system call.
class CompanionFinder
{
public:
    // Any thread.
    QString find(const QString &source);

private:
    std::mutex m_mutex;
    QHash<QString, QHash<QString, QString>> m_byDir;
    QString m_lastDir;
    const QHash<QString, QString> *m_last = nullptr;
};

// Where rows go: the export root's part of exportTargetPath, worked out once per root text.
class TargetPaths
{
public:
    void setRoot(const QString &root);
    // Empty when the root is not valid or the result would not lie inside it.
    QString path(const QString &folder, const QString &fileName) const;

private:
    bool m_known = false;
    bool m_valid = false;
    QString m_root, m_prefix;
};

// What the job does with a row, worked out for a whole batch when it is read.
struct RowPlan
{
    QString error; // the row ends the job with this
    QString target;
    QString dir;
    QString companionSrc;
    bool fileOp = false; // the source names a file of ours
};

// The naming part of a row's plan: its target, folder and flight record. Any thread.
RowPlan planRow(const ExportRowInput &in, const ExportSettings &settings, const TargetPaths &paths,
                CompanionFinder &companions);

// A row's placement found by a helper right after its batch was read; only Present is kept.
struct Prefetch
{
    bool present = false;
    QString target;
    bool companionSame = false;
};

// Rows and settings as the job reaches them, read a few at a time while that stays fresh, with
// their plans. A batch that follows one with rows found in place is compared in parallel too.
class RowFeed
{
public:
    // The rows and settings of the snapshot, each row's status shown on its list row.
    RowFeed(UiLink &ui, const ExportSnapshot &snapshot, Helpers &helpers)
        : m_ui(ui), m_snapshot(snapshot), m_settings(snapshot.settings), m_helpers(helpers)
    {
    }

    struct Row
    {
        std::optional<ExportRowInput> input;
        RowPlan plan;
        Prefetch prefetch;
    };

    // Rows are taken in order: i is the row after the last one taken.
    const Row &take(int i, int count);
    const ExportSettings &settings() const { return m_settings; }

    // The prefetched Present of the row just taken, while nothing can have changed it: no
    // hand-over and no copy of the job since (take() keeps the batch itself fresh).
    const Prefetch *present() const;
    // The job writes a file: what was found before is not used any more.
    void writing() { m_probed = false; }
    void foundPresent() { m_presentSeen = true; }

private:
    void read(int i, int count, bool used);
    void plan(Row &row) const;
    static void prefetch(Row &row);

    UiLink &m_ui;
    const ExportSnapshot &m_snapshot;
    const ExportSettings &m_settings;
    Helpers &m_helpers;
    std::vector<Row> m_rows;
    size_t m_k = 0;
    QElapsedTimer m_readAt;
    TargetPaths m_paths;
    mutable CompanionFinder m_companions;
    bool m_firstBatch = true;
    bool m_presentSeen = false;
    bool m_probed = false;
    quint64 m_probedAfter = 0;
};

} // namespace exportjob
