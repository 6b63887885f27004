#include "updater/UpdateRun.h"

#include "common/IniFile.h"
#include "common/Text.h"
#include "common/UpdateInfo.h"
#include "updater/InstallTarget.h"
#include "updater/Signing.h"

#include <limits>
#include <QStringDecoder>

using namespace Qt::Literals::StringLiterals;

namespace {

// The text fetch's limit on a document; a signature is 88 characters.
constexpr qsizetype kMaxDocumentBytes = 32 * 1024 * 1024;
constexpr qsizetype kMaxSignatureBytes = 4096;

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

RunSettings readRunSettings(const QString &programDir, const QString &configFile,
                            const QString &systemConfigFile)
{
    IniFile config = IniFile::load(configFile);
    if (!systemConfigFile.isEmpty())
        config.setUnderlay(IniFile::load(systemConfigFile));
    RunSettings s;
    s.programDir = programDir;
    s.baseUrl = updateBaseUrlFrom(config);
    const QString key = QString::fromUtf16(kPublicKeySetting);
    const QString text = trimControl(config.value(key, key).value_or(QString()));
    if (!text.isEmpty())
        s.publicKeyText = text;
    // A size that is no whole number above 0 leaves the default.
    const QString sizeKey = QString::fromUtf16(kMaxFileSizeSetting);
    bool ok = false;
    const qint64 mib =
        trimControl(config.value(sizeKey, sizeKey).value_or(QString())).toLongLong(&ok);
    constexpr qint64 kMiB = 1024 * 1024;
    s.maxFileBytes = (ok && mib > 0 ? qMin(mib, std::numeric_limits<qint64>::max() / kMiB)
                                    : kDefaultMaxFileMiB) *
                     kMiB;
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
    wait(); // the last run ends right after its last report
    m_stop = false;
    m_run =
        m_runner.run<RunOutcome>([this, settings](TaskContext &ctx) { return work(settings, ctx); },
                                 [this](RunOutcome outcome) { emit finished(int(outcome)); });
}

bool UpdateRunner::isRunning() const
{
    return m_run.isValid() && !m_run.isFinished();
}

void UpdateRunner::requestStop()
{
    m_stop = true;
}

void UpdateRunner::wait()
{
    m_run.wait();
}

RunOutcome UpdateRunner::work(const RunSettings &settings, TaskContext &ctx)
{
    const auto stopRequested = [this] { return m_stop.load(); };
    ProgramFolder root(settings.programDir);
    // What runs that were killed left behind; while another Update runs, its side files are
    // its own.
    if (root.tryLock())
        removeLeftoverSideFiles(root);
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
    ctx.post([this, version = info->version] {
        emit documentRead(version.version, version.time, version.notes);
    });

    bool changed = false;
    bool failed = false;
    TransferEvents events;
    events.begin = [this, &ctx](qint64 total) {
        ctx.post([this, total] { emit transferBegun(quint32(quint64(total))); });
    };
    events.progress = [this, &ctx](qint64 done) {
        ctx.post([this, done] { emit transferProgress(quint32(quint64(done))); });
    };
    events.stopRequested = stopRequested;

    for (const ListedFile &file : std::as_const(info->files)) {
        if (m_stop)
            return RunOutcome::Stopped;
        // Only paths that stay inside the program folder are installed; others are passed
        // over, as are paths that a link would lead out of it.
        // Names the file system cannot hold are passed over too, before any folder is made.
        const std::optional<QStringList> segments = safeRelativePath(file.path);
        if (!segments || !fitsPathLength(settings.programDir, *segments))
            continue;
        const InstallTarget target(root, *segments);
        if (target.status() == InstallTarget::Status::OutsideFolder)
            continue;
        // The user's settings and place cache belong to the user, whatever a document lists.
        if (target.inProgramFolder() && isUserFileName(segments->last())) {
            ctx.post([this, name = segments->last()] {
                emit noted(u"已跳过%1: 这是你的设置或位置缓存,更新不会覆盖它."_s.arg(name));
            });
            continue;
        }
        const FileAction action = target.check(file.md5);
        if (action == FileAction::Nothing || action == FileAction::Refuse)
            continue;
        ctx.post([this, action, path = file.path] { emit fileStarted(int(action), path); });

        // The file's bound: the download limit, or what the file system has left above the
        // margin.
        qint64 budget =
            settings.maxFileBytes > 0 ? settings.maxFileBytes : kDefaultMaxFileMiB * 1024 * 1024;
        bool spaceBound = false;
        if (const std::optional<qint64> free = target.freeBytes()) {
            const qint64 room = qMax<qint64>(0, *free - kFreeSpaceMargin);
            if (room < budget) {
                budget = room;
                spaceBound = true;
            }
        }
        bool tooLarge = false;
        events.admit = [&tooLarge, budget](qint64 total) {
            tooLarge = total > budget;
            return !tooLarge;
        };
        std::unique_ptr<SideFile> side = target.createSideFile();
        bool fetched = false;
        if (side) {
            SideFile *out = side.get();
            fetched = m_client.get(
                settings.baseUrl + file.path,
                [out, &tooLarge, budget](const char *data, qsizetype size) {
                    if (out->size() + size > budget) {
                        tooLarge = true;
                        return false;
                    }
                    return out->write(data, size);
                },
                events);
            // Checked before the file takes any installed name.
            fetched = fetched && out->digestText().compare(file.md5, Qt::CaseInsensitive) == 0;
        }
        if (m_stop)
            return RunOutcome::Stopped; // the side file goes with `side`
        if (tooLarge) {
            const QString why =
                spaceBound ? u"%1 超过了磁盘剩余空间(可用 %2 MB),已停止更新."_s.arg(
                                 file.path, megabytes(budget))
                           : u"%1 超过了下载上限 %2 MB (设置 UpdateMaxFileSize),已停止更新."_s.arg(
                                 file.path, megabytes(budget));
            ctx.post([this, why] { emit noted(why); });
            return RunOutcome::TooLarge; // the side file goes with `side`
        }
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
