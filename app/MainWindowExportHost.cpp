#include "app/MainWindowExportHost.h"

#include "app/MediaListView.h"
#include "catalogue/Catalogue.h"
#include "settings/SettingsDialog.h"

MainWindowExportHost::MainWindowExportHost(Catalogue &catalogue, MediaListView &view,
                                           QPointer<SettingsDialog> settings,
                                           std::function<void(const QString &)> endStep)
    : m_catalogue(catalogue), m_view(view), m_settings(std::move(settings)),
      m_endStep(std::move(endStep))
{
}

int MainWindowExportHost::rowCount()
{
    return m_catalogue.list().count();
}

std::optional<ExportRowInput> MainWindowExportHost::readRow(int i)
{
    const MediaListModel &list = m_catalogue.list();
    if (i < 0 || i >= list.count())
        return std::nullopt;
    ExportRowInput in;
    in.name = list.caption(i);
    in.kind = list.subItem(i, 0);
    in.place = list.subItem(i, kSubPlace);
    in.time = list.subItem(i, kSubTime);
    in.sourcePath = m_catalogue.sourcePath(i);
    return in;
}

ExportSettings MainWindowExportHost::settings()
{
    ExportSettings s;
    if (m_settings) {
        const AppSettings v = m_settings->values();
        s.outInPlace = v.outInPlace;
        s.outCopy = v.outCopy;
        s.outPath = v.outPath;
        s.folderRule = v.folderRule;
        s.defaultPlace = v.defaultPlace;
    }
    return s;
}

void MainWindowExportHost::setStatus(int i, const QString &text)
{
    m_catalogue.list().setSubItem(i, kSubStatus, text);
}

void MainWindowExportHost::showSelectItem(int i)
{
    m_view.showSelectItem(i, false);
}

void MainWindowExportHost::endStep(const QString &error)
{
    if (m_endStep)
        m_endStep(error);
}
