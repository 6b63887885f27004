#include "update_client/UpdateCheck.h"

#include "common/AppPaths.h"
#include "common/ServiceDefaults.h"
#include "common/UpdateInfo.h"
#include "common/Version.h"
#include "common/widgets/Memo.h"
#include "common/WorkerSlot.h"
#include "update_client/Clock.h"
#include "update_client/DecisionStore.h"
#include "update_client/UpdateLaunch.h"

#include <limits>
#include <QScopeGuard>

using namespace Qt::Literals::StringLiterals;

std::optional<QString> rememberedInStore(const QString &key)
{
    return rememberedDecision(key);
}

std::optional<NoticeRequest> noticeToShow(const UpdateInfo &info, const QString &ownVersion,
                                          const RememberedLookup &remembered, bool installedCopy)
{
    auto lookup = [&](const char16_t *key) -> std::optional<QString> {
        return remembered ? remembered(QString::fromUtf16(key)) : std::nullopt;
    };
    // Any other version is offered, a lower one too: the publisher may take a release back.
    if (info.version.version != ownVersion) {
        const std::optional<QString> ignored = lookup(kIgnoredVersionKey);
        if (!ignored || *ignored != info.version.version) {
            NoticeRequest offer;
            if (installedCopy) {
                // Said once a version; the dialog closes by itself after half a minute.
                offer.kind = NoticeKind::Notice;
                offer.content.id = info.version.version;
                offer.content.text = packageManagerText(info.version.version);
                if (!info.version.notes.isEmpty())
                    offer.content.text += u"#"_s + info.version.notes;
                offer.content.timeout = u"30"_s;
                offer.content.packagedOffer = true;
                return offer;
            }
            offer.kind = NoticeKind::Update;
            offer.content.id = info.version.version;
            offer.content.text = info.version.notes;
            offer.content.forceUpdate = info.version.forceUpdate;
            return offer;
        }
    }
    // An empty time switches the notice off.
    if (info.notice.timeout.isEmpty())
        return std::nullopt;
    const std::optional<QString> read = lookup(kReadNoticeKey);
    if (read && *read == info.notice.id)
        return std::nullopt;
    NoticeRequest notice;
    notice.kind = NoticeKind::Notice;
    notice.content.id = info.notice.id;
    notice.content.text = info.notice.text;
    notice.content.timeout = info.notice.timeout;
    return notice;
}

UpdateChecker::UpdateChecker(WorkerSlot &slot, Ticker &timer, NoticeDialog &dialog)
    : m_slot(slot), m_timer(timer), m_dialog(dialog), m_remembered(&rememberedInStore),
      m_self(std::make_shared<UpdateChecker *>(this))
{
}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::tick()
{
    // The next check comes after twice the time; the interval stops growing at Qt's limit
    // (about 24 days) instead of overflowing.
    const int interval = m_timer.interval();
    m_timer.setInterval(interval > std::numeric_limits<int>::max() / 2
                            ? std::numeric_limits<int>::max()
                            : interval * 2);
    if (m_slot.state() != WorkerState::Idle)
        return;

    const QString base = m_baseUrl ? m_baseUrl() : QString::fromLatin1(kDefaultUpdateBaseUrl);
    const QString url = base + QString::fromUtf16(kUpdateDocumentName);
    const RememberedLookup remembered = m_remembered;
    const HttpLimits limits = m_limits;
    const std::weak_ptr<UpdateChecker *> owner = m_self;
    const bool installedCopy = AppPaths::isInstalledCopy();
    m_slot.startWorker([url, remembered, limits, owner, installedCopy](WorkerThread *thread) {
        // The job's last act on every way out, a failed step included: the slot is free again.
        const auto clearRunning = qScopeGuard([thread] { thread->setJobRunning(false); });
        try {
            const std::optional<UpdateInfo> info = getUpdateInfo(url, limits);
            if (!info || thread->stopRequested())
                return;
            const std::optional<NoticeRequest> request =
                noticeToShow(*info, getAppVersion(), remembered, installedCopy);
            if (!request || thread->stopRequested())
                return;
            // Waits until the dialog has closed; the slot stays busy all that time.
            thread->synchronize([&] {
                if (const std::shared_ptr<UpdateChecker *> self = owner.lock())
                    (*self)->showDialog(thread, *request);
            });
        } catch (...) {
            // A failed check is not reported; the next tick tries again.
        }
    });
}

void UpdateChecker::showDialog(WorkerThread *thread, const NoticeRequest &request)
{
    // The program is ending and its wait for the worker serves this hand-over: show nothing.
    if (thread->stopRequested())
        return;
    // One dialog per run: no further check, whatever the answer.
    m_timer.stop();
    m_dialog.showModal(request.kind, request.content,
                       [this](NoticeChoice choice, const NoticeContent &content) {
                           applyChoice(choice, content);
                       });
}

void UpdateChecker::applyChoice(NoticeChoice choice, const NoticeContent &content)
{
    switch (choice) {
    case NoticeChoice::Update:
        startUpdateAndExit();
        break;
    case NoticeChoice::Ignore:
        if (m_balloon)
            m_balloon(u"你已忽略了版本"_s + clippedMemoLine(content.id) +
                      u"的更新,直到下个版本更新前都不再提醒你更新"_s);
        rememberDecision(QString::fromUtf16(kIgnoredVersionKey), content.id);
        break;
    case NoticeChoice::Later:
        break;
    case NoticeChoice::Ok:
        rememberDecision(
            QString::fromUtf16(content.packagedOffer ? kIgnoredVersionKey : kReadNoticeKey),
            content.id);
        break;
    }
}
