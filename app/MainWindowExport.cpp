// The main window's export commands besides the export button: the plan, the selection and the
// account at the end.
#include "app/ExportPlanDialog.h"
#include "app/MainWindow.h"
#include "app/MainWindowExportHost.h"
#include "app/MediaListView.h"
#include "common/widgets/MessageBox.h"
#include "export/ExportPlan.h"

#include <algorithm>
#include <QItemSelectionModel>
#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

namespace {

// Whether the slot can take a new job now; says why not.
bool slotFree(const WorkerSlot &slot)
{
    // Only an idle slot takes a job; in any other state the user gets a warning and nothing
    // starts.
    if (slot.state() == WorkerState::Idle)
        return true;
    showMsg(u"上一个线程还未结束.请稍等"_s, kMsgWarning);
    return false;
}

} // namespace

ExportPlanDialog *MainWindow::planDialog() const
{
    return m_planDialog;
}

QMessageBox *MainWindow::exportAccountBox() const
{
    return m_accountBox;
}

// The plan is worked out by planJob on the slot from a snapshot taken here; the dialog's
// startRequested then leads to startPlannedExport.
void MainWindow::previewExport()
{
    if (!slotFree(m_slot) || !exportCanStart())
        return;
    // One plan dialog at a time: the earlier one deletes itself on close, so m_planDialog, a
    // QPointer, goes null with it.
    if (m_planDialog)
        m_planDialog->close();
    auto *dialog = new ExportPlanDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_planDialog = dialog;
    connect(dialog, &ExportPlanDialog::startRequested, this, &MainWindow::startPlannedExport);
    // Closed before the plan is ready: the plan job (still the slot's job) is not wanted.
    auto arrived = std::make_shared<bool>(false);
    connect(dialog, &QDialog::finished, this, [this, arrived] {
        if (!*arrived && m_slot.worker())
            m_slot.worker()->requestStop();
    });
    // The rows and settings are taken here, before the job starts; the host made for it is
    // released at the end of the statement.
    ExportSnapshot snapshot = makeExportHost()->snapshot();
    // If the dialog is closed and deleted before the plan arrives, target reads null and setPlan
    // is skipped.
    QPointer<ExportPlanDialog> target = dialog;
    m_slot.startWorker([snapshot = std::move(snapshot), target,
                        arrived](WorkerThread *thread) mutable {
        planJob(thread, std::move(snapshot), [target, arrived](std::shared_ptr<ExportPlan> plan) {
            *arrived = true;
            if (target)
                target->setPlan(std::move(plan));
        });
    });
    dialog->open();
}

void MainWindow::startPlannedExport(std::shared_ptr<const ExportPlan> plan)
{
    // The checks are repeated because the slot or the settings may have changed while the dialog
    // was open.
    if (!plan || !slotFree(m_slot) || !exportCanStart())
        return;
    startExportJob([plan](WorkerThread *thread, MainWindowExportHost &host) {
        exportJob(thread, host, plan);
    });
}

void MainWindow::exportSelection()
{
    std::vector<int> rows;
    for (const QModelIndex &i : mediaList->selectionModel()->selectedRows())
        rows.push_back(i.row());
    // No selection is reported before the slot and start checks.
    if (rows.empty()) {
        showMsg(u"请先在列表中选中要导出的文件"_s, kMsgWarning);
        return;
    }
    if (!slotFree(m_slot) || !exportCanStart())
        return;
    // selectedRows follows the order of selecting, not the list; selecting row 5 and then row 2
    // gives {5, 2}, sorted to {2, 5}.
    std::sort(rows.begin(), rows.end());
    ExportSnapshot snapshot = makeExportHost()->snapshot(rows);
    startExportJob(
        [snapshot = std::move(snapshot)](WorkerThread *thread, MainWindowExportHost &host) {
            exportJob(thread, host, snapshot);
        });
}

void MainWindow::showExportAccount(const QString &text, bool failed)
{
    // Only the latest account stays on screen; the earlier box deletes itself on close.
    if (m_accountBox)
        m_accountBox->close();
    auto *box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information,
                                failed ? u"警告"_s : u"信息"_s, text, QMessageBox::Ok, this);
    box->setObjectName(u"exportAccount"_s);
    // File names and error texts are shown as given, never read as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Non-modal, so the list stays usable while the account is open.
    box->setWindowModality(Qt::NonModal);
    m_accountBox = box;
    box->show();
}
