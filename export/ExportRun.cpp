#include "export/ExportRun.h"

#include "export/FileCopy.h"
#include "export/Naming.h"
#include "common/WorkerSlot.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <thread>
#include <vector>

using namespace exportfs;

namespace {

// Numbered names tried for one file before the export gives up on it.
constexpr int kMaxSuffix = 9999;
// Rows read in one hand-over, and how long such a read stays good to use.
constexpr int kReadAhead = 64;
constexpr qint64 kReadAheadFreshMs = 50;
// Threads besides the job's own that compare the rows of a batch (the machine may have 2 cores).
constexpr int kProbeHelpers = 1;
// Placement attempts when the chosen name is taken between the check and the creation.
constexpr int kPlaceAttempts = 8;

// "dir/V-1.MOV" with k = 2 gives "dir/V-1_2.MOV".
QString withSuffix(const QString &path, int k)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    const QString tag = u'_' + QString::number(k);
    if (dot <= slash + 1)
        return path + tag;
    return path.left(dot) + tag + path.mid(dot);
}

QString withExtension(const QString &path, const QString &ext)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= slash + 1)
        return path + ext;
    return path.left(dot) + ext;
}

// A dangling link counts as occupied: writing through it could land anywhere.
bool occupied(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
#else
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
#endif
}

// Finds the ".SRT" beside a source (".srt" too, where names are case-sensitive) from one listing
// of each source folder, so that rows without one cost no file system call.
class CompanionFinder
{
public:
    // Any thread.
    QString find(const QString &source)
    {
        std::lock_guard lock(m_mutex);
        const qsizetype slash = source.lastIndexOf(u'/');
        const QStringView dir = QStringView(source).left(slash + 1);
        // Rows come folder by folder: most look-ups hit the folder of the row before.
        if (!m_last || m_lastDir != dir) {
            m_lastDir = dir.toString();
            auto it = m_byDir.find(m_lastDir);
            if (it == m_byDir.end())
                it = m_byDir.insert(m_lastDir, list(m_lastDir));
            m_last = &*it;
        }
        if (m_last->isEmpty())
            return {};
        // The stem as withExtension gives it: a leading dot does not start an extension.
        const QStringView name = QStringView(source).mid(slash + 1);
        const qsizetype dot = name.lastIndexOf(u'.');
        const auto hit = m_last->constFind((dot > 0 ? name.left(dot) : name).toString());
        return hit == m_last->cend() ? QString() : m_lastDir + *hit;
    }

private:
    // Stem -> companion name; ".SRT" wins over ".srt".
    static QHash<QString, QString> list(const QString &dir)
    {
        QHash<QString, QString> byStem;
        const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : names) {
            if (name.endsWith(u".SRT"))
                byStem.insert(name.chopped(4), name);
            else if (name.endsWith(u".srt") && !byStem.contains(name.chopped(4)))
                byStem.insert(name.chopped(4), name);
        }
        return byStem;
    }

    std::mutex m_mutex;
    QHash<QString, QHash<QString, QString>> m_byDir;
    QString m_lastDir;
    const QHash<QString, QString> *m_last = nullptr;
};

struct Placement
{
    enum Kind
    {
        Present,
        Free,
        SourceMissing,
        SourceUnreadable,
        NoFreeName
    } kind;
    QString target;
};

// The first of target, target_1, target_2 ... that holds this file already (Present) or is
// free with a free or matching companion name (Free); a different file is never replaced.
// The source is only read when a candidate is taken, so a first export costs few calls.
// Only reads: the job's helpers call it too.
Placement placeFile(const QString &source, const QString &target, const QString &companionSrc)
{
    std::optional<std::optional<QuickSig>> sourceSig;
    for (int k = 0; k <= kMaxSuffix; ++k) {
        const QString candidate = k == 0 ? target : withSuffix(target, k);
        // Never through a link: a dangling one counts as taken, not as free.
        const Probe there = probe(candidate, true);
        if (there.sig) {
            if (!sourceSig)
                sourceSig = probe(source).sig;
            if (!*sourceSig)
                return {QFileInfo::exists(source) ? Placement::SourceUnreadable
                                                  : Placement::SourceMissing,
                        {}};
            if (*there.sig == **sourceSig)
                return {Placement::Present, candidate};
            continue;
        }
        if (!there.missing)
            continue;
        const QString companion = withExtension(candidate, u".SRT"_qs);
        if (!companionSrc.isEmpty() && occupied(companion) &&
            !SameFileQuick(companionSrc, companion))
            continue;
        return {Placement::Free, candidate};
    }
    return {Placement::NoFreeName, {}};
}

// One extra thread of the job, running one task at a time.
class Helper
{
public:
    Helper() : m_thread([this] { loop(); }) {}
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;
    ~Helper()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_task = std::move(task);
            m_busy = true;
        }
        m_cv.notify_all();
    }
    // Waits for the posted task; what it threw is thrown here.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_busy; });
        if (std::exception_ptr e = std::exchange(m_error, nullptr))
            std::rethrow_exception(e);
    }

private:
    void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_busy || m_quit; });
            if (!m_busy)
                return;
            std::function<void()> task = std::move(m_task);
            lock.unlock();
            std::exception_ptr error;
            try {
                task();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            m_error = error;
            m_busy = false;
            m_cv.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<void()> m_task;
    std::exception_ptr m_error;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread; // last: starts after the members it uses
};

// The job's helper threads, started when first needed and joined with the job.
class Helpers
{
public:
    Helper &first() { return *at(0); }
    // fn(0) ... fn(n - 1) on the helpers and the calling thread; returns when all are done.
    void forEach(int n, const std::function<void(int)> &fn)
    {
        std::atomic<int> next{0};
        auto drain = [&] {
            for (int i = next++; i < n; i = next++)
                fn(i);
        };
        const int helpers = std::min(kProbeHelpers, n - 1);
        for (int h = 0; h < helpers; ++h)
            at(h)->post(drain);
        std::exception_ptr error;
        try {
            drain();
        } catch (...) {
            error = std::current_exception();
            next = n;
        }
        for (int h = 0; h < helpers; ++h) {
            try {
                at(h)->wait();
            } catch (...) {
                error = error ? error : std::current_exception();
            }
        }
        if (error)
            std::rethrow_exception(error);
    }

private:
    Helper *at(int h)
    {
        while (int(m_helpers.size()) <= h)
            m_helpers.push_back(std::make_unique<Helper>());
        return m_helpers[size_t(h)].get();
    }
    std::vector<std::unique_ptr<Helper>> m_helpers;
};

// The job's way to the UI thread: calls that only show something wait for the next hand-over,
// which the job makes before every stop check, row read and at its end.
class UiLink
{
public:
    UiLink(TMyThread *thread, ExportHost &host) : m_thread(thread), m_host(host)
    {
        for (int p = 0; p <= 100; ++p)
            m_texts[size_t(p)] = QString::number(p);
    }

    void laterShow(int row) { m_pending.push_back({row, -1}); }
    void laterStatus(int row, int percent) { m_pending.push_back({row, percent}); }
    void now(const std::function<void()> &fn)
    {
        ++m_handOvers;
        auto mark = std::make_shared<LoopMark>();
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
        m_lastMark = std::move(mark);
    }
    // Waits until the UI thread has been back in its event loop since the last hand-over, so
    // that hand-overs never follow each other so closely that it serves them in one go and
    // clicks and repaints wait. False when the stop is requested first (the UI thread may be
    // waiting for the job then, outside its loop).
    bool waitBackInLoop()
    {
        if (!m_lastMark)
            return true;
        std::unique_lock lock(m_lastMark->mutex);
        while (!m_lastMark->back) {
            if (m_thread->stopRequested())
                return false;
            m_lastMark->cv.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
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
        int percent; // < 0: ShowSelectItem
    };
    struct LoopMark
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool back = false;
    };
    TMyThread *m_thread;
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
class JobProgress : public CopyProgress
{
public:
    JobProgress(UiLink &ui, TMyThread *thread, Helpers &helpers, int row)
        : m_ui(ui), m_thread(thread), m_helpers(helpers), m_row(row)
    {
    }
    ~JobProgress() override
    {
        if (m_checking) {
            try {
                m_helpers.first().wait();
            } catch (...) {
                // Unwinding already; the hand-over has ended, which is what counts here.
            }
        }
    }
    // The row found in place: shown with the next hand-over.
    void present() { m_ui.laterStatus(m_row, 100); }

    void started() override { m_ui.laterStatus(m_row, 0); }
    bool stopBefore(bool first) override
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
    bool stopAfter() override
    {
        if (!m_checking)
            return false;
        m_checking = false;
        m_helpers.first().wait();
        return m_stop;
    }
    void chunkDone(int percent) override { m_unshown = percent; }
    void finished() override
    {
        if (m_unshown >= 0)
            m_ui.laterStatus(m_row, m_unshown);
        m_ui.laterStatus(m_row, 100);
        m_unshown = -1;
    }

private:
    UiLink &m_ui;
    TMyThread *m_thread;
    Helpers &m_helpers;
    int m_row;
    int m_unshown = -1; // the percentage of the last chunk, not handed over yet
    bool m_checking = false;
    bool m_stop = false;
};

// Where rows go: the export root's part of ExportTargetPath, worked out once per root text.
class TargetPaths
{
public:
    void setRoot(const QString &root)
    {
        if (m_known && root == m_root)
            return;
        m_known = true;
        m_root = root;
        const QString base = QDir::cleanPath(QDir::fromNativeSeparators(root.trimmed()));
        m_valid = !base.isEmpty() && QDir::isAbsolutePath(base);
        m_prefix = base.endsWith(u'/') ? base : base + u'/';
    }
    QString path(const QString &folder, const QString &fileName) const
    {
        if (!m_valid || fileName.isEmpty())
            return {};
        const QString target = QDir::cleanPath(m_prefix + folder + fileName);
        if (!target.startsWith(m_prefix) || target.size() <= m_prefix.size())
            return {};
        return target;
    }

private:
    bool m_known = false;
    bool m_valid = false;
    QString m_root, m_prefix;
};

// What the job does with a row, worked out for a whole batch when it is read.
struct RowPlan
{
    QString error; // the row ends the job with this
    QString target;
    QString dir;
    QString companionSrc;
    bool fileOp = false; // the source names a file of ours
};

// A row's placement found by a helper right after its batch was read; only Present is kept.
struct Prefetch
{
    bool present = false;
    QString target;
    bool companionSame = false;
};

// Rows and settings as the job reaches them, read a few at a time while that stays fresh, with
// their plans. A batch that follows one with rows found in place is compared in parallel too.
class RowFeed
{
public:
    RowFeed(UiLink &ui, ExportHost &host, Helpers &helpers)
        : m_ui(ui), m_host(host), m_helpers(helpers)
    {
    }

    struct Row
    {
        std::optional<ExportRowInput> input;
        RowPlan plan;
        Prefetch prefetch;
    };

    // Rows are taken in order: i is the row after the last one taken.
    const Row &take(int i, int count)
    {
        const bool used = m_k >= m_rows.size();
        if (used || m_readAt.elapsed() > kReadAheadFreshMs)
            read(i, count, used);
        return m_rows[m_k++];
    }
    const ExportSettings &settings() const { return m_settings; }

    // The prefetched Present of the row just taken, while nothing can have changed it: no
    // hand-over and no copy of the job since (take() keeps the batch itself fresh).
    const Prefetch *present() const
    {
        const Prefetch &p = m_rows[m_k - 1].prefetch;
        if (!p.present || !m_probed || m_ui.handOvers() != m_probedAfter)
            return nullptr;
        return &p;
    }
    // The job writes a file: what was found before is not used any more.
    void writing() { m_probed = false; }
    void foundPresent() { m_presentSeen = true; }

private:
    // used: the last batch was used up. A batch that went stale first (a long copy) says that
    // copies take the time now: comparing the whole new batch ahead would mostly be wasted.
    void read(int i, int count, bool used)
    {
        m_rows.clear();
        m_k = 0;
        const int last = std::min(count, i + kReadAhead);
        m_ui.now([&] {
            for (int k = i; k < last; ++k) {
                std::optional<ExportRowInput> in = m_host.readRow(k);
                const bool gone = !in;
                m_rows.push_back({std::move(in), {}, {}});
                if (gone)
                    break;
            }
            m_settings = m_host.settings();
        });
        m_readAt.start();
        if (m_settings.outck1 || !m_settings.outck2)
            return;
        m_paths.setRoot(m_settings.outPath);
        // A first export finds nothing in place: it compares nothing ahead.
        const bool ahead = m_firstBatch || (m_presentSeen && used);
        m_firstBatch = false;
        m_presentSeen = false;
        m_probed = false;
        if (!ahead) {
            for (Row &row : m_rows)
                if (row.input)
                    plan(row);
            return;
        }
        m_helpers.forEach(int(m_rows.size()), [this](int k) {
            Row &row = m_rows[size_t(k)];
            if (row.input) {
                plan(row);
                prefetch(row);
            }
        });
        m_probed = true;
        m_probedAfter = m_ui.handOvers();
    }

    // Any thread: the settings and the root are fixed while a batch is planned.
    void plan(Row &row) const
    {
        RowPlan &p = row.plan;
        const ExportRowInput &in = *row.input;
        const QString &source = in.sourcePath;
        QString why;
        const std::optional<iteminfo> info =
            FillItemInfo(in.name, in.kind, in.place, in.time, &why);
        if (!info) {
            p.error =
                u"无法为 %1 命名: %2"_qs.arg(source.isEmpty() ? in.name : native(source), why);
            return;
        }
        const QString folder = BuildFolderPath(*info, m_settings.cityText, m_settings.morenCity);
        p.target = m_paths.path(folder, info->filename);
        if (p.target.isEmpty()) {
            p.error = u"导出路径\"%1\"无效, 无法导出 %2"_qs.arg(m_settings.outPath, native(source));
            return;
        }
        p.dir = p.target.left(p.target.lastIndexOf(u'/'));
        // A row whose record is gone, or a relative path, names no file of ours.
        p.fileOp = !source.isEmpty() && QDir::isAbsolutePath(source);
        if (p.fileOp)
            p.companionSrc = m_companions.find(source);
    }

    // Only reads files.
    static void prefetch(Row &row)
    {
        if (!row.plan.error.isEmpty() || !row.plan.fileOp)
            return;
        const Placement place = placeFile(row.input->sourcePath, row.plan.target, {});
        if (place.kind != Placement::Present)
            return;
        row.prefetch.present = true;
        row.prefetch.target = place.target;
        if (!row.plan.companionSrc.isEmpty())
            row.prefetch.companionSame =
                SameFileQuick(row.plan.companionSrc, withExtension(place.target, u".SRT"_qs));
    }

    UiLink &m_ui;
    ExportHost &m_host;
    Helpers &m_helpers;
    std::vector<Row> m_rows;
    size_t m_k = 0;
    ExportSettings m_settings;
    QElapsedTimer m_readAt;
    TargetPaths m_paths;
    mutable CompanionFinder m_companions;
    bool m_firstBatch = true;
    bool m_presentSeen = false;
    bool m_probed = false;
    quint64 m_probedAfter = 0;
};

} // namespace

QString ExportTargetPath(const QString &root, const QString &folder, const QString &fileName)
{
    TargetPaths paths;
    paths.setRoot(root);
    return paths.path(folder, fileName);
}

void ExportJob(TMyThread *thread, ExportHost &host)
{
    UiLink ui(thread, host);
    QString error;
    try {
        int count = 0;
        ui.now([&] { count = host.rowCount(); });
        Helpers helpers;
        RowFeed feed(ui, host, helpers);
        QSet<QString> madeDirs;
        // The last file of the job was copied: the next one is likely new too, so its
        // creation is tried before any comparison.
        bool copying = false;

        for (int i = 0; i < count; ++i) {
            const RowFeed::Row &row = feed.take(i, count);
            if (!row.input)
                break;
            ui.laterShow(i);
            const ExportSettings &settings = feed.settings();
            if (settings.outck1 || !settings.outck2)
                continue;
            const RowPlan &plan = row.plan;
            if (!plan.error.isEmpty()) {
                error = plan.error;
                break;
            }
            const QString &source = row.input->sourcePath;
            if (!madeDirs.contains(plan.dir)) {
                if (!QDir().mkpath(plan.dir)) {
                    error =
                        u"无法创建文件夹 %1, 无法导出 %2"_qs.arg(native(plan.dir), native(source));
                    break;
                }
                madeDirs.insert(plan.dir);
            }
            if (!plan.fileOp)
                continue;
            JobProgress progress(ui, thread, helpers, i);

            const QString &companionSrc = plan.companionSrc;
            QString finalTarget = plan.target;
            bool companionSame = false;
            bool present = false;
            std::optional<CopyResult> copied;
            if (const Prefetch *pre = feed.present()) {
                finalTarget = pre->target;
                companionSame = pre->companionSame;
                present = true;
                progress.present();
            } else {
                // Straight to a new file when nothing is likely there; a name that turns out
                // taken, or a source that does not open, goes through the comparison.
                bool look = !copying || !companionSrc.isEmpty();
                for (int placements = 0; !copied;) {
                    if (look) {
                        const Placement place = placeFile(source, plan.target, companionSrc);
                        if (place.kind == Placement::SourceUnreadable) {
                            error = u"无法读取源文件 %1"_qs.arg(native(source));
                            break;
                        }
                        if (place.kind == Placement::NoFreeName || placements++ == kPlaceAttempts) {
                            error = u"找不到可用的目标文件名 %1"_qs.arg(native(plan.target));
                            break;
                        }
                        if (place.kind == Placement::SourceMissing)
                            break;
                        finalTarget = place.target;
                        if (place.kind == Placement::Present) {
                            present = true;
                            progress.present();
                            break;
                        }
                    }
                    SourceFile s;
                    if (!openSource(source, s)) {
                        if (!look) {
                            look = true;
                            continue;
                        }
                        copied = CopyResult{CopyOutcome::Failed, s.error};
                        break;
                    }
                    look = true;
                    feed.writing();
                    CopyResult r;
                    // Taken since the check (never replaced): placed again.
                    if (copyToNew(s, source, finalTarget, progress, &r) == NewCopy::Done)
                        copied = r;
                }
                if (!error.isEmpty())
                    break;
            }
            copying = copied.has_value();
            if (present)
                feed.foundPresent();
            if (copied && copied->outcome == CopyOutcome::Stopped)
                break;
            // A source that is gone is skipped, as one missing from the start.
            if (copied && copied->outcome == CopyOutcome::Failed && QFileInfo::exists(source)) {
                error = copied->error;
                break;
            }

            if (companionSrc.isEmpty() || companionSame)
                continue;
            const QString companionTarget = withExtension(finalTarget, u".SRT"_qs);
            if (SameFileQuick(companionSrc, companionTarget))
                continue;
            // A stop here ends only this copy: the next copy that needs a step ends the job.
            feed.writing();
            CopyResult r;
            if (present || copied) {
                r = copyReplacing(companionSrc, companionTarget, progress);
            } else {
                // The row's file is gone, so nothing at finalTarget is its own: the record goes
                // only where nothing is, never over the record of another clip of that name.
                SourceFile s;
                if (!openSource(companionSrc, s))
                    r = {CopyOutcome::Failed, s.error};
                else if (copyToNew(s, companionSrc, companionTarget, progress, &r) ==
                         NewCopy::Taken)
                    continue;
            }
            if (r.outcome == CopyOutcome::Failed) {
                error = r.error;
                break;
            }
        }
    } catch (const std::exception &e) {
        error = u"导出意外中止: %1"_qs.arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        error = u"导出意外中止"_qs;
    }
    ui.now([&] {
        host.endStep(error);
        thread->running = false;
    });
}
