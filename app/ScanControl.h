#pragma once
// The window's scan: one scan task at a time, its rows handed to the list as they come, the
// progress text while it runs, and what the user is told at its end.

#include "catalogue/Scan.h"
#include "common/TaskRunner.h"

#include <functional>
#include <memory>
#include <optional>
#include <QObject>
#include <QPointer>

class Catalogue;
class QLabel;

class ScanControl : public QObject
{
    Q_OBJECT
public:
    // progress shows "done/total" while a scan runs; placesWanted starts the location pass after
    // a scan that took files.
    ScanControl(Catalogue &catalogue, QLabel *progress, std::function<void()> placesWanted,
                QObject *parent = nullptr);
    ~ScanControl() override;

    // The folder scan, with the scan mode. False when refused: a scan runs already.
    bool scanFolder(const QString &folder, const ScanFilter &filter);
    // Files taken as they are (a drop: no time filter unless given), with what the drop could not
    // take; scanRoot as for the folder scan. False when refused.
    bool addFiles(const QStringList &paths, const UnlistedFiles &unlisted, const QString &scanRoot,
                  const std::optional<ScanFilter> &filter = std::nullopt);
    // From the start of a scan until everything about it has been told.
    bool isRunning() const { return m_running; }
    // The program ends: the scan stops where it is, at once; nothing more is added or told.
    void stop();

    // What a second scan or a drop is told while one runs.
    static QString busyText();

signals:
    // A scan ended and all it had to tell was told.
    void finished();

private:
    bool start(ScanRequest request, bool placesAfter);
    void ended(const ScanResult &result, bool placesAfter);
    void done();

    Catalogue &m_catalogue;
    QPointer<QLabel> m_progress;
    std::function<void()> m_placesWanted;
    std::unique_ptr<TaskRunner> m_runner;
    TaskHandle m_task;
    bool m_running = false;
};
