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

#ifdef Q_OS_UNIX
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// The path as the user should see it: bytes that are no UTF-8 are shown as \xNN.
QString shownPath(const QByteArray &raw)
{
    QString out;
    const auto *p = reinterpret_cast<const uchar *>(raw.constData());
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n;) {
        const uchar c = p[i];
        int len = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
        if (len > n - i)
            len = 0;
        for (int k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                len = 0;
        // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8 either.
        if (len > 1 && ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] >= 0xA0) ||
                        (c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] >= 0x90)))
            len = 0;
        if (len == 0) {
            out += u"\\x"_s + QString::number(c, 16).toUpper().rightJustified(2, u'0');
            ++i;
        } else {
            out += QString::fromUtf8(raw.constData() + i, len);
            i += len;
        }
    }
    return out;
}

// The name as our paths carry it, when it survives the way back to the same bytes.
std::optional<QString> representableName(const QByteArray &raw)
{
    QString name = QString::fromUtf8(raw);
    if (name.toUtf8() != raw)
        return std::nullopt;
    return name;
}

#ifdef Q_OS_UNIX
// A depth-first walk over open folders, so that names which are no UTF-8 and paths beyond the
// system's limit can still be seen, counted and named, and each real folder is entered once.
class FolderWalk
{
public:
    FolderWalk(const QStringList &exts, QStringList &out, UnlistedFiles *unlisted)
        : m_exts(exts), m_out(out), m_unlisted(unlisted)
    {
    }

    void run(const QString &root)
    {
        const QByteArray rawRoot = QFile::encodeName(root);
        const int fd = ::open(rawRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return; // the caller checked that the root is a folder
        struct stat st = {};
        if (::fstat(fd, &st) == 0)
            m_seen.insert({st.st_dev, st.st_ino});
        walk(fd, rawRoot, root, true);
    }

private:
    enum class Kind
    {
        Folder,
        File,
        Special,
        Unreachable
    };

    // dir and rawDir end in "/"; dir is only meaningful while representable.
    void walk(int fd, const QByteArray &rawDir, const QString &dir, bool representable)
    {
        DIR *d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            unlisted(rawDir, UnlistedFiles::Folder);
            return;
        }
        while (const dirent *e = ::readdir(d)) {
            // Hidden entries, "." and ".." start with a dot.
            if (e->d_name[0] == '.')
                continue;
            const QByteArray rawName(e->d_name);
            const std::optional<QString> name = representableName(rawName);
            const bool nameOk = representable && name.has_value();
            const QByteArray rawPath = rawDir + rawName;
            struct stat st = {};
            const Kind kind = kindOf(::dirfd(d), e, st);
            if (kind == Kind::Folder) {
                // A loop, or a folder reached before through another link: passed over.
                if (!m_seen.insert({st.st_dev, st.st_ino}).second)
                    continue;
                const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (sub < 0) {
                    unlisted(rawPath + '/', UnlistedFiles::Folder);
                    continue;
                }
                walk(sub, rawPath + '/', nameOk ? dir + *name + u'/' : QString(), nameOk);
                continue;
            }
            // Whether the name matches, also for a name we cannot carry (its extension is
            // readable all the same).
            if (!matchesExts(name ? *name : QString::fromUtf8(rawName), m_exts))
                continue;
            if (kind == Kind::Special)
                unlisted(rawPath, UnlistedFiles::NotRegular);
            else if (kind == Kind::Unreachable)
                unlisted(rawPath, UnlistedFiles::Unreachable);
            else if (!nameOk)
                unlisted(rawPath, UnlistedFiles::BadName);
            else if (rawPath.size() >= PATH_MAX)
                unlisted(rawPath, UnlistedFiles::PathTooLong);
            else
                m_out.append(dir + *name);
        }
        ::closedir(d);
    }

    // The entry's kind after links; st is filled for folders.
    static Kind kindOf(int dirFd, const dirent *e, struct stat &st)
    {
        switch (e->d_type) {
        case DT_REG:
            return Kind::File;
        case DT_FIFO:
        case DT_CHR:
        case DT_BLK:
        case DT_SOCK:
            return Kind::Special;
        default:
            break; // a folder (its identity is needed), a link, or a file system that won't say
        }
        if (::fstatat(dirFd, e->d_name, &st, 0) != 0)
            return Kind::Unreachable;
        if (S_ISDIR(st.st_mode))
            return Kind::Folder;
        return S_ISREG(st.st_mode) ? Kind::File : Kind::Special;
    }

    void unlisted(const QByteArray &rawPath, UnlistedFiles::Reason reason)
    {
        if (m_unlisted)
            m_unlisted->add(shownPath(rawPath), reason);
    }

    const QStringList &m_exts;
    QStringList &m_out;
    UnlistedFiles *m_unlisted;
    std::set<std::pair<dev_t, ino_t>> m_seen;
};
#else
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
#endif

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
    bool notRegular = false; // a FIFO, a device or a socket: never opened
    bool excluded = false;   // created before the time filter's threshold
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
    if (!fi.isFile()) {
        f.notRegular = true;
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
        // The record's clock, like a photo's Exif time, survives a copy that loses the file
        // times; it has no zone, so its fields are formatted as they are.
        const FlightRecordHead head = readFlightRecordHead(path);
        f.timeText = shootingTimeText(head.recorded.isValid() ? head.recorded : lastWrite);
        f.position = head.position;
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

QStringList droppedMediaFiles(const QList<QUrl> &urls, UnlistedFiles *unlisted)
{
    const QStringList exts = splitFilter(QString::fromUtf16(kScanExtFilter));
    QStringList kept;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // A folder is never a media file, whatever its name ends with.
        if (QFileInfo(path).isDir())
            continue;
        if (!matchesExts(path, exts))
            continue;
        // The URL carries the name's bytes; one that is no UTF-8 has no path of ours.
        const QByteArray raw =
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (!representableName(raw)) {
            if (unlisted)
                unlisted->add(shownPath(raw), UnlistedFiles::BadName);
            continue;
        }
        kept.push_back(path);
    }
    return kept;
}

void listFilesRecursive(const QString &folder, const QString &filter, QStringList &out,
                        UnlistedFiles *unlisted)
{
    QString dir = folder;
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    if (!dir.endsWith(u'/'))
        dir += u'/';
#ifdef Q_OS_UNIX
    FolderWalk(splitFilter(filter), out, unlisted).run(dir);
#else
    Q_UNUSED(unlisted);
    listInto(dir, splitFilter(filter), out);
#endif
}

void UnlistedFiles::add(const QString &path, Reason reason)
{
    if (reason == Folder)
        ++folders;
    else
        ++files;
    if (first.size() < kNamed)
        first.append({path, reason});
}

QString unlistedFilesText(const UnlistedFiles &unlisted)
{
    if (unlisted.isEmpty())
        return {};
    QString head;
    if (unlisted.files > 0)
        head = u"有%1个文件未能列出"_s.arg(unlisted.files);
    if (unlisted.folders > 0)
        head +=
            (head.isEmpty() ? u"有"_s : u",另有"_s) + u"%1个文件夹无法打开"_s.arg(unlisted.folders);
    const int total = unlisted.files + unlisted.folders;
    head += total > unlisted.first.size() ? u",前%1个是:"_s.arg(unlisted.first.size()) : u":"_s;
    QStringList lines{head};
    for (const UnlistedFiles::Entry &e : unlisted.first) {
        QString shown = e.path;
        // A path beyond the limit would fill the screen: its start and its end tell where it is.
        constexpr qsizetype kShownMax = 120;
        if (shown.size() > kShownMax)
            shown = shown.left(60) + u"..."_s + shown.right(kShownMax - 63);
        const char16_t *why = u"";
        switch (e.reason) {
        case UnlistedFiles::BadName:
            why = u"文件名不是UTF-8编码";
            break;
        case UnlistedFiles::PathTooLong:
            why = u"路径太长";
            break;
        case UnlistedFiles::NotRegular:
            why = u"不是普通文件";
            break;
        case UnlistedFiles::Unreachable:
            why = u"无法访问";
            break;
        case UnlistedFiles::Folder:
            why = u"文件夹无法打开";
            break;
        }
        lines << shown + u" ("_s + QString::fromUtf16(why) + u')';
    }
    return lines.join(u'\n');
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
        if (f.notRegular) {
            result.unlisted.add(path, UnlistedFiles::NotRegular);
        } else if (f.excluded) {
            ++result.filteredOut;
        } else {
            const QString name = fileNameOf(path);
            const QString key = itemKey(name, f.timeText);
            if (catalogue.isItemListed(key)) {
                ++result.skipped;
            } else {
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
                // The facts' time is a whole-second text of a valid time: read back, its fields
                // format to the same text, so the key stays.
                rec->shootingTime =
                    QDateTime(QDate::fromString(f.timeText.left(10), u"yyyy/MM/dd"_s),
                              QTime::fromString(f.timeText.mid(11), u"hh:mm:ss"_s), Qt::UTC);
                rec->sizeText = f.sizeText;
                rec->scanRoot = rootBase;
                catalogue.addItem(std::move(rec));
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
