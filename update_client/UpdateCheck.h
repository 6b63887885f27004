#pragma once
// The periodic update check: a timer that starts 5 s after the program and doubles its interval
// on every tick, a job on the worker slot that fetches the update document and decides what to
// show, and the notice dialog shown through a blocking hand-over to the UI thread. One run of
// the program shows at most one dialog.

#include "common/Http.h"
#include "update_client/NoticeDialog.h"

#include <functional>
#include <memory>
#include <optional>
#include <QString>

class Ticker;
class WorkerSlot;
class WorkerThread;
struct UpdateInfo;

// The remembered decisions, keys of the table "INFO" of "Cha.mdb" (update_client/DecisionStore.h).
inline constexpr auto kIgnoredVersionKey = u"CancleVersion"; // the version not to offer again
inline constexpr auto kReadNoticeKey = u"AppNotice";         // the notice confirmed with OK

// The first interval of the update timer.
inline constexpr int kFirstUpdateCheckMs = 5000;

// What a check found to show.
struct NoticeRequest
{
    NoticeKind kind = NoticeKind::Update;
    NoticeContent content;
};

// A remembered decision by key; nullopt when there is none (or it cannot be read).
using RememberedLookup = std::function<std::optional<QString>(const QString &key)>;
// The decision store's table "INFO".
std::optional<QString> rememberedInStore(const QString &key);

// The decision of a check. A published version that differs from ownVersion as text (a lower
// one too) is offered unless it is the ignored one; otherwise the notice is shown when it has
// a time and is not the one confirmed already; otherwise nothing. remembered is asked only for
// what the decision needs. An installed copy is not offered the version but told, in a notice,
// that it comes through the package manager (packagedOffer).
std::optional<NoticeRequest> noticeToShow(const UpdateInfo &info, const QString &ownVersion,
                                          const RememberedLookup &remembered,
                                          bool installedCopy = false);

class UpdateChecker
{
public:
    // timer is the update timer (the main window's), dialog the program's notice dialog; both,
    // and slot, outlive the checker. Set the timer's first interval and start it elsewhere.
    UpdateChecker(WorkerSlot &slot, Ticker &timer, NoticeDialog &dialog);
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker &) = delete;
    UpdateChecker &operator=(const UpdateChecker &) = delete;

    // The update folder's address, ending in "/", asked at every check on the UI thread.
    void setBaseUrl(std::function<QString()> baseUrl) { m_baseUrl = std::move(baseUrl); }
    // Shows a tray balloon with the text (title "ZOR-FILE", 20 s).
    void setBalloon(std::function<void(const QString &)> balloon)
    {
        m_balloon = std::move(balloon);
    }
    // Where remembered decisions are read on the worker; rememberedInStore unless replaced.
    void setRememberedLookup(RememberedLookup lookup) { m_remembered = std::move(lookup); }
    void setHttpLimits(const HttpLimits &limits) { m_limits = limits; }

    // The timer's tick: doubles the interval, then starts a check on the worker slot when it
    // is idle; while another job (an export) or a check still runs, the tick is skipped.
    void tick();

    // What a choice in the dialog does (UI thread): start Update and end; remember an ignored
    // version (with a tray balloon); nothing; remember a confirmed notice.
    void applyChoice(NoticeChoice choice, const NoticeContent &content);

private:
    // The hand-over (UI thread): stops the timer for the rest of the run, then shows the
    // dialog; returns when it has closed.
    void showDialog(WorkerThread *thread, const NoticeRequest &request);

    WorkerSlot &m_slot;
    Ticker &m_timer;
    NoticeDialog &m_dialog;
    std::function<QString()> m_baseUrl;
    std::function<void(const QString &)> m_balloon;
    RememberedLookup m_remembered;
    HttpLimits m_limits;
    // A job holds it weakly: a hand-over that arrives after the checker has gone does nothing.
    std::shared_ptr<UpdateChecker *> m_self;
};
