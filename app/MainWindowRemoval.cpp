// The main window's removal of rows and files: the list's "从列表删除", "从文件删除" and
// "清空所有列表", with their confirmations.
#include "app/MainWindow.h"

#include "app/MediaListView.h"
#include "catalogue/Catalogue.h"
#include "common/widgets/MessageBox.h"
#include "metadata/FlightRecord.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <vector>

using namespace Qt::Literals::StringLiterals;

// False when the folder is missing or cannot be read, so a folder whose contents cannot be listed
// is never offered for removal. Hidden and system entries count as contents.
bool MainWindow::isFolderEmpty(const QString &folder)
{
    const QDir dir(folder);
    if (!dir.exists() || !QFileInfo(folder).isReadable())
        return false;
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .isEmpty();
}

void MainWindow::removeSelectedItems(bool deleteFiles)
{
    // Refused while an export runs, before any confirmation is asked.
    if (m_exportRunning) {
        showMsg(u"正在导出文件,请等导出结束或停止导出后再删除."_s, kMsgWarning);
        return;
    }
    if (deleteFiles && !showMsg(u"确定删除?"_s, kMsgConfirm))
        return;
    MediaListModel &list = m_catalogue->list();
    // All rows go to removeRowsAt only after the loop, so the row numbers read inside it still
    // point at the rows they were taken from.
    std::vector<int> rows;
    for (const QModelIndex &i : mediaList->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    for (int row : rows) {
        const QString key = list.rowKey(row);
        if (!m_catalogue->item(key))
            continue;
        if (deleteFiles) {
            const QString path = m_catalogue->sourcePath(row);
            QFile::remove(path);
            const QString srt = sidecarPath(path);
            if (QFileInfo::exists(srt))
                QFile::remove(srt);
            const QString folder = QFileInfo(path).path();
            // Asked for each removed file, so a folder shared by several selected files is offered
            // once its last file is gone. rmdir removes only an empty folder.
            if (isFolderEmpty(folder) &&
                showMsg(u"该组目录下没有任何文件了是否删除该目录?"_s, kMsgConfirm))
                QDir().rmdir(folder);
        }
        m_catalogue->removeItem(key);
    }
    list.removeRowsAt(rows);
}

void MainWindow::clearAllItems()
{
    if (m_exportRunning) {
        showMsg(u"正在导出文件,请等导出结束或停止导出后再清空列表."_s, kMsgWarning);
        return;
    }
    m_catalogue->list().clear();
    m_catalogue->clearItems();
}
