#include "export/ExportJob.h"

#include "catalogue/MediaItem.h"
#include "common/Text.h"
#include "common/WorkerSlot.h"
#include "export/ExportPlan.h"
#include "export/FileCopy.h"
#include "export/FileCopy_p.h"
#include "export/HandOver_p.h"
#include "export/JobThreads_p.h"
#include "export/Landing_p.h"
#include "export/RowPlanner_p.h"
#include "export/TrackFiles.h"

#include <exception>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

using namespace exportfs;
using namespace exportjob;

namespace {

// The first failures named in the end step's text; the account holds them all.
constexpr int kRowErrorsShown = 10;

QString endText(const QString &error, const std::vector<FileDecision> &files)
{
    QStringList lines;
    if (!error.isEmpty())
        lines << error;
    const QString failures = failureLines(files, kRowErrorsShown);
    if (!failures.isEmpty())
        lines << failures;
    return lines.join(u'\n');
}

// The room a snapshot's files could take at most, quickly: every source and record counted as
// copied, every file in a folder of its own. Only when this does not fit is the plan worked out.
qint64 mostNeeded(const ExportSnapshot &snapshot, qint64 block)
{
    CompanionFinder companions;
    std::vector<qint64> lengths;
    lengths.reserve(snapshot.rows.size());
    for (const ExportRowInput &in : snapshot.rows) {
        if (in.sourcePath.isEmpty() || !QDir::isAbsolutePath(in.sourcePath))
            continue;
        const QFileInfo fi(in.sourcePath);
        lengths.push_back(fi.size());
        const QString record = companions.find(in.sourcePath);
        if (!record.isEmpty())
            lengths.push_back(QFileInfo(record).size());
    }
    return spaceNeeded(lengths, qint64(lengths.size()), block);
}

// The track of each video the export copied or found in place, beside it with its name and
// ".gpx"; a clip without a record or without a real position gets none (nothing to show on a
// map, and nothing wrong with the export). A file that cannot be written is a failure of its
// own.
void writeTracksBeside(const ExportSnapshot &snapshot, std::vector<FileDecision> &files,
                       const StopFn &stop)
{
    QSet<int> videoRows;
    for (size_t k = 0; k < snapshot.rows.size(); ++k)
        if (snapshot.rows[k].kind == QString::fromUtf16(kKindVideo))
            videoRows.insert(snapshot.listRow(k));
    const size_t count = files.size();
    for (size_t k = 0; k < count; ++k) {
        if (stop())
            return;
        const FileDecision d = files[k];
        if (d.record || d.action == FileAction::Fail || d.target.isEmpty() ||
            !videoRows.contains(d.row))
            continue;
        const TrackFileOutcome o =
            writeClipTrackFile(d.source, withExtension(d.target, u".gpx"_s), kTrackGpx, true);
        if (!o.written && o.hadPosition) {
            FileDecision f;
            f.row = d.row;
            f.source = d.source;
            f.target = o.path;
            f.reason = o.reason;
            files.push_back(f);
        }
    }
}

void runJob(WorkerThread *thread, ExportHost &host, const ExportSnapshot &snapshot,
            const ExportPlan *given)
{
    UiLink ui(thread, host);
    QString error;
    bool stoppedRun = false;
    ExportAccount account;
    const ExportSettings &settings = snapshot.settings;
    account.copies = settings.outCopy && !settings.outInPlace;
    const StopFn stop = [thread] { return thread->stopRequested(); };
    std::vector<FileDecision> &files = account.files;
    auto fail = [&](int row, bool record, const QString &source, const QString &target,
                    const QString &reason) {
        FileDecision d;
        d.row = row;
        d.record = record;
        d.source = source;
        d.target = target;
        d.reason = reason;
        files.push_back(d);
    };
    try {
        // Nothing is copied unless all of it fits.
        if (account.copies && !snapshot.rows.empty()) {
            const QString root =
                QDir::cleanPath(QDir::fromNativeSeparators(trimControl(settings.outPath)));
            const qint64 available = freeSpace(root);
            qint64 needed = given ? given->neededBytes : -1;
            if (available >= 0 && !given && mostNeeded(snapshot, blockSizeAt(root)) > available) {
                const ExportPlan plan = planExport(snapshot, stop);
                if (!plan.complete)
                    stoppedRun = true;
                needed = plan.neededBytes;
            }
            if (!stoppedRun && available >= 0 && needed > available) {
                account.end = ExportAccount::End::NoSpace;
                error = noSpaceText(needed, available, root);
            }
        }
        if (!stoppedRun && error.isEmpty()) {
            Helpers helpers;
            CopyKit kit;
            RowFeed feed(ui, snapshot, helpers);
            PendingCopies pending;
            // The account lines of the copies waiting for their names, in their order.
            std::vector<size_t> waiting;
            QString lastLanded;
            // What became of the copies that got (or did not get) their names.
            auto settle = [&](const PendingCopies::Outcome &o) {
                QStringList messages = o.rowErrors;
                if (!o.error.isEmpty())
                    messages << o.error;
                // Only the copies this outcome covers: the others are still on their way (a
                // batch just sent, or still gathering) and would look missing.
                const size_t settled = std::min({o.copies, o.names.size(), waiting.size()});
                for (size_t k = 0; k < settled; ++k) {
                    FileDecision &d = files[waiting[k]];
                    if (!o.names[k].isEmpty()) {
                        d.target = o.names[k];
                        continue;
                    }
                    d.action = FileAction::Fail;
                    const QStringList about = messages.filter(native(d.target));
                    d.reason = about.isEmpty() ? u"未能完成复制"_s : about.first();
                }
                waiting.erase(waiting.begin(), waiting.begin() + std::ptrdiff_t(settled));
            };
            // Gives the waiting copies their names.
            auto land = [&] {
                if (pending.empty())
                    return;
                feed.writing();
                const PendingCopies::Outcome o = pending.land(ui);
                lastLanded = o.lastFile;
                settle(o);
            };
            // Takes what the lander finished meanwhile.
            auto landed = [&] { settle(pending.landed(ui)); };
            auto addCopy = [&](PendingCopy copy, int row, bool record, const QString &source,
                               qint64 bytes) {
                FileDecision d;
                d.row = row;
                d.record = record;
                d.source = source;
                d.target = copy.target;
                d.action = FileAction::Copy;
                d.bytes = bytes;
                files.push_back(d);
                waiting.push_back(files.size() - 1);
                pending.add(std::move(copy));
            };
            try {
                const int count = int(snapshot.rows.size());
                // Folders already cleared of what an interrupted export left there.
                QSet<QString> swept;

                for (int i = 0; i < count; ++i) {
                    const RowFeed::Row &row = feed.take(i, count);
                    const int listRow = snapshot.listRow(size_t(i));
                    ui.laterShow(listRow);
                    if (!account.copies)
                        continue;
                    const RowPlan &plan = row.plan;
                    const QString &source = row.input->sourcePath;
                    const QString shownSource = source.isEmpty() ? row.input->name : source;
                    if (!plan.error.isEmpty() || !plan.fileOp) {
                        fail(listRow, false, shownSource, {},
                             !plan.error.isEmpty() ? plan.error : noRecordText());
                        continue;
                    }
                    if (!swept.contains(plan.dir)) {
                        removeStaleTemps(plan.dir);
                        swept.insert(plan.dir);
                    }
                    // A row must see the files of its name (of one second) that wait for their
                    // names; the others get theirs meanwhile.
                    if (pending.holds(nameFamily(plan.target)))
                        land();
                    else
                        landed();
                    JobProgress progress(ui, thread, helpers, listRow);

                    const QString &companionSrc = plan.companionSrc;
                    QString finalTarget = plan.target;
                    bool companionSame = false;
                    bool present = false;
                    bool copied = false;
                    bool missing = false;
                    bool stopped = false;
                    auto foundInPlace = [&](const QString &target) {
                        finalTarget = target;
                        present = true;
                        progress.present();
                        FileDecision d;
                        d.row = listRow;
                        d.source = source;
                        d.target = target;
                        d.action = FileAction::InPlace;
                        files.push_back(d);
                    };
                    if (const Prefetch *pre = feed.present()) {
                        companionSame = pre->companionSame;
                        foundInPlace(pre->target);
                    } else {
                        const Placement place = placeFile(source, plan.target, companionSrc, &stop);
                        switch (place.kind) {
                        case Placement::Stopped:
                            stopped = true;
                            break;
                        case Placement::SourceRefused:
                            fail(listRow, false, source, {}, refusedText(place.reason));
                            break;
                        case Placement::NoFreeName:
                            fail(listRow, false, source, plan.target, noFreeNameText());
                            break;
                        case Placement::SourceMissing:
                            missing = true;
                            fail(listRow, false, source, {}, missingText());
                            break;
                        case Placement::Present:
                            foundInPlace(place.target);
                            break;
                        case Placement::Free: {
                            finalTarget = place.target;
                            SourceFile s;
                            if (!openSource(source, s)) {
                                // A source that is gone is reported, as one missing from the
                                // start; anything else there (a link, a folder, a FIFO) is
                                // refused.
                                missing = s.missing;
                                fail(listRow, false, source, {}, missing ? missingText() : s.error);
                                break;
                            }
                            feed.writing();
                            TempCopy temp;
                            const CopyResult r =
                                copyToTemp(s, source, finalTarget, progress, kit, &temp);
                            if (r.outcome == CopyOutcome::Copied) {
                                copied = true;
                                addCopy({std::move(temp), CopyRole::File, finalTarget, plan.target,
                                         companionSrc, listRow},
                                        listRow, false, source, s.stat.size);
                            } else if (r.outcome == CopyOutcome::Stopped) {
                                stopped = true;
                            } else if (!occupied(source)) {
                                missing = true;
                                fail(listRow, false, source, finalTarget, u"复制时源文件被删除"_s);
                            } else {
                                fail(listRow, false, source, finalTarget, r.error);
                                // A full disk fails every copy after this one too.
                                const qint64 left = freeSpace(plan.dir);
                                if (left >= 0 && left < s.stat.size)
                                    error = u"目标磁盘已满: %1"_s.arg(native(plan.dir));
                            }
                            break;
                        }
                        }
                    }
                    if (stopped) {
                        stoppedRun = true;
                        break;
                    }
                    if (!error.isEmpty())
                        break;
                    if (present)
                        feed.foundPresent();

                    // A file that failed takes its record with it; the record of a clip that is
                    // gone may still go where nothing is.
                    if (companionSrc.isEmpty() || (!present && !copied && !missing))
                        continue;
                    if (companionSame) {
                        FileDecision d;
                        d.row = listRow;
                        d.record = true;
                        d.source = companionSrc;
                        d.target = withExtension(finalTarget, u".SRT"_s);
                        d.action = FileAction::InPlace;
                        files.push_back(d);
                        continue;
                    }
                    // The file gets its name first: the record follows that name (numbered
                    // again if it was taken meanwhile), and the row shows the file's "100"
                    // before the record's "0".
                    if (copied) {
                        land();
                        if (lastLanded.isEmpty())
                            continue; // the file did not get its name: nor does its record
                        finalTarget = lastLanded;
                    } else if (missing) {
                        finalTarget = plan.target;
                    }
                    const QString companionTarget = withExtension(finalTarget, u".SRT"_s);
                    const Verdict v = judgePaths(companionSrc, companionTarget, &stop);
                    if (v == Verdict::Same) {
                        FileDecision d;
                        d.row = listRow;
                        d.record = true;
                        d.source = companionSrc;
                        d.target = companionTarget;
                        d.action = FileAction::InPlace;
                        files.push_back(d);
                        continue;
                    }
                    const CopyRole role = present  ? CopyRole::OwnRecord
                                          : copied ? CopyRole::NewRecord
                                                   : CopyRole::LoneRecord;
                    // The record of a clip that is gone goes only where nothing is: never over
                    // the record of another clip of that name.
                    if (v == Verdict::Stopped ||
                        (role == CopyRole::LoneRecord && occupied(companionTarget)))
                        continue;
                    // A record that cannot be copied is that record's failure: the job goes on.
                    SourceFile s;
                    if (!openSource(companionSrc, s)) {
                        if (!s.missing)
                            fail(listRow, true, companionSrc, {}, s.error);
                        continue;
                    }
                    feed.writing();
                    TempCopy temp;
                    // A stop here ends only this copy: the next copy that needs a step ends the
                    // job.
                    const CopyResult r =
                        copyToTemp(s, companionSrc, companionTarget, progress, kit, &temp);
                    if (r.outcome == CopyOutcome::Copied)
                        addCopy({std::move(temp), role, companionTarget, plan.target, {}, listRow},
                                listRow, true, companionSrc, s.stat.size);
                    else if (r.outcome == CopyOutcome::Failed)
                        fail(listRow, true, companionSrc, companionTarget, r.error);
                }
            } catch (...) {
                // Whatever was copied in full still gets its name.
                land();
                throw;
            }
            // Copies made in full get their names, also after a stop or an error.
            land();
            if (settings.trackBeside && !stoppedRun && error.isEmpty())
                writeTracksBeside(snapshot, files, stop);
        }
    } catch (const std::exception &e) {
        error = u"导出意外中止: %1"_s.arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        error = u"导出意外中止"_s;
    }
    if (account.end != ExportAccount::End::NoSpace) {
        account.end = !error.isEmpty() ? ExportAccount::End::Failed
                      : stoppedRun     ? ExportAccount::End::Stopped
                                       : ExportAccount::End::Done;
    }
    account.error = error;
    const QString text = endText(error, files);
    ui.now([&] {
        host.finished(account);
        host.endStep(text);
        thread->setJobRunning(false);
    });
}

} // namespace

QString exportTargetPath(const QString &root, const QString &folder, const QString &fileName)
{
    TargetPaths paths;
    paths.setRoot(root);
    return paths.path(folder, fileName);
}

ExportSnapshot readSnapshot(ExportHost &host)
{
    ExportSnapshot s;
    const int count = host.rowCount();
    s.rows.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        std::optional<ExportRowInput> in = host.readRow(i);
        if (!in)
            break;
        in->row = i;
        s.rows.push_back(std::move(*in));
    }
    s.settings = host.settings();
    return s;
}

void exportJob(WorkerThread *thread, ExportHost &host)
{
    ExportSnapshot snapshot;
    thread->synchronize([&] { snapshot = readSnapshot(host); });
    runJob(thread, host, snapshot, nullptr);
}

void exportJob(WorkerThread *thread, ExportHost &host, const ExportSnapshot &snapshot)
{
    runJob(thread, host, snapshot, nullptr);
}

void exportJob(WorkerThread *thread, ExportHost &host, std::shared_ptr<const ExportPlan> plan)
{
    runJob(thread, host, plan->snapshot, plan.get());
}
