#include "ExportRun.h"

#include "Naming.h"
#include "WorkerSlot.h"

#include <array>
#include <deque>
#include <exception>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kQuickBytes = 10;
// Numbered names tried for one file before the export gives up on it.
constexpr int kMaxSuffix = 9999;
// Rows read in one hand-over, and how long such a read stays good to use.
constexpr int kReadAhead = 32;
constexpr qint64 kReadAheadFreshMs = 50;

// One open file of the export. On Unix plain system calls: a repeated export compares two files
// per row and a first export copies thousands of small ones, so every call counts.
class RawFile
{
public:
    RawFile() = default;
    RawFile(const RawFile &) = delete;
    RawFile &operator=(const RawFile &) = delete;
    ~RawFile() { close(); }

    // noFollow: a symbolic link at the path is not opened.
    bool openRead(const QString &path, bool noFollow = false)
    {
#ifdef Q_OS_UNIX
        const int flags = O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
        return setFd(::open(QFile::encodeName(path).constData(), flags));
#else
        m_file.setFileName(path);
        m_missing = false;
        if (noFollow && QFileInfo(path).isSymLink())
            return false;
        if (m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return true;
        m_missing = !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
        return false;
#endif
    }
    // Creates or empties the file for writing; never writes through a link at the path.
    bool create(const QString &path)
    {
#ifdef Q_OS_UNIX
        return setFd(::open(QFile::encodeName(path).constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
#else
        m_file.setFileName(path);
        if (QFileInfo(path).isSymLink()) {
            m_error = u"是链接"_qs;
            return false;
        }
        return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
#endif
    }
    // The length of a regular file; -1 for anything else.
    qint64 regularSize()
    {
#ifdef Q_OS_UNIX
        struct stat st = {};
        if (::fstat(m_fd, &st) != 0)
            return fail(-1);
        if (!S_ISREG(st.st_mode)) {
            m_error = u"不是文件"_qs;
            return -1;
        }
        return st.st_size;
#else
        return QFileInfo(m_file.fileName()).isFile() ? m_file.size() : -1;
#endif
    }
    bool readAt(char *data, qint64 n, qint64 pos)
    {
#ifdef Q_OS_UNIX
        const ssize_t got = ::pread(m_fd, data, size_t(n), pos);
        return got == n || (got < 0 && fail(false));
#else
        return m_file.seek(pos) && m_file.read(data, n) == n;
#endif
    }
    // Reads exactly n bytes from the current position.
    bool read(char *data, qint64 n)
    {
#ifdef Q_OS_UNIX
        while (n > 0) {
            const ssize_t got = ::read(m_fd, data, size_t(n));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return fail(false);
            if (got == 0) {
                m_error = u"文件变短"_qs; // shrank while being copied
                return false;
            }
            data += got;
            n -= got;
        }
        return true;
#else
        return m_file.read(data, n) == n;
#endif
    }
    bool write(const char *data, qint64 n)
    {
#ifdef Q_OS_UNIX
        while (n > 0) {
            const ssize_t put = ::write(m_fd, data, size_t(n));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return fail(false);
            data += put;
            n -= put;
        }
        return true;
#else
        return m_file.write(data, n) == n;
#endif
    }
    bool resize(qint64 n)
    {
#ifdef Q_OS_UNIX
        return ::ftruncate(m_fd, n) == 0 || fail(false);
#else
        return m_file.resize(n);
#endif
    }
    // False when closing reported a failure (data not written after all).
    bool close()
    {
#ifdef Q_OS_UNIX
        if (m_fd < 0)
            return true;
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0 || fail(false);
#else
        if (!m_file.isOpen())
            return true;
        m_file.close();
        return m_file.error() == QFileDevice::NoError;
#endif
    }
    // The last open failed because nothing, not even a dangling link, is at the path.
    bool missing() const
    {
        return m_missing;
    }
    QString errorString() const
    {
#ifdef Q_OS_UNIX
        return m_error;
#else
        return m_error.isEmpty() ? m_file.errorString() : m_error;
#endif
    }

private:
#ifdef Q_OS_UNIX
    bool setFd(int fd)
    {
        m_fd = fd;
        m_missing = fd < 0 && errno == ENOENT;
        return fd >= 0 || fail(false);
    }
    template <typename T> T fail(T value)
    {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return value;
    }
    int m_fd = -1;
#else
    QFile m_file;
#endif
    bool m_missing = false;
    QString m_error;
};

// What the quick comparison looks at: the length and the first and last 10 bytes.
struct QuickSig
{
    qint64 size = 0;
    std::array<char, kQuickBytes> head{};
    std::array<char, kQuickBytes> tail{};
    bool operator==(const QuickSig &) const = default;
};

struct Probe
{
    std::optional<QuickSig> sig; // nullopt: no regular file that can be read
    bool missing = false;        // nothing at all at the path
};

Probe probe(const QString &path, bool noFollow = false)
{
    RawFile f;
    if (!f.openRead(path, noFollow))
        return {std::nullopt, f.missing()};
    QuickSig sig;
    sig.size = f.regularSize();
    if (sig.size < 0)
        return {};
    const qint64 n = std::min(kQuickBytes, sig.size);
    if (!f.readAt(sig.head.data(), n, 0))
        return {};
    if (sig.size <= kQuickBytes)
        sig.tail = sig.head;
    else if (!f.readAt(sig.tail.data(), n, sig.size - n))
        return {};
    return {sig, false};
}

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
    QString find(const QString &source)
    {
        const qsizetype slash = source.lastIndexOf(u'/');
        const QString dir = source.left(slash + 1);
        auto it = m_listings.find(dir);
        if (it == m_listings.end()) {
            const QStringList names =
                QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
            it = m_listings.insert(dir, QSet<QString>(names.begin(), names.end()));
        }
        const QString stem = withExtension(source.mid(slash + 1), {});
        for (const auto ext : {u".SRT", u".srt"}) {
            const QString name = stem + QString::fromUtf16(ext);
            if (it->contains(name))
                return dir + name;
        }
        return {};
    }

private:
    QHash<QString, QSet<QString>> m_listings;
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

// The job's way to the UI thread: calls that only show something wait for the next hand-over,
// which the job makes before every stop check, row read and at its end.
class UiLink
{
public:
    explicit UiLink(TMyThread *thread) : m_thread(thread) {}

    void later(std::function<void()> fn) { m_pending.push_back(std::move(fn)); }
    void now(const std::function<void()> &fn)
    {
        m_thread->synchronize([&] {
            for (const auto &p : m_pending)
                p();
            m_pending.clear();
            if (fn)
                fn();
        });
    }
    void flush()
    {
        if (!m_pending.empty())
            now({});
    }

private:
    TMyThread *m_thread;
    std::vector<std::function<void()>> m_pending;
};

// Rows and settings as the job reaches them, read a few at a time while that stays fresh.
class RowFeed
{
public:
    RowFeed(UiLink &ui, ExportHost &host) : m_ui(ui), m_host(host) {}

    struct Row
    {
        std::optional<ExportRowInput> input;
        ExportSettings settings;
    };

    Row take(int i, int count)
    {
        if (m_rows.empty() || m_next != i || m_readAt.elapsed() > kReadAheadFreshMs) {
            m_rows.clear();
            const int last = std::min(count, i + kReadAhead);
            m_ui.now([&] {
                for (int k = i; k < last; ++k) {
                    m_rows.push_back(m_host.readRow(k));
                    if (!m_rows.back())
                        break;
                }
                m_settings = m_host.settings();
            });
            m_readAt.start();
            m_next = i;
        }
        Row row{std::move(m_rows.front()), m_settings};
        m_rows.pop_front();
        ++m_next;
        return row;
    }

private:
    UiLink &m_ui;
    ExportHost &m_host;
    std::deque<std::optional<ExportRowInput>> m_rows;
    ExportSettings m_settings;
    QElapsedTimer m_readAt;
    int m_next = -1;
};

} // namespace

bool SameFileQuick(const QString &a, const QString &b)
{
    const std::optional<QuickSig> sa = probe(a).sig;
    if (!sa)
        return false;
    const std::optional<QuickSig> sb = probe(b).sig;
    return sb && *sa == *sb;
}

CopyResult CopyWithProgress(const QString &src, const QString &dst,
                            const std::function<void(const QString &)> &status,
                            const std::function<bool()> &stopRequested)
{
    const QString srcName = QDir::toNativeSeparators(src);
    const QString dstName = QDir::toNativeSeparators(dst);
    RawFile in;
    qint64 length = -1;
    if (!in.openRead(src) || (length = in.regularSize()) < 0)
        return {CopyOutcome::Failed, u"无法打开源文件 %1: %2"_qs.arg(srcName, in.errorString())};
    RawFile out;
    if (!out.create(dst))
        return {CopyOutcome::Failed, u"无法创建目标文件 %1: %2"_qs.arg(dstName, out.errorString())};

    auto abandon = [&](CopyOutcome outcome, const QString &error) {
        in.close();
        out.close();
        QFile::remove(dst);
        return CopyResult{outcome, error};
    };
    if (!out.resize(length))
        return abandon(CopyOutcome::Failed,
                       u"无法为目标文件 %1 分配空间: %2"_qs.arg(dstName, out.errorString()));
    status(u"0"_qs);

    // Plain reads and writes: with 2,000,000-byte steps they beat in-kernel copies here.
    QByteArray buffer(qsizetype(std::min(kExportChunkBytes, length)), Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        if (stopRequested())
            return abandon(CopyOutcome::Stopped, {});
        const qint64 n = std::min(kExportChunkBytes, length - done);
        if (!in.read(buffer.data(), n))
            return abandon(CopyOutcome::Failed,
                           u"读取源文件 %1 失败: %2"_qs.arg(srcName, in.errorString()));
        if (!out.write(buffer.constData(), n))
            return abandon(CopyOutcome::Failed,
                           u"写入目标文件 %1 失败: %2"_qs.arg(dstName, out.errorString()));
        done += n;
        status(QString::number(done * 100 / length));
    }
    in.close();
    if (!out.close())
        return abandon(CopyOutcome::Failed,
                       u"写入目标文件 %1 失败: %2"_qs.arg(dstName, out.errorString()));
    status(u"100"_qs);
    return {CopyOutcome::Copied, {}};
}

QString ExportTargetPath(const QString &root, const QString &folder, const QString &fileName)
{
    const QString base = QDir::cleanPath(QDir::fromNativeSeparators(root.trimmed()));
    if (base.isEmpty() || !QDir::isAbsolutePath(base) || fileName.isEmpty())
        return {};
    const QString target = QDir::cleanPath(base + u'/' + folder + fileName);
    const QString prefix = base.endsWith(u'/') ? base : base + u'/';
    if (!target.startsWith(prefix) || target.size() <= prefix.size())
        return {};
    return target;
}

void ExportJob(TMyThread *thread, ExportHost &host)
{
    UiLink ui(thread);
    QString error;
    try {
        int count = 0;
        ui.now([&] { count = host.rowCount(); });
        RowFeed feed(ui, host);
        QSet<QString> madeDirs;
        CompanionFinder companions;
        // Before the first step of a copy the UI need not wait: a one-step copy then costs no
        // hand-over of its own. Before every later step it has seen all statuses so far.
        auto stopCheck = [&ui, thread] {
            return [&ui, thread, first = true]() mutable {
                if (!first)
                    ui.flush();
                first = false;
                return thread->stopRequested();
            };
        };

        for (int i = 0; i < count; ++i) {
            const RowFeed::Row row = feed.take(i, count);
            if (!row.input)
                break;
            ui.later([&host, i] { host.showSelectItem(i); });
            const ExportSettings &settings = row.settings;
            if (settings.outck1 || !settings.outck2)
                continue;
            const QString source = row.input->sourcePath;
            const QString sourceName = QDir::toNativeSeparators(source);
            auto setStatus = [&ui, &host, i](const QString &text) {
                ui.later([&host, i, text] { host.setStatus(i, text); });
            };

            QString why;
            const std::optional<iteminfo> info = FillItemInfo(
                row.input->name, row.input->kind, row.input->place, row.input->time, &why);
            if (!info) {
                error = u"无法为 %1 命名: %2"_qs.arg(
                    sourceName.isEmpty() ? row.input->name : sourceName, why);
                break;
            }
            const QString folder = BuildFolderPath(*info, settings.cityText, settings.morenCity);
            const QString target = ExportTargetPath(settings.outPath, folder, info->filename);
            if (target.isEmpty()) {
                error = u"导出路径\"%1\"无效, 无法导出 %2"_qs.arg(settings.outPath, sourceName);
                break;
            }
            const QString dir = target.left(target.lastIndexOf(u'/'));
            if (!madeDirs.contains(dir)) {
                if (!QDir().mkpath(dir)) {
                    error = u"无法创建文件夹 %1, 无法导出 %2"_qs.arg(QDir::toNativeSeparators(dir),
                                                                     sourceName);
                    break;
                }
                madeDirs.insert(dir);
            }
            // A row whose record is gone, or a relative path, names no file of ours.
            if (source.isEmpty() || !QDir::isAbsolutePath(source))
                continue;

            const QString companionSrc = companions.find(source);
            QString finalTarget = target;
            const Placement place = placeFile(source, target, companionSrc);
            if (place.kind == Placement::SourceUnreadable) {
                error = u"无法读取源文件 %1"_qs.arg(sourceName);
                break;
            }
            if (place.kind == Placement::NoFreeName) {
                error = u"找不到可用的目标文件名 %1"_qs.arg(QDir::toNativeSeparators(target));
                break;
            }
            if (place.kind == Placement::Present) {
                finalTarget = place.target;
                setStatus(u"100"_qs);
            } else if (place.kind == Placement::Free) {
                finalTarget = place.target;
                const CopyResult r = CopyWithProgress(source, finalTarget, setStatus, stopCheck());
                if (r.outcome == CopyOutcome::Stopped)
                    break;
                // A source that is gone is skipped, as one missing from the start.
                if (r.outcome == CopyOutcome::Failed && QFileInfo::exists(source)) {
                    error = r.error;
                    break;
                }
            }

            if (companionSrc.isEmpty())
                continue;
            const QString companionTarget = withExtension(finalTarget, u".SRT"_qs);
            if (SameFileQuick(companionSrc, companionTarget))
                continue;
            // A stop here ends only this copy: the next copy that needs a step ends the job.
            const CopyResult r =
                CopyWithProgress(companionSrc, companionTarget, setStatus, stopCheck());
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
