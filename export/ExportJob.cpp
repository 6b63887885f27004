#include "export/ExportJob.h"

#include "common/WorkerSlot.h"
#include "export/FileCopy.h"
#include "export/FileCopy_p.h"
#include "export/HandOver_p.h"
#include "export/JobThreads_p.h"
#include "export/Landing_p.h"
#include "export/RowPlanner_p.h"

#include <exception>
#include <QDir>
#include <QSet>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

using namespace exportfs;
using namespace exportjob;

namespace {

// Rows that failed without ending the job, named one a line in the message at the end.
constexpr qsizetype kRowErrorsShown = 10;

// The folder of a row, made for every row that needs it (a folder removed during the export is
// made again); false with *error naming it and the source.
bool makeFolder(const QString &dir, const QString &source, QString *error)
{
    if (QDir().mkpath(dir))
        return true;
    *error = u"无法创建文件夹 %1, 无法导出 %2"_s.arg(native(dir), native(source));
    return false;
}

QString endText(const QString &error, const QStringList &rowErrors)
{
    QStringList lines;
    if (!error.isEmpty())
        lines << error;
    lines += rowErrors.mid(0, kRowErrorsShown);
    if (rowErrors.size() > kRowErrorsShown)
        lines << u"另有 %1 个文件未能导出"_s.arg(rowErrors.size() - kRowErrorsShown);
    return lines.join(u'\n');
}

} // namespace

QString exportTargetPath(const QString &root, const QString &folder, const QString &fileName)
{
    TargetPaths paths;
    paths.setRoot(root);
    return paths.path(folder, fileName);
}

void exportJob(WorkerThread *thread, ExportHost &host)
{
    UiLink ui(thread, host);
    QString error;
    QStringList rowErrors;
    const StopFn stop = [thread] { return thread->stopRequested(); };
    try {
        Helpers helpers;
        RowFeed feed(ui, host, helpers);
        PendingCopies pending;
        QString lastLanded;
        // Gives the waiting copies their names; false when a file did not get its name.
        auto land = [&] {
            if (pending.empty())
                return true;
            feed.writing();
            PendingCopies::Outcome o = pending.land(ui);
            rowErrors += o.rowErrors;
            lastLanded = o.lastFile;
            if (error.isEmpty())
                error = o.error;
            return o.error.isEmpty();
        };
        // Takes what the lander finished meanwhile; false when a file did not get its name.
        auto landed = [&] {
            PendingCopies::Outcome o = pending.landed(ui);
            rowErrors += o.rowErrors;
            if (error.isEmpty())
                error = o.error;
            return o.error.isEmpty();
        };
        try {
            int count = 0;
            ui.now([&] { count = host.rowCount(); });
            // Folders already cleared of what an interrupted export left there.
            QSet<QString> swept;

            for (int i = 0; i < count; ++i) {
                const RowFeed::Row &row = feed.take(i, count);
                if (!row.input)
                    break;
                ui.laterShow(i);
                const ExportSettings &settings = feed.settings();
                if (settings.outInPlace || !settings.outCopy)
                    continue;
                const RowPlan &plan = row.plan;
                if (!plan.error.isEmpty()) {
                    error = plan.error;
                    break;
                }
                const QString &source = row.input->sourcePath;
                if (!swept.contains(plan.dir)) {
                    removeStaleTemps(plan.dir);
                    swept.insert(plan.dir);
                }
                // A row whose record is gone: only its folder, as for every row.
                if (!plan.fileOp) {
                    if (!makeFolder(plan.dir, source, &error))
                        break;
                    continue;
                }
                // A row must see the files of its name (of one second) that wait for their
                // names; the others get theirs meanwhile.
                if (!(pending.holds(nameFamily(plan.target)) ? land() : landed()))
                    break;
                JobProgress progress(ui, thread, helpers, i);

                const QString &companionSrc = plan.companionSrc;
                QString finalTarget = plan.target;
                bool companionSame = false;
                bool present = false;
                bool copied = false;
                bool stopped = false;
                if (const Prefetch *pre = feed.present()) {
                    finalTarget = pre->target;
                    companionSame = pre->companionSame;
                    present = true;
                    progress.present();
                } else {
                    const Placement place = placeFile(source, plan.target, companionSrc, &stop);
                    switch (place.kind) {
                    case Placement::Stopped:
                        stopped = true;
                        break;
                    case Placement::SourceRefused:
                        error = u"无法读取源文件 %1: %2"_s.arg(native(source), place.reason);
                        break;
                    case Placement::NoFreeName:
                        error = u"找不到可用的目标文件名 %1"_s.arg(native(plan.target));
                        break;
                    case Placement::SourceMissing:
                        makeFolder(plan.dir, source, &error);
                        break;
                    case Placement::Present:
                        finalTarget = place.target;
                        present = true;
                        progress.present();
                        break;
                    case Placement::Free: {
                        finalTarget = place.target;
                        SourceFile s;
                        if (!openSource(source, s)) {
                            // A source that is gone is skipped, as one missing from the start;
                            // anything else there (a link, a folder, a FIFO) is refused.
                            if (s.missing)
                                makeFolder(plan.dir, source, &error);
                            else
                                error = s.error;
                            break;
                        }
                        feed.writing();
                        TempCopy temp;
                        const CopyResult r = copyToTemp(s, source, finalTarget, progress, &temp);
                        if (r.outcome == CopyOutcome::Copied) {
                            copied = true;
                            pending.add({std::move(temp), CopyRole::File, finalTarget, plan.target,
                                         companionSrc, i});
                        } else if (r.outcome == CopyOutcome::Stopped) {
                            stopped = true;
                        } else if (occupied(source)) {
                            error = r.error;
                        }
                        break;
                    }
                    }
                }
                if (stopped || !error.isEmpty())
                    break;
                if (present)
                    feed.foundPresent();

                if (companionSrc.isEmpty() || companionSame)
                    continue;
                // The file gets its name first: the record follows that name (numbered again
                // if it was taken meanwhile), and the row shows the file's "100" before the
                // record's "0".
                if (copied) {
                    if (!land())
                        break;
                    if (lastLanded.isEmpty())
                        continue; // the file did not get its name: nor does its record
                    finalTarget = lastLanded;
                }
                const QString companionTarget = withExtension(finalTarget, u".SRT"_s);
                const Verdict v = judgePaths(companionSrc, companionTarget, &stop);
                if (v == Verdict::Same)
                    continue;
                const CopyRole role = present  ? CopyRole::OwnRecord
                                      : copied ? CopyRole::NewRecord
                                               : CopyRole::LoneRecord;
                // The record of a clip that is gone goes only where nothing is: never over the
                // record of another clip of that name.
                if (v == Verdict::Stopped ||
                    (role == CopyRole::LoneRecord && occupied(companionTarget)))
                    continue;
                // A record that cannot be copied is that record's failure: the job goes on.
                SourceFile s;
                if (!openSource(companionSrc, s)) {
                    if (!s.missing)
                        rowErrors << s.error;
                    continue;
                }
                feed.writing();
                TempCopy temp;
                // A stop here ends only this copy: the next copy that needs a step ends the job.
                const CopyResult r = copyToTemp(s, companionSrc, companionTarget, progress, &temp);
                if (r.outcome == CopyOutcome::Copied)
                    pending.add({std::move(temp), role, companionTarget, plan.target, {}, i});
                else if (r.outcome == CopyOutcome::Failed)
                    rowErrors << r.error;
            }
        } catch (...) {
            // Whatever was copied in full still gets its name.
            land();
            throw;
        }
        // Copies made in full get their names, also after a stop or an error.
        land();
    } catch (const std::exception &e) {
        error = u"导出意外中止: %1"_s.arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        error = u"导出意外中止"_s;
    }
    const QString text = endText(error, rowErrors);
    ui.now([&] {
        host.endStep(text);
        thread->setJobRunning(false);
    });
}
