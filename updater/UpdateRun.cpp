#include "updater/UpdateRun.h"

#include "common/IniFile.h"
#include "common/Text.h"
#include "common/UpdateInfo.h"
#include "updater/InstallTarget.h"
#include "updater/Signing.h"

#include <QStringDecoder>
#include <QThread>

using namespace Qt::Literals::StringLiterals;

namespace {

// The text fetch's limit on a document; a signature is 88 characters.
constexpr qsizetype kMaxDocumentBytes = 32 * 1024 * 1024;
constexpr qsizetype kMaxSignatureBytes = 4096;

} // namespace

RunSettings readRunSettings(const QString &programDir, const QString &configFile)
{
    const IniFile config = IniFile::load(configFile);
    RunSettings s;
    s.programDir = programDir;
    s.baseUrl = updateBaseUrlFrom(config);
    const QString key = QString::fromUtf16(kPublicKeySetting);
    const QString text = trimControl(config.value(key, key).value_or(QString()));
    if (!text.isEmpty())
        s.publicKeyText = text;
    return s;
}

UpdateRunner::UpdateRunner(QObject *parent) : QObject(parent) {}

UpdateRunner::~UpdateRunner()
{
    requestStop();
    wait();
}

void UpdateRunner::start(const RunSettings &settings)
{
    wait(); // the last run's thread ends right after its last signal
    m_stop = false;
    m_thread = QThread::create([this, settings] {
        const RunOutcome outcome = work(settings);
        emit finished(int(outcome));
    });
    m_thread->start();
}

bool UpdateRunner::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

void UpdateRunner::requestStop()
{
    m_stop = true;
}

void UpdateRunner::wait()
{
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

RunOutcome UpdateRunner::work(const RunSettings &settings)
{
    const auto stopRequested = [this] { return m_stop.load(); };
    const QString documentUrl = settings.baseUrl + QString::fromUtf16(kUpdateDocumentName);

    std::optional<UpdateInfo> info;
    if (settings.publicKeyText) {
        // Signed updates: nothing of the document counts before its exact bytes verify.
        const auto key = Signing::decodePublicKey(*settings.publicKeyText);
        if (!key)
            return RunOutcome::BadPublicKey;
        const auto bytes =
            fetchBytes(documentUrl, kMaxDocumentBytes, settings.documentLimits, stopRequested);
        if (!bytes)
            return m_stop ? RunOutcome::Stopped : RunOutcome::NoDocument;
        const auto signature =
            fetchBytes(settings.baseUrl + QString::fromUtf16(kSignatureName), kMaxSignatureBytes,
                       settings.documentLimits, stopRequested);
        if (m_stop)
            return RunOutcome::Stopped;
        if (!signature || !Signing::verify(*key, *bytes, *signature))
            return RunOutcome::UnverifiedDocument;
        QStringDecoder gbk("GBK");
        if (gbk.isValid())
            info = parseUpdateInfo(gbk.decode(*bytes));
    } else {
        info = getUpdateInfo(documentUrl, settings.documentLimits);
    }
    if (m_stop)
        return RunOutcome::Stopped;
    if (!info)
        return RunOutcome::NoDocument;
    emit documentRead(info->version.version, info->version.time, info->version.notes);

    const ProgramFolder root(settings.programDir);
    bool changed = false;
    bool failed = false;
    TransferEvents events;
    events.begin = [this](qint64 total) { emit transferBegun(quint32(quint64(total))); };
    events.progress = [this](qint64 done) { emit transferProgress(quint32(quint64(done))); };
    events.stopRequested = stopRequested;

    for (const ListedFile &file : std::as_const(info->files)) {
        if (m_stop)
            return RunOutcome::Stopped;
        // Only paths that stay inside the program folder are installed; others are passed
        // over, as are paths that a link would lead out of it.
        const std::optional<QStringList> segments = safeRelativePath(file.path);
        if (!segments)
            continue;
        const InstallTarget target(root, *segments);
        if (target.status() == InstallTarget::Status::OutsideFolder)
            continue;
        const FileAction action = target.check(file.md5);
        if (action == FileAction::Nothing || action == FileAction::Refuse)
            continue;
        emit fileStarted(int(action), file.path);

        std::unique_ptr<SideFile> side = target.createSideFile();
        bool fetched = false;
        if (side) {
            SideFile *out = side.get();
            fetched = m_client.get(
                settings.baseUrl + file.path,
                [out](const char *data, qsizetype size) { return out->write(data, size); }, events);
            // Checked before the file takes any installed name.
            fetched = fetched && out->digestText().compare(file.md5, Qt::CaseInsensitive) == 0;
        }
        if (m_stop)
            return RunOutcome::Stopped; // the side file goes with `side`
        if (action == FileAction::Create) {
            changed = true;
            if (!fetched || side->installNew() != SideFile::Result::Installed)
                failed = true;
            continue;
        }
        if (!fetched) {
            failed = true; // the installed file stays as it is
            continue;
        }
        changed = true;
        if (side->replaceInstalled() != SideFile::Result::Installed)
            return RunOutcome::ReplaceFailed;
    }
    if (failed)
        return RunOutcome::DownloadFailed;
    return changed ? RunOutcome::Changed : RunOutcome::Unchanged;
}
