#pragma once
// The export job's window side: the main window's list, its rows and the settings dialog's
// values. Every method runs on the UI thread: the job hands each call over through its
// thread's synchronize.

#include "export/ExportJob.h"

#include <functional>
#include <QPointer>
#include <vector>

class Catalogue;
class MediaListView;
class SettingsDialog;

class MainWindowExportHost : public ExportHost
{
public:
    // endStep runs when the job has ended (see ExportHost::endStep) with the account's message
    // (or the job's error text when there is no account) and whether something failed.
    // settings may go away first (the program's end): the job then finds no export mode and
    // copies nothing.
    MainWindowExportHost(Catalogue &catalogue, MediaListView &view,
                         QPointer<SettingsDialog> settings,
                         std::function<void(const QString &text, bool failed)> endStep);

    // The rows given (list rows), or every row when rows is empty, with the settings: what an
    // export or a plan works from.
    ExportSnapshot snapshot(const std::vector<int> &rows = {});

    int rowCount() override;
    std::optional<ExportRowInput> readRow(int i) override;
    ExportSettings settings() override;
    void setStatus(int i, const QString &text) override;
    void showSelectItem(int i) override;
    void finished(const ExportAccount &account) override;
    void endStep(const QString &error) override;

    // Where the account of the last export is kept: "ExportReport.txt" in the data folder.
    static QString reportPath();

private:
    Catalogue &m_catalogue;
    MediaListView &m_view;
    QPointer<SettingsDialog> m_settings;
    std::function<void(const QString &, bool)> m_endStep;
    QString m_summary;
    bool m_failed = false;
};
