/*
 * Adapts the main window's catalogue, list view and settings dialog to what an export job asks of
 * its host: a snapshot of rows and settings, row reads, percentage and result cells, and scrolling
 * to a row. At the end, finished writes each file's result into the list and, when copies were
 * made, saves the full report and builds a summary with it. endStep then hands that summary, or
 * the error when there is none, to the callback given at construction, together with whether
 * anything failed, so the summary is there only if finished ran first.
 */
#include "app/MainWindowExportHost.h"

#include "app/MediaListView.h"
#include "catalogue/Catalogue.h"
#include "common/AppPaths.h"
#include "export/CatalogueRows.h"
#include "settings/SettingsDialog.h"

#include <QDir>

using namespace Qt::Literals::StringLiterals;

MainWindowExportHost::MainWindowExportHost(Catalogue &catalogue, MediaListView &view,
                                           QPointer<SettingsDialog> settings,
                                           std::function<void(const QString &, bool)> endStep)
    : m_catalogue(catalogue), m_view(view), m_settings(std::move(settings)),
      m_endStep(std::move(endStep))
{
}

ExportSnapshot MainWindowExportHost::snapshot(const std::vector<int> &rows)
{
    return exportSnapshotOf(m_catalogue, rows, settings());
}

QString MainWindowExportHost::reportPath()
{
    return AppPaths::dataDir() + u"/ExportReport.txt"_s;
}

int MainWindowExportHost::rowCount()
{
    return m_catalogue.list().count();
}

std::optional<ExportRowInput> MainWindowExportHost::readRow(int i)
{
    return exportRowOf(m_catalogue, i);
}

ExportSettings MainWindowExportHost::settings()
{
    ExportSettings s;
    // With no settings dialog, the QPointer is null and the ExportSettings defaults are returned.
    if (m_settings) {
        const AppSettings v = m_settings->values();
        s.outInPlace = v.outInPlace;
        s.outCopy = v.outCopy;
        s.outPath = v.outPath;
        // trackBeside comes from the dialog's exportGpx value.
        s.trackBeside = v.exportGpx;
        s.folderRule = v.folderRule;
        s.defaultPlace = v.defaultPlace;
    }
    return s;
}

void MainWindowExportHost::setStatus(int i, const QString &text)
{
    // The job hands over the percentage as the cell shows it.
    bool ok = false;
    // "42" sets 42; a text that is no whole number, such as an empty one, clears the percentage.
    const int percent = text.toInt(&ok);
    m_catalogue.list().setExportPercent(i, ok ? std::optional<int>(percent) : std::nullopt);
}

void MainWindowExportHost::showSelectItem(int i)
{
    m_view.showSelectItem(i, false);
}

void MainWindowExportHost::finished(const ExportAccount &account)
{
    // A failure is an end other than Done, or at least one failed file.
    m_failed = account.end != ExportAccount::End::Done || account.count(FileAction::Fail) > 0;
    // The rows stay where they were while the export ran: its row numbers are still theirs.
    MediaListModel &list = m_catalogue.list();
    for (const FileDecision &f : account.files) {
        // Decisions with record set leave the list untouched.
        if (f.record)
            continue;
        // Copy becomes Copied, InPlace becomes InPlace, and any other action becomes Failed.
        list.setExportResult(f.row, f.action == FileAction::Copy      ? ExportResult::Copied
                                    : f.action == FileAction::InPlace ? ExportResult::InPlace
                                                                      : ExportResult::Failed);
    }
    // "修改源文件": nothing was to be copied, nothing to account for.
    if (!account.copies)
        return;
    const QString path = reportPath();
    QString why;
    // When the report cannot be written, the summary names no path and the reason is appended
    // below it.
    const bool written = writeAccountReport(account, path, &why);
    m_summary = accountSummary(account, written ? path : QString());
    if (!written)
        m_summary += u"\n\n完整记录无法保存到 %1: %2"_s.arg(QDir::toNativeSeparators(path), why);
}

void MainWindowExportHost::endStep(const QString &error)
{
    if (m_endStep)
        m_endStep(m_summary.isEmpty() ? error : m_summary, m_failed || !error.isEmpty());
}
