/*
 * Carries the export job's UI work to the UI thread in batches and reports copy progress between
 * chunks. UiLink queues show and status calls; now() runs them and an optional function in one
 * synchronize hand-over, then queues a marker that waitBackInLoop() waits for. JobProgress builds
 * on this: for each later chunk, stopBefore() posts a helper task that waits for that marker,
 * hands over the last percentage and reads the stop, while the job moves the next chunk;
 * stopAfter() joins the task and returns its verdict.
 */
#include "export/HandOver_p.h"

#include "common/WorkerSlot.h"
#include "export/ExportJob.h"
#include "export/JobThreads_p.h"

#include <chrono>

namespace exportjob {

UiLink::UiLink(WorkerThread *thread, ExportHost &host) : m_thread(thread), m_host(host)
{
    // Prebuilt texts for 0 to 100, so a status update only indexes m_texts; any percent handed
    // over must stay in that range.
    for (int p = 0; p <= 100; ++p)
        m_texts[size_t(p)] = QString::number(p);
}

void UiLink::now(const std::function<void()> &fn)
{
    ++m_handOvers;
    auto mark = std::make_shared<LoopMark>();
    // The lambda captures by reference, so this relies on synchronize having run it before
    // returning, as the header's "waits for them" states.
    m_thread->synchronize([&] {
        for (const Pending &p : m_pending) {
            if (p.percent < 0)
                m_host.showSelectItem(p.row);
            else
                m_host.setStatus(p.row, m_texts[size_t(p.percent)]);
        }
        m_pending.clear();
        if (fn)
            fn();
        // Runs once the UI thread is back in its event loop, after this hand-over.
        QMetaObject::invokeMethod(
            m_thread,
            [mark] {
                std::lock_guard lock(mark->mutex);
                mark->back = true;
                mark->cv.notify_all();
            },
            Qt::QueuedConnection);
    });
    // Only the newest mark is kept, because waitBackInLoop asks only about the loop return after
    // the latest hand-over.
    m_lastMark = std::move(mark);
}

bool UiLink::waitBackInLoop()
{
    if (!m_lastMark)
        return true;
    std::unique_lock lock(m_lastMark->mutex);
    while (!m_lastMark->back) {
        if (m_thread->stopRequested())
            return false;
        // A timed wait, not a plain one: a stop requested while the UI thread is outside its loop
        // must end the wait even though the marker never fires.
        m_lastMark->cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

JobProgress::~JobProgress()
{
    if (m_checking) {
        try {
            // A helper task that is still running uses this object's members, so it must end
            // before they are destroyed.
            m_helpers.first().wait();
        } catch (...) {
            // Unwinding already; the hand-over has ended, which is what counts here.
        }
    }
}

bool JobProgress::stopBefore(bool first)
{
    if (first)
        return m_thread->stopRequested();
    if (m_thread->stopRequested())
        return true; // came while the last chunk moved: its percentage is not shown
    m_checking = true;
    m_helpers.first().post([this] {
        m_stop = !m_ui.waitBackInLoop();
        if (m_stop)
            return;
        m_ui.laterStatus(m_row, m_unshown);
        m_ui.flush();
        m_stop = m_thread->stopRequested();
    });
    return false;
}

bool JobProgress::stopAfter()
{
    if (!m_checking)
        return false;
    m_checking = false;
    m_helpers.first().wait();
    return m_stop;
}

} // namespace exportjob
