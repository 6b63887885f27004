#include "catalogue/Scan.h"

#include "catalogue/Catalogue.h"
#include "common/Text.h"
#include "metadata/FlightRecord.h"
#include "metadata/PhotoMeta.h"
#include "metadata/Position.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Files per unit of work handed to a reader thread.
constexpr int kChunkSize = 32;
// Files between two progress calls.
constexpr int kProgressStep = 50;
constexpr int kMaxReaders = 8;

QStringList splitFilter(const QString &filter)
{
    return filter.split(u'|', Qt::SkipEmptyParts);
}

bool matchesExts(const QString &name, const QStringList &exts)
{
    const QString ext = lowerExt(name);
    return !ext.isEmpty() && exts.contains(ext);
}

void listInto(const QString &dir, const QStringList &exts, QStringList &out)
{
    // No QDir::Hidden and no QDir::System: hidden entries are not searched.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo fi = it.nextFileInfo();
        const QString name = fi.fileName();
        if (fi.isDir()) {
            if (!fi.isSymLink())
                listInto(dir + name + u'/', exts, out);
        } else if (matchesExts(name, exts)) {
            out.append(dir + name);
        }
    }
}

QDateTime creationTimeOf(const QFileInfo &fi)
{
    if (!fi.exists())
        return {};
    // Epoch 0 is what some file systems report for "not recorded".
    const auto usable = [](const QDateTime &t) { return t.isValid() && t.toMSecsSinceEpoch() > 0; };
    QDateTime t = fi.birthTime();
    if (!usable(t))
        t = fi.metadataChangeTime();
    if (!usable(t))
        t = fi.lastModified();
    return t.toLocalTime();
}

QString shootingTimeText(const QDateTime &t)
{
    return t.toString(QString::fromUtf16(kShootingTimeFormat));
}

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

// What a reader thread learns about one file.
struct FileFacts
{
    bool openFailed = false;
    bool excluded = false; // created before the time filter's threshold
    bool damaged = false;
    QString error;
    bool photo = false;
    QString sizeText;
    QString timeText;
    QString position;
};

FileFacts examineFile(const QString &path, const QDateTime &threshold)
{
    FileFacts f;
    const QFileInfo fi(path);
    if (!fi.exists() || fi.isDir()) {
        f.openFailed = true;
        f.error = fi.exists() ? u"is a folder"_s : u"file not found"_s;
        return f;
    }
    if (threshold.isValid() && creationTimeOf(fi) < threshold) {
        f.excluded = true;
        return f;
    }
    f.sizeText = fileSizeTextForBytes(fi.size());
    f.photo = lowerExt(path) == u".jpg"_s;
    const QDateTime lastWrite = fi.lastModified().toLocalTime();
    if (f.photo) {
        const PhotoMeta meta = readPhotoMeta(path);
        if (meta.outcome == PhotoMeta::OpenFailed) {
            f.openFailed = true;
            f.error = meta.error;
            return f;
        }
        f.damaged = meta.outcome == PhotoMeta::Damaged;
        f.error = meta.error;
        // The Exif time has no zone: format its fields as they are, without a local-time round
        // trip.
        f.timeText =
            meta.hasDigitized()
                ? shootingTimeText(QDateTime(meta.digitizedDate, meta.digitizedTime, Qt::UTC))
                : shootingTimeText(lastWrite);
        f.position = positionText(meta.longitude, meta.latitude);
    } else {
        f.timeText = shootingTimeText(lastWrite);
        f.position = readSrtPosition(sidecarPath(path));
    }
    return f;
}

// Reads the facts of all paths on a few threads, chunk by chunk in list order, while the caller
// consumes finished chunks in order.
class FactsReader
{
public:
    FactsReader(const QStringList &paths, const QDateTime &threshold)
        : m_paths(paths), m_threshold(threshold), m_facts(size_t(paths.size())),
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
            m_cv.wait(lock, [&] { return m_ready[chunk].load(std::memory_order_acquire); });
        }
        return m_facts[size_t(i)];
    }

private:
    void run()
    {
        for (;;) {
            const int chunk = m_next.fetch_add(1);
            if (chunk >= m_chunks || m_stop)
                return;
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
        for (int i = chunk * kChunkSize; i < end && !m_stop; ++i)
            m_facts[size_t(i)] = examineFile(m_paths[i], m_threshold);
    }

    const QStringList &m_paths;
    const QDateTime m_threshold;
    std::vector<FileFacts> m_facts; // each element written by one reader, read after its chunk
    const int m_chunks;
    // Chunk c's facts are complete; release/acquire hands them to the consumer.
    std::unique_ptr<std::atomic<bool>[]> m_ready;
    std::atomic<int> m_next{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::thread> m_threads;
};

} // namespace

bool matchesExtFilter(const QString &name, const QString &filter)
{
    return matchesExts(name, splitFilter(filter));
}

QStringList droppedMediaFiles(const QList<QUrl> &urls)
{
    QStringList kept;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // A folder is never a media file, whatever its name ends with.
        if (QFileInfo(path).isDir())
            continue;
        if (matchesExtFilter(path, QString::fromUtf16(kScanExtFilter)))
            kept.push_back(path);
    }
    return kept;
}

void listFilesRecursive(const QString &folder, const QString &filter, QStringList &out)
{
    QString dir = folder;
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    if (!dir.endsWith(u'/'))
        dir += u'/';
    listInto(dir, splitFilter(filter), out);
}

QString fileSizeTextForBytes(qint64 bytes)
{
    const quint64 b = bytes > 0 ? quint64(bytes) : 0;
    constexpr quint64 kMiB = 1048576;
    // Hundredths of a megabyte, rounded half up, in integers so no size rounds the wrong way.
    const quint64 hundredths = (b / kMiB) * 100 + ((b % kMiB) * 100 + kMiB / 2) / kMiB;
    QString whole = QString::number(hundredths / 100);
    for (qsizetype pos = whole.size() - 3; pos > 0; pos -= 3)
        whole.insert(pos, u',');
    QString text = whole + u'.' + u"%1"_s.arg(hundredths % 100, 2, 10, QChar(u'0'));
    if (text.size() > 2 && text.at(0) == u'0')
        text.remove(0, 1);
    return text;
}

QString fileSizeText(const QString &path)
{
    const QFileInfo fi(path);
    return fileSizeTextForBytes(fi.exists() ? fi.size() : 0);
}

QDateTime fileCreationTime(const QString &path)
{
    return creationTimeOf(QFileInfo(path));
}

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
    ScanResult result;
    result.found = int(paths.size());

    QDateTime threshold;
    if (filter && filter->mode == ScanFilter::Today) {
        const QDateTime now = filter->now.isValid() ? filter->now : QDateTime::currentDateTime();
        threshold = now.toLocalTime().date().startOfDay();
    } else if (filter && filter->mode == ScanFilter::Since) {
        threshold = parseScanTime(filter->scanTime);
        if (!threshold.isValid()) {
            result.status = ScanResult::BadTimeFormat;
            result.errorText = QString::fromUtf16(kBadTimeFormatText);
            return result;
        }
    }

    const QString root = trimControl(scanRoot);
    QString rootBase = root;
    while (rootBase.endsWith(u'/'))
        rootBase.chop(1);

    initPhotoMetaReader();
    FactsReader reader(paths, threshold);
    const int total = int(paths.size());
    int lastReported = 0;
    for (int i = 0; i < total; ++i) {
        const QString &path = paths[i];
        const FileFacts &f = reader.facts(i);
        if (f.openFailed) {
            result.status = ScanResult::OpenFailed;
            result.errorText = u"无法打开文件 \"%1\": %2"_s.arg(path, f.error);
            return result;
        }
        if (f.damaged)
            result.damaged.append({path, f.error});
        if (f.excluded) {
            ++result.filteredOut;
        } else {
            const QString name = fileNameOf(path);
            const QString key = itemKey(name, f.timeText);
            if (catalogue.isItemListed(key)) {
                ++result.skipped;
            } else {
                auto rec = std::make_unique<MediaItem>();
                rec->fileName = name;
                const QString folder = folderOf(path);
                // Only a whole leading path component is the root: /card2 is not below /card.
                if (!rootBase.isEmpty() && folder.startsWith(rootBase + u'/')) {
                    rec->folder = folder.mid(rootBase.size());
                    rec->folderRelative = true;
                } else {
                    rec->folder = folder;
                }
                rec->kind = QString::fromUtf16(f.photo ? kKindPhoto : kKindVideo);
                rec->position = f.position;
                rec->shootingTime = f.timeText;
                rec->scanRoot = rootBase;
                catalogue.list().addRow(name,
                                        {rec->kind, f.sizeText, QString::fromUtf16(kPlacePending),
                                         f.timeText, QString()},
                                        f.photo ? kIconPhoto : kIconVideo);
                catalogue.insertItem(key, std::move(rec));
                ++result.added;
            }
        }
        const int done = i + 1;
        if (progress && (done - lastReported >= kProgressStep || done == total)) {
            progress(done, total);
            lastReported = done;
        }
    }
    return result;
}
