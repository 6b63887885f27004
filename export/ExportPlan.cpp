/*
 * Works out, without writing anything, what an export of a snapshot would do with each row and its
 * ".SRT" record, as FileDecisions in export order. Rows are first planned and placed in parallel
 * against the disk as it is. They are then walked in order, and a row whose name family an earlier
 * row already took is placed again against the names given out. Finally the folders the copies
 * would create are gathered, and the bytes needed are set against the target's free space. planJob
 * runs this on the worker thread and hands the result to the UI thread in its last hand-over.
 */
#include "export/ExportPlan.h"

#include "common/Text.h"
#include "common/WorkerSlot.h"
#include "export/FileCopy_p.h"
#include "export/JobThreads_p.h"
#include "export/RowPlanner_p.h"

#include <atomic>
#include <mutex>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>

using namespace Qt::Literals::StringLiterals;

using namespace exportfs;
using namespace exportjob;

namespace {

constexpr qint64 kDefaultBlock = 4096;
// The fixed margin in every estimate: 1 << 20 = 1048576 bytes.
constexpr qint64 kSpaceReserve = 1 << 20;

// g_freeOverride is read and replaced only under g_freeMutex; while it is set, freeSpace returns
// its answer and never asks the file system.
std::mutex g_freeMutex;
std::function<qint64(const QString &)> g_freeOverride;

// What the rows look like before the plan goes through them in order: worked out in parallel,
// against the disk as it is.
struct Ahead
{
    RowPlan plan;
    // Stays Stopped for a row the parallel pass skipped after a stop; the ordered pass then
    // returns the plan incomplete on reaching it.
    Placement place{Placement::Stopped, {}, {}};
    std::optional<Probe> source; // a Free row's source, looked at
};

// Example: root "/out", target "/out/2016/a.mov" gives dir "/out/2016" and prefix "/out/", so
// "2016". A target directly in the root gives dir "/out", no longer than "/out", so "".
QString relativeDir(const QString &root, const QString &target)
{
    const QString dir = target.left(target.lastIndexOf(u'/'));
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    return dir.size() <= prefix.size() - 1 ? QString() : dir.mid(prefix.size());
}

} // namespace

std::vector<PlanFolder> ExportPlan::folders() const
{
    // Grouped by relative folder; copies and files in place both count, while failed rows and
    // targetless decisions are left out.
    QHash<QString, PlanFolder> byPath;
    for (const FileDecision &f : files) {
        if (f.action == FileAction::Fail || f.target.isEmpty())
            continue;
        const QString rel = relativeDir(root, f.target);
        PlanFolder &p = byPath[rel];
        p.path = rel;
        ++p.files;
        p.bytes += f.bytes;
    }
    std::vector<PlanFolder> out;
    out.reserve(size_t(byPath.size()));
    for (const PlanFolder &p : std::as_const(byPath))
        out.push_back(p);
    // QHash order is unspecified, so the list is sorted; the root's "" comes first.
    std::sort(out.begin(), out.end(),
              [](const PlanFolder &a, const PlanFolder &b) { return a.path < b.path; });
    return out;
}

namespace {
// An export root that does not exist yet is made on the file system of its nearest ancestor.
QString nearestExisting(const QString &path)
{
    QString p = QDir::cleanPath(path);
    // Example: "/mnt/usb/out/new" with only "/mnt/usb" existing yields "/mnt/usb". The loop stops
    // when path() no longer shortens the string, as at "/" or ".".
    while (!p.isEmpty() && !QFileInfo::exists(p)) {
        const QString up = QFileInfo(p).path();
        if (up == p)
            break;
        p = up;
    }
    return p;
}
} // namespace

qint64 freeSpace(const QString &path)
{
    {
        std::lock_guard lock(g_freeMutex);
        if (g_freeOverride)
            return g_freeOverride(path);
    }
    const QStorageInfo st(nearestExisting(path));
    // -1 means unknown, which ExportPlan::fits treats as fitting.
    if (!st.isValid() || !st.isReady())
        return -1;
    return st.bytesAvailable();
}

void setFreeSpaceOverride(std::function<qint64(const QString &)> fn)
{
    std::lock_guard lock(g_freeMutex);
    g_freeOverride = std::move(fn);
}

qint64 blockSizeAt(const QString &path)
{
    const QStorageInfo st(nearestExisting(path));
    const int b = st.isValid() ? st.blockSize() : -1;
    // A block size of zero or below, or an invalid volume, falls back to 4096.
    return b > 0 ? b : kDefaultBlock;
}

qint64 spaceNeeded(const std::vector<qint64> &lengths, qint64 newFolders, qint64 blockSize)
{
    // Block sizes under 512 are raised to 512.
    const qint64 block = std::max<qint64>(blockSize, 512);
    qint64 need = kSpaceReserve + newFolders * block;
    for (qint64 n : lengths)
        need += (std::max<qint64>(n, 0) + block - 1) / block * block + block;
    return need;
}

QString noSpaceText(qint64 needed, qint64 available, const QString &root)
{
    return u"目标磁盘空间不足, 未复制任何文件: 需要 %1, %2 只剩 %3 可用.\n"
           u"请清理目标磁盘, 或在列表中选中部分文件后用 \"导出选中的文件\" 分批导出."_s.arg(
               sizeText(needed), QDir::toNativeSeparators(root), sizeText(available));
}

ExportPlan planExport(ExportSnapshot snapshot, const std::function<bool()> &stopFn)
{
    ExportPlan plan;
    plan.snapshot = std::move(snapshot);
    const ExportSettings &s = plan.snapshot.settings;
    // Without copies the plan is complete with no files, neededBytes 0 and freeBytes -1, so it
    // fits.
    plan.copies = s.outCopy && !s.outInPlace;
    // "/" separators are needed by relativeDir and the folder walk below; TargetPaths normalises
    // the raw outPath itself.
    plan.root = QDir::cleanPath(QDir::fromNativeSeparators(trimControl(s.outPath)));
    if (!plan.copies) {
        plan.complete = true;
        return plan;
    }
    // A null stop function never stops.
    const StopFn stop = stopFn ? StopFn(stopFn) : StopFn([] { return false; });
    const std::vector<ExportRowInput> &rows = plan.snapshot.rows;
    TargetPaths paths;
    paths.setRoot(s.outPath);
    CompanionFinder companions;

    // Every row against the disk as it is, in parallel: most rows meet no other row's copy.
    std::vector<Ahead> ahead(rows.size());
    Helpers helpers;
    // An empty name set: the parallel pass sees only the disk, not names other rows will take.
    const PlannedNames none;
    helpers.forEach(int(rows.size()), [&](int k) {
        if (stop())
            return;
        const ExportRowInput &in = rows[size_t(k)];
        // Each task writes only its own ahead slot, so the pass needs no lock.
        Ahead &a = ahead[size_t(k)];
        a.plan = planRow(in, s, paths, companions);
        if (!a.plan.error.isEmpty() || !a.plan.fileOp)
            return;
        a.place = placeFile(in.sourcePath, a.plan.target, a.plan.companionSrc, &stop, &none);
        // The source is probed only for a free target, since a copy's size comes from its
        // signature.
        if (a.place.kind == Placement::Free)
            a.source = probe(in.sourcePath, true);
    });

    // Then in the export's order: rows of one name (a burst in one second) see the names the
    // rows before them took.
    PlannedNames names;
    QSet<QString> touched; // nameFamily of names given out
    for (size_t k = 0; k < rows.size(); ++k) {
        // Returning here leaves complete false, which planJob turns into nullptr.
        if (stop())
            return plan;
        const ExportRowInput &in = rows[k];
        Ahead &a = ahead[k];
        const RowPlan &p = a.plan;
        FileDecision d;
        d.row = plan.snapshot.listRow(k);
        d.source = in.sourcePath.isEmpty() ? in.name : in.sourcePath;
        if (!p.error.isEmpty() || !p.fileOp) {
            d.reason = !p.error.isEmpty() ? p.error : noRecordText();
            plan.files.push_back(d);
            continue;
        }
        const QString family = nameFamily(p.target);
        // Placed again, because the parallel answer could not see names that earlier rows of this
        // family took.
        if (touched.contains(family)) {
            a.place = placeFile(in.sourcePath, p.target, p.companionSrc, &stop, &names);
            a.source.reset();
            if (a.place.kind == Placement::Free)
                a.source = probe(in.sourcePath, true);
        }
        const Placement &pl = a.place;
        bool present = false, copied = false, missing = false;
        switch (pl.kind) {
        case Placement::Stopped:
            return plan;
        case Placement::SourceRefused:
            d.reason = refusedText(pl.reason);
            break;
        case Placement::NoFreeName:
            d.reason = noFreeNameText();
            break;
        case Placement::SourceMissing:
            missing = true;
            d.reason = missingText();
            break;
        case Placement::Present:
            present = true;
            d.action = FileAction::InPlace;
            d.target = pl.target;
            d.bytes = pl.bytes;
            break;
        case Placement::Free:
            // A Free placement always has a source probe; no signature means the source is either
            // missing or refused.
            if (!a.source->sig) {
                missing = a.source->missing;
                d.reason = missing ? missingText() : refusedText(a.source->reason);
                break;
            }
            copied = true;
            d.action = FileAction::Copy;
            d.target = pl.target;
            d.bytes = a.source->sig->size;
            // Recorded so that later rows of the family do not take this target.
            names.files.insert(pl.target, in.sourcePath);
            touched.insert(family);
            break;
        }
        plan.files.push_back(d);

        // The flight record, as the export takes it after the file.
        if (p.companionSrc.isEmpty() || (!present && !copied && !missing))
            continue;
        const QString companionTarget =
            withExtension(present || copied ? pl.target : p.target, u".SRT"_s);
        const Verdict v = judgePlanned(p.companionSrc, companionTarget, &stop, names);
        if (v == Verdict::Stopped)
            return plan;
        FileDecision r;
        r.row = d.row;
        r.record = true;
        r.source = p.companionSrc;
        r.target = companionTarget;
        const Probe rp = probe(p.companionSrc, true);
        if (v == Verdict::Same) {
            r.action = FileAction::InPlace;
            r.bytes = rp.sig ? rp.sig->size : 0;
            plan.files.push_back(r);
            continue;
        }
        // The record of a clip that is gone goes only where nothing is.
        if (!present && !copied &&
            (names.records.contains(companionTarget) || occupied(companionTarget)))
            continue;
        if (!rp.sig) {
            // A record source that vanished gets no decision at all.
            if (rp.missing)
                continue;
            // Cleared so that folders() and the folder walk skip this decision.
            r.target.clear();
            r.reason = refusedText(rp.reason);
            plan.files.push_back(r);
            continue;
        }
        r.action = FileAction::Copy;
        r.bytes = rp.sig->size;
        names.records.insert(companionTarget, p.companionSrc);
        touched.insert(family);
        plan.files.push_back(r);
    }

    // The folders that would be made, and the room the copies take.
    QHash<QString, bool> exists;
    std::vector<qint64> lengths;
    for (const FileDecision &f : plan.files) {
        if (f.action != FileAction::Copy)
            continue;
        lengths.push_back(f.bytes);
        for (QString rel = relativeDir(plan.root, f.target); !rel.isEmpty();) {
            auto it = exists.find(rel);
            if (it == exists.end())
                it = exists.insert(rel, QFileInfo(plan.root + u'/' + rel).isDir());
            if (*it)
                break;
            plan.newFolders.insert(rel);
            const qsizetype slash = rel.lastIndexOf(u'/');
            rel = slash < 0 ? QString() : rel.left(slash);
        }
    }
    // The block size is that of the root's nearest existing ancestor.
    plan.neededBytes = spaceNeeded(lengths, plan.newFolders.size(), blockSizeAt(plan.root));
    // Free space as it is at planning time; a later export checks again.
    plan.freeBytes = freeSpace(plan.root);
    plan.complete = true;
    return plan;
}

void planJob(WorkerThread *thread, ExportSnapshot snapshot,
             std::function<void(std::shared_ptr<ExportPlan>)> done)
{
    std::shared_ptr<ExportPlan> plan;
    try {
        plan = std::make_shared<ExportPlan>(
            planExport(std::move(snapshot), [thread] { return thread->stopRequested(); }));
        // An incomplete plan and one that threw both reach done as nullptr.
        if (!plan->complete)
            plan.reset();
    } catch (...) {
        plan.reset();
    }
    // done runs before the running flag is cleared, in the same hand-over.
    thread->synchronize([&] {
        done(plan);
        thread->setJobRunning(false);
    });
}
