#pragma once
// The export job's window side: the main window's list, its rows and the settings dialog's
// values. Every method runs on the UI thread: the job hands each call over through its
// thread's synchronize.

#include "export/ExportJob.h"

#include <functional>
#include <QPointer>

class Catalogue;
class MediaListView;
class SettingsDialog;

class MainWindowExportHost : public ExportHost
{
public:
    // endStep runs when the job has ended (see ExportHost::endStep). settings may go away
    // first (the program's end): the job then finds no export mode and copies nothing.
    MainWindowExportHost(Catalogue &catalogue, MediaListView &view,
                         QPointer<SettingsDialog> settings,
                         std::function<void(const QString &error)> endStep);

    int rowCount() override;
    std::optional<ExportRowInput> readRow(int i) override;
    ExportSettings settings() override;
    void setStatus(int i, const QString &text) override;
    void showSelectItem(int i) override;
    void endStep(const QString &error) override;

private:
    Catalogue &m_catalogue;
    MediaListView &m_view;
    QPointer<SettingsDialog> m_settings;
    std::function<void(const QString &)> m_endStep;
};
