// The list's "导出航迹(GPX/KML)...": the flight tracks of the selected clips as GPX and KML files
// in a folder the user picks, written off the UI thread, then one message that says what was
// written and what was not.
#include "app/MainWindow.h"
#include "app/MediaListView.h"
#include "common/TaskRunner.h"
#include "common/widgets/MessageBox.h"
#include "export/TrackFiles.h"
#include "settings/SettingsFile.h"

#include <algorithm>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

namespace {

struct TrackClip
{
    QString path;
    QString time; // the row's "拍摄时间"
};

// The account of one run: each file written, then each refused with the reason.
QString trackAccountText(const QList<TrackFileOutcome> &outcomes, const QString &folder)
{
    // A refusal with an empty path has no target file and reads "clip: reason"; otherwise it reads
    // "clip -> file: reason". Written files are listed by their full native path.
    QStringList written, refused;
    for (const TrackFileOutcome &o : outcomes) {
        if (o.written) {
            written << QDir::toNativeSeparators(o.path);
        } else {
            const QString clip = QFileInfo(o.clipPath).fileName();
            refused << (o.path.isEmpty()
                            ? u"%1: %2"_s.arg(clip, o.reason)
                            : u"%1 -> %2: %3"_s.arg(clip, QFileInfo(o.path).fileName(), o.reason));
        }
    }
    QString text = u"航迹文件导出到 %1\n已写出 %2 个文件, 未写出 %3 个."_s
                       .arg(QDir::toNativeSeparators(folder))
                       .arg(written.size())
                       .arg(refused.size());
    if (!written.isEmpty())
        text += u"\n\n已写出:\n"_s + written.join(u'\n');
    if (!refused.isEmpty())
        text += u"\n\n未写出:\n"_s + refused.join(u'\n');
    return text;
}

} // namespace

QMessageBox *MainWindow::trackAccountBox() const
{
    return m_trackBox;
}

bool MainWindow::trackExportRunning() const
{
    // False before the first run and once the last run has finished, so only an unfinished task
    // blocks a new one.
    return m_trackTask.isValid() && !m_trackTask.isFinished();
}

void MainWindow::exportSelectedTracks()
{
    std::vector<int> rows;
    for (const QModelIndex &i : mediaList->selectionModel()->selectedRows())
        rows.push_back(i.row());
    exportTracksOfRows(rows);
}

void MainWindow::exportTracksOfRows(const std::vector<int> &rows)
{
    std::vector<TrackClip> clips;
    const MediaListModel &list = m_catalogue->list();
    // Rows out of range, rows that are not videos and clips without a source path are dropped. An
    // empty result is reported before the running check.
    for (int r : rows) {
        if (r < 0 || r >= list.count())
            continue;
        const MediaItem &item = list.record(r);
        if (item.kind != MediaKind::Video)
            continue;
        const QString path = m_catalogue->sourcePath(r);
        if (!path.isEmpty())
            clips.push_back({path, formatShootingTime(item.shootingTime)});
    }
    if (clips.empty()) {
        showMsg(u"请先在列表中选中要导出航迹的视频"_s, kMsgWarning);
        return;
    }
    if (trackExportRunning()) {
        showMsg(u"上一次航迹导出还未结束.请稍等"_s, kMsgWarning);
        return;
    }
    // The last folder used is where the dialog starts, or the home folder when none is kept or it
    // is no longer a folder.
    QString start = m_extraSettings->trackPath;
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QDir::homePath();
    // When chooseTrackFolder is set it stands in for the folder dialog. An empty answer ends the
    // export here, and the folder is kept only after a real choice.
    const QString folder =
        chooseTrackFolder
            ? chooseTrackFolder(start)
            : QFileDialog::getExistingDirectory(this, u"选择航迹文件存放目录"_s, start);
    if (folder.isEmpty())
        return;
    m_extraSettings->trackPath = QDir::toNativeSeparators(folder);

    // The runner is made on the first track export and kept for later ones.
    if (!m_trackRunner)
        m_trackRunner = std::make_unique<TaskRunner>(1);
    // Sorted by path, so the account lists clips in path order whatever order the selection had.
    std::sort(clips.begin(), clips.end(),
              [](const TrackClip &a, const TrackClip &b) { return a.path < b.path; });
    m_trackTask = m_trackRunner->run<QList<TrackFileOutcome>>(
        [clips, folder](TaskContext &ctx) {
            QList<TrackFileOutcome> all;
            // The cancel flag says "stop" where the reader's says "go on": looked at between
            // clips (one record reads in well under a second).
            for (const TrackClip &c : clips) {
                if (ctx.isCancelled())
                    break;
                all += writeClipTrackFiles(c.path, c.time, folder, kTrackGpx | kTrackKml);
            }
            return all;
        },
        [this, folder](QList<TrackFileOutcome> outcomes) {
            // The box is a warning as soon as one file was refused. An account box still open from
            // an earlier run is closed first, so only the newest stays; the new one is non-modal
            // and deletes itself when closed.
            const bool failed = std::any_of(outcomes.begin(), outcomes.end(),
                                            [](const TrackFileOutcome &o) { return !o.written; });
            if (m_trackBox)
                m_trackBox->close();
            auto *box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information,
                                        failed ? u"警告"_s : u"信息"_s,
                                        trackAccountText(outcomes, folder), QMessageBox::Ok, this);
            box->setObjectName(u"trackAccount"_s);
            box->setTextFormat(Qt::PlainText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            m_trackBox = box;
            box->show();
        });
}
