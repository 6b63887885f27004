#pragma once
// The export job's way to the UI thread, and the progress of its copies. Inside the export only.

#include "export/FileCopy_p.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <QString>
#include <vector>

class ExportHost;
class WorkerThread;

namespace exportjob {

class Helpers;

// The job's way to the UI thread: calls that only show something wait for the next hand-over,
// which the job makes before every stop check, row read and at its end.
class UiLink
{
public:
    UiLink(WorkerThread *thread, ExportHost &host);

    void laterShow(int row) { m_pending.push_back({row, -1}); }
    void laterStatus(int row, int percent) { m_pending.push_back({row, percent}); }
    // Hands the pending calls and then fn over to the UI thread, and waits for them.
    void now(const std::function<void()> &fn);
    // Waits until the UI thread has been back in its event loop since the last hand-over, so
    // that hand-overs never follow each other so closely that it serves them in one go and
    // clicks and repaints wait. False when the stop is requested first (the UI thread may be
    // waiting for the job then, outside its loop).
    bool waitBackInLoop();
    void flush()
    {
        if (!m_pending.empty())
            now({});
    }
    // Counts the hand-overs: whatever the UI did in one can change what the job found before.
    quint64 handOvers() const { return m_handOvers; }

private:
    struct Pending
    {
        int row;
        int percent; // < 0: showSelectItem
    };
    struct LoopMark
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool back = false;
    };
    WorkerThread *m_thread;
    ExportHost &m_host;
    std::vector<Pending> m_pending;
    std::array<QString, 101> m_texts;
    quint64 m_handOvers = 0;
    std::shared_ptr<LoopMark> m_lastMark;
};

// The job's copies. Before the first chunk the UI need not wait: a one-chunk copy costs no
// hand-over of its own. Before every later chunk the UI is shown the percentage so far, then
// the stop is read, as if in turn; meanwhile a helper makes that hand-over and the job already
// moves the next chunk, which a stop then throws away with the rest of the target. A stop that
// came while a chunk moved ends the copy before its percentage is shown: the row keeps the
// last one it showed. The UI thread gets back to its event loop between two such hand-overs.
class JobProgress : public exportfs::CopyProgress
{
public:
    JobProgress(UiLink &ui, WorkerThread *thread, Helpers &helpers, int row)
        : m_ui(ui), m_thread(thread), m_helpers(helpers), m_row(row)
    {
    }
    ~JobProgress() override;
    // The row found in place: shown with the next hand-over.
    void present() { m_ui.laterStatus(m_row, 100); }

    void started() override { m_ui.laterStatus(m_row, 0); }
    bool stopBefore(bool first) override;
    bool stopAfter() override;
    // The last chunk's percentage is shown when the copy gets its name (PendingCopies).
    void chunkDone(int percent) override { m_unshown = percent; }

private:
    UiLink &m_ui;
    WorkerThread *m_thread;
    Helpers &m_helpers;
    int m_row;
    int m_unshown = -1; // the percentage of the last chunk, not handed over yet
    bool m_checking = false;
    bool m_stop = false;
};

} // namespace exportjob
