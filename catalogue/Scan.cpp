#include "catalogue/Scan.h"

#include "catalogue/Catalogue.h"
#include "common/Text.h"
#include "metadata/PhotoMeta.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Files per unit of work handed to a reader thread.
constexpr int kChunkSize = 32;
// Files between two progress calls.
constexpr int kProgressStep = 50;
constexpr int kMaxReaders = 8;
// A scan task hands its files over in batches of at most this many files, or of what was read
// in this long, whichever comes first: the list fills steadily, and adding one batch holds the
// UI thread for a few milliseconds only.
constexpr int kBatchFiles = 256;
constexpr qint64 kBatchMs = 25;
// Batches handed over and not yet added; the task waits beyond this.
constexpr int kBatchesAhead = 2;

QString fileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The file's folder ending in "/".
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash >= 0)
        return path.left(slash + 1);
    return QDir::currentPath() + u'/';
}

// The time filter's threshold (invalid: every file passes); false when the "指定时间" text is no
// date and time.
bool scanThreshold(const ScanFilter *filter, QDateTime *threshold)
{
    if (filter && filter->mode == ScanFilter::Today) {
        const QDateTime now = filter->now.isValid() ? filter->now : QDateTime::currentDateTime();
        *threshold = now.toLocalTime().date().startOfDay();
    } else if (filter && filter->mode == ScanFilter::Since) {
        *threshold = parseScanTime(filter->scanTime);
        return threshold->isValid();
    }
    return true;
}

ScanResult badTimeFormat()
{
    ScanResult result;
    result.status = ScanResult::BadTimeFormat;
    result.errorText = QString::fromUtf16(kBadTimeFormatText);
    return result;
}

// The one place where a scanned file becomes a record and a list row.
void addScannedFile(Catalogue &catalogue, const QString &path, const FileFacts &f,
                    const QString &rootBase, const QString &name, const QString &key)
{
    auto rec = std::make_shared<MediaItem>();
    rec->fileName = name;
    const QString folder = folderOf(path);
    // Only a whole leading path component is the root: /card2 is not below /card.
    if (!rootBase.isEmpty() && folder.startsWith(rootBase + u'/')) {
        rec->folder = folder.mid(rootBase.size());
        rec->folderRelative = true;
    } else {
        rec->folder = folder;
    }
    rec->kind = f.photo ? MediaKind::Photo : MediaKind::Video;
    rec->position = positionFromText(f.position);
    // The facts' time is a whole-second text of a valid time: read back, its fields format to
    // the same text, so the key stays.
    rec->shootingTime = QDateTime(QDate::fromString(f.timeText.left(10), u"yyyy/MM/dd"_s),
                                  QTime::fromString(f.timeText.mid(11), u"hh:mm:ss"_s), Qt::UTC);
    rec->sizeText = f.sizeText;
    rec->scanRoot = rootBase;
    Q_ASSERT(itemKey(*rec) == key);
    Q_UNUSED(key);
    catalogue.addItem(std::move(rec));
}

// Takes examined files in their order on the catalogue's thread and keeps the account.
class ScanAdder
{
public:
    ScanAdder(Catalogue &catalogue, const QString &scanRoot)
        : m_catalogue(catalogue), m_rootBase(trimControl(scanRoot))
    {
        while (m_rootBase.endsWith(u'/'))
            m_rootBase.chop(1);
    }

    // Room for as many records as the scan found, made at once: the catalogue's map would grow
    // again and again while the list fills, each time rehashing every record on this thread.
    // Not more: scanning a listed card again adds nothing and should not rehash either.
    void expect(int files)
    {
        MediaItemMap &items = m_catalogue.items();
        items.reserve(std::max(items.size(), size_t(files)));
        m_catalogue.list().reserve(files);
    }

    // False when the scan ends at this file: it could not be opened.
    bool add(const QString &path, const FileFacts &f)
    {
        if (f.openFailed) {
            result.status = ScanResult::OpenFailed;
            result.errorText = u"无法打开文件 \"%1\": %2"_s.arg(path, f.error);
            return false;
        }
        if (f.damaged)
            result.damaged.append({path, f.error});
        if (f.notRegular) {
            result.unlisted.add(path, UnlistedFiles::NotRegular);
        } else if (f.excluded) {
            ++result.filteredOut;
        } else {
            const QString name = fileNameOf(path);
            const QString key = itemKey(name, f.timeText);
            if (m_catalogue.isItemListed(key)) {
                ++result.skipped;
            } else {
                addScannedFile(m_catalogue, path, f, m_rootBase, name, key);
                ++result.added;
            }
        }
        return true;
    }

    ScanResult result;

private:
    Catalogue &m_catalogue;
    QString m_rootBase;
};

// Reads the facts of all paths on a few threads, chunk by chunk in list order, while the caller
// consumes finished chunks in order.
// Enough for the UI thread to win the processor when both want it; little enough that the card
// is still read at nearly full speed while the window is idle.
constexpr int kScanNiceness = 5;

class FactsReader
{
public:
    FactsReader(const QStringList &paths, const QDateTime &threshold,
                const std::atomic<bool> *cancel = nullptr)
        : m_paths(paths), m_threshold(threshold), m_cancel(cancel), m_facts(size_t(paths.size())),
          m_chunks(int((paths.size() + kChunkSize - 1) / kChunkSize)),
          m_ready(new std::atomic<bool>[size_t(m_chunks)]())
    {
        if (m_chunks <= 1)
            return; // one dropped file or a small folder: no threads
        const int n = std::clamp(QThread::idealThreadCount(), 2, kMaxReaders);
        for (int k = 0; k < std::min(n, m_chunks); ++k) {
            try {
                m_threads.emplace_back([this] { run(); });
            } catch (const std::system_error &) {
                break; // fewer readers; with none the caller reads inline
            }
        }
    }
    ~FactsReader()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
    }
    FactsReader(const FactsReader &) = delete;
    FactsReader &operator=(const FactsReader &) = delete;

    // The facts of file i; blocks until its chunk is read. Call with rising i.
    const FileFacts &facts(int i)
    {
        const size_t chunk = size_t(i / kChunkSize);
        if (m_threads.empty()) {
            if (!m_ready[chunk].load(std::memory_order_relaxed)) {
                readChunk(int(chunk));
                m_ready[chunk].store(true, std::memory_order_relaxed);
            }
        } else if (!m_ready[chunk].load(std::memory_order_acquire)) {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock,
                      [&] { return m_ready[chunk].load(std::memory_order_acquire) || stopped(); });
            // Stopped, and no reader will finish this chunk (one may still be writing it).
            if (!m_ready[chunk].load(std::memory_order_acquire))
                return m_none;
        }
        return m_facts[size_t(i)];
    }

private:
    void run()
    {
        for (;;) {
            const int chunk = m_next.fetch_add(1);
            if (chunk >= m_chunks || stopped()) {
                // The consumer may be waiting for a chunk that no reader takes now: it must wake
                // to see the stop. The lock orders this after its look at the flag.
                {
                    std::lock_guard lock(m_mutex);
                }
                m_cv.notify_all();
                return;
            }
            readChunk(chunk);
            {
                // Set under the mutex so the waiter cannot miss the wake-up.
                std::lock_guard lock(m_mutex);
                m_ready[size_t(chunk)].store(true, std::memory_order_release);
            }
            m_cv.notify_all();
        }
    }
    void readChunk(int chunk)
    {
        const int end = std::min(int(m_paths.size()), (chunk + 1) * kChunkSize);
        for (int i = chunk * kChunkSize; i < end && !stopped(); ++i)
            m_facts[size_t(i)] = examineFile(m_paths[i], m_threshold);
    }

    bool stopped() const
    {
        return m_stop || (m_cancel && m_cancel->load(std::memory_order_relaxed));
    }

    const QStringList &m_paths;
    const QDateTime m_threshold;
    const std::atomic<bool> *m_cancel;
    std::vector<FileFacts> m_facts; // each element written by one reader, read after its chunk
    const FileFacts m_none;         // what a stopped reading hands out instead
    const int m_chunks;
    // Chunk c's facts are complete; release/acquire hands them to the consumer.
    std::unique_ptr<std::atomic<bool>[]> m_ready;
    std::atomic<int> m_next{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::thread> m_threads;
};

// The batches of a scan task that are handed over and not yet added.
class BatchFlow
{
public:
    // Waits until one more batch may go; false when the task was cancelled meanwhile.
    bool reserve(const TaskContext &ctx)
    {
        std::unique_lock lock(m_mutex);
        while (m_inFlight >= kBatchesAhead) {
            if (ctx.isCancelled())
                return false;
            // Looked at again now and then: a cancelled task's batches are never taken.
            m_cv.wait_for(lock, std::chrono::milliseconds(20));
        }
        ++m_inFlight;
        return true;
    }
    void taken()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_inFlight;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_inFlight = 0;
};

struct ScanBatch
{
    QStringList paths;
    std::vector<FileFacts> facts;
};

} // namespace

QDateTime parseScanTime(const QString &text)
{
    const QString t = trimControl(text);
    for (const char *format : {"yyyy/M/d H:m:s", "yyyy/M/d H:m", "yyyy/M/d"}) {
        const QDateTime parsed = QDateTime::fromString(t, QLatin1String(format));
        if (parsed.isValid())
            return parsed;
    }
    return {};
}

ScanResult addMediaFiles(Catalogue &catalogue, const QStringList &paths, const QString &scanRoot,
                         const ScanFilter *filter, const ScanProgress &progress)
{
    QDateTime threshold;
    if (!scanThreshold(filter, &threshold)) {
        ScanResult result = badTimeFormat();
        result.found = int(paths.size());
        return result;
    }
    initPhotoMetaReader();
    FactsReader reader(paths, threshold);
    ScanAdder adder(catalogue, scanRoot);
    adder.result.found = int(paths.size());
    const int total = int(paths.size());
    int lastReported = 0;
    for (int i = 0; i < total; ++i) {
        if (!adder.add(paths[i], reader.facts(i)))
            break;
        const int done = i + 1;
        if (progress && (done - lastReported >= kProgressStep || done == total)) {
            progress(done, total);
            lastReported = done;
        }
    }
    return adder.result;
}

TaskHandle startScanTask(TaskRunner &runner, Catalogue &catalogue, ScanRequest request,
                         ScanHandlers handlers)
{
    // Both live on the runner's thread: only the posts below touch them.
    auto adder = std::make_shared<ScanAdder>(catalogue, request.scanRoot);
    auto tell = std::make_shared<ScanHandlers>(std::move(handlers));
    auto flow = std::make_shared<BatchFlow>();
    auto work = [request = std::move(request), adder, tell, flow](TaskContext &ctx) {
        QDateTime threshold;
        if (!scanThreshold(request.filter ? &*request.filter : nullptr, &threshold)) {
            // Told before any file is looked at.
            ctx.post([adder] { adder->result = badTimeFormat(); });
            return;
        }
        // The list must keep up while the card is read: the walk and the readers (whose threads
        // take this niceness with them) give way to the UI thread, which adds the rows. Measured
        // on 100,000 files, this took the window's longest pause from over 100 ms to under 25.
        lowerThisThreadsPriority(kScanNiceness);
        QStringList paths = request.paths;
        UnlistedFiles unlisted = request.unlisted;
        if (!request.folder.isEmpty())
            listFilesRecursive(request.folder, QString::fromUtf16(kScanExtFilter), paths, &unlisted,
                               &ctx.cancelFlag());
        if (ctx.isCancelled())
            return;
        const int total = int(paths.size());
        // What the walk could not take comes first in the message, as it came first.
        ctx.post([adder, unlisted, total] {
            adder->expect(total);
            adder->result.found = total;
            adder->result.unlisted = unlisted;
        });
        initPhotoMetaReader();
        FactsReader reader(paths, threshold, &ctx.cancelFlag());
        ScanBatch batch;
        QElapsedTimer since;
        since.start();
        for (int i = 0; i < total; ++i) {
            if (ctx.isCancelled())
                return;
            const FileFacts &f = reader.facts(i);
            if (ctx.isCancelled())
                return;
            const bool ends = f.openFailed;
            batch.paths.append(paths[i]);
            batch.facts.push_back(f);
            if (ends || i + 1 == total || batch.paths.size() >= kBatchFiles ||
                since.elapsed() >= kBatchMs) {
                if (!flow->reserve(ctx))
                    return;
                const int done = i + 1;
                ctx.post([adder, tell, flow, batch = std::move(batch), done, total] {
                    flow->taken();
                    for (qsizetype k = 0; k < batch.paths.size(); ++k)
                        if (!adder->add(batch.paths[k], batch.facts[size_t(k)]))
                            break;
                    if (tell->progress)
                        tell->progress(done, total);
                });
                batch = {};
                since.restart();
            }
            if (ends)
                break;
        }
    };
    return runner.start(std::move(work), [adder, tell] {
        if (tell->finished)
            tell->finished(adder->result);
    });
}
