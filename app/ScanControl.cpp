#include "app/ScanControl.h"

#include "common/widgets/MessageBox.h"

#include <QLabel>

using namespace Qt::Literals::StringLiterals;

ScanControl::ScanControl(Catalogue &catalogue, QLabel *progress, std::function<void()> placesWanted,
                         QObject *parent)
    : QObject(parent), m_catalogue(catalogue), m_progress(progress),
      m_placesWanted(std::move(placesWanted)), m_runner(std::make_unique<TaskRunner>(1))
{
}

ScanControl::~ScanControl()
{
    stop();
}

QString ScanControl::busyText()
{
    return u"上一次扫描还未结束.请稍等"_s;
}

bool ScanControl::scanFolder(const QString &folder, const ScanFilter &filter)
{
    ScanRequest request;
    request.folder = folder;
    request.scanRoot = folder;
    request.filter = filter;
    return start(std::move(request), true);
}

bool ScanControl::addFiles(const QStringList &paths, const UnlistedFiles &unlisted,
                           const QString &scanRoot, const std::optional<ScanFilter> &filter)
{
    ScanRequest request;
    request.paths = paths;
    request.unlisted = unlisted;
    request.scanRoot = scanRoot;
    request.filter = filter;
    // Nothing to place when only refusals were dropped.
    return start(std::move(request), !paths.isEmpty());
}

bool ScanControl::start(ScanRequest request, bool placesAfter)
{
    // One scan at a time: two would interleave their rows, and each would judge the other's
    // files as already listed or not depending on timing.
    if (m_running) {
        showMsg(busyText(), kMsgWarning);
        return false;
    }
    m_running = true;
    ScanHandlers handlers;
    handlers.progress = [this](int done, int total) {
        if (m_progress)
            m_progress->setText(u"%1/%2"_s.arg(done).arg(total));
    };
    handlers.finished = [this, placesAfter](const ScanResult &result) {
        ended(result, placesAfter);
    };
    m_task = startScanTask(*m_runner, m_catalogue, std::move(request), std::move(handlers));
    return true;
}

void ScanControl::ended(const ScanResult &result, bool placesAfter)
{
    if (m_progress)
        m_progress->clear();
    switch (result.status) {
    case ScanResult::Done:
        break;
    case ScanResult::BadTimeFormat:
        // No file was taken: there is nothing to tell about the others either.
        showMsg(QString::fromUtf16(kBadTimeFormatText), kMsgWarning);
        done();
        return;
    case ScanResult::OpenFailed:
        showMsg(result.errorText, kMsgError);
        break;
    }
    // What could not be taken is told once, at the end, whatever the scan found besides.
    if (!result.unlisted.isEmpty())
        showMsg(unlistedFilesText(result.unlisted), kMsgWarning);
    // A scan that ended in an error before taking any file leaves the location pass alone.
    if (placesAfter && (result.status == ScanResult::Done || result.added > 0) && m_placesWanted)
        m_placesWanted();
    done();
}

void ScanControl::done()
{
    m_running = false;
    emit finished();
}

void ScanControl::stop()
{
    m_task.cancel();
    // A cancelled task looks at its flag between two files: this is a moment.
    m_task.wait();
    m_task = {};
    if (m_running && m_progress)
        m_progress->clear();
    m_running = false;
}
