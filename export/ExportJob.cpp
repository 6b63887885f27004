#include "export/ExportJob.h"

#include "common/WorkerSlot.h"
#include "export/FileCopy.h"
#include "export/FileCopy_p.h"
#include "export/HandOver_p.h"
#include "export/JobThreads_p.h"
#include "export/RowPlanner_p.h"

#include <exception>
#include <QDir>
#include <QFileInfo>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

using namespace exportfs;
using namespace exportjob;

namespace {

// Placement attempts when the chosen name is taken between the check and the creation.
constexpr int kPlaceAttempts = 8;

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
    try {
        int count = 0;
        ui.now([&] { count = host.rowCount(); });
        Helpers helpers;
        RowFeed feed(ui, host, helpers);
        QSet<QString> madeDirs;
        // The last file of the job was copied: the next one is likely new too, so its
        // creation is tried before any comparison.
        bool copying = false;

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
            if (!madeDirs.contains(plan.dir)) {
                if (!QDir().mkpath(plan.dir)) {
                    error =
                        u"无法创建文件夹 %1, 无法导出 %2"_s.arg(native(plan.dir), native(source));
                    break;
                }
                madeDirs.insert(plan.dir);
            }
            if (!plan.fileOp)
                continue;
            JobProgress progress(ui, thread, helpers, i);

            const QString &companionSrc = plan.companionSrc;
            QString finalTarget = plan.target;
            bool companionSame = false;
            bool present = false;
            std::optional<CopyResult> copied;
            if (const Prefetch *pre = feed.present()) {
                finalTarget = pre->target;
                companionSame = pre->companionSame;
                present = true;
                progress.present();
            } else {
                // Straight to a new file when nothing is likely there; a name that turns out
                // taken, or a source that does not open, goes through the comparison.
                bool look = !copying || !companionSrc.isEmpty();
                for (int placements = 0; !copied;) {
                    if (look) {
                        const Placement place = placeFile(source, plan.target, companionSrc);
                        if (place.kind == Placement::SourceUnreadable) {
                            error = u"无法读取源文件 %1"_s.arg(native(source));
                            break;
                        }
                        if (place.kind == Placement::NoFreeName || placements++ == kPlaceAttempts) {
                            error = u"找不到可用的目标文件名 %1"_s.arg(native(plan.target));
                            break;
                        }
                        if (place.kind == Placement::SourceMissing)
                            break;
                        finalTarget = place.target;
                        if (place.kind == Placement::Present) {
                            present = true;
                            progress.present();
                            break;
                        }
                    }
                    SourceFile s;
                    if (!openSource(source, s)) {
                        if (!look) {
                            look = true;
                            continue;
                        }
                        copied = CopyResult{CopyOutcome::Failed, s.error};
                        break;
                    }
                    look = true;
                    feed.writing();
                    CopyResult r;
                    // Taken since the check (never replaced): placed again.
                    if (copyToNew(s, source, finalTarget, progress, &r) == NewCopy::Done)
                        copied = r;
                }
                if (!error.isEmpty())
                    break;
            }
            copying = copied.has_value();
            if (present)
                feed.foundPresent();
            if (copied && copied->outcome == CopyOutcome::Stopped)
                break;
            // A source that is gone is skipped, as one missing from the start.
            if (copied && copied->outcome == CopyOutcome::Failed && QFileInfo::exists(source)) {
                error = copied->error;
                break;
            }

            if (companionSrc.isEmpty() || companionSame)
                continue;
            const QString companionTarget = withExtension(finalTarget, u".SRT"_s);
            if (sameFileQuick(companionSrc, companionTarget))
                continue;
            // A stop here ends only this copy: the next copy that needs a step ends the job.
            feed.writing();
            CopyResult r;
            if (present || copied) {
                r = copyReplacing(companionSrc, companionTarget, progress);
            } else {
                // The row's file is gone, so nothing at finalTarget is its own: the record goes
                // only where nothing is, never over the record of another clip of that name.
                SourceFile s;
                if (!openSource(companionSrc, s))
                    r = {CopyOutcome::Failed, s.error};
                else if (copyToNew(s, companionSrc, companionTarget, progress, &r) ==
                         NewCopy::Taken)
                    continue;
            }
            if (r.outcome == CopyOutcome::Failed) {
                error = r.error;
                break;
            }
        }
    } catch (const std::exception &e) {
        error = u"导出意外中止: %1"_s.arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        error = u"导出意外中止"_s;
    }
    ui.now([&] {
        host.endStep(error);
        thread->setJobRunning(false);
    });
}
