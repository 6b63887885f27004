#include "export/FileCopy.h"
#include "export/FileCopy_p.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <QByteArray>
#include <QDateTime>
#include <QDir>

#ifdef Q_OS_UNIX
#include <dirent.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/sendfile.h>
#include <sys/vfs.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace exportfs {

namespace {

// A file up to this long is compared from one read of the whole file.
constexpr qint64 kSmallProbeBytes = 4096;
// In-kernel copies start each piece on this boundary: unaligned pieces cost ~20% here.
constexpr qint64 kCopyAlign = 64 * 1024;
// Temporary names tried beside one target (another export may be writing the first ones).
constexpr int kTempAttempts = 100;
#ifdef Q_OS_LINUX
// statfs f_type of FUSE file systems.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
#endif
// Chunks from this size on are sent to the disk as soon as they are copied.
constexpr qint64 kWritebackMinBytes = 1 << 20;
// Bytes compared per step when two whole files are compared.
constexpr qint64 kCompareBlock = 1 << 20;

const QString kIsLink = u"是符号链接"_s;
const QString kIsFolder = u"是文件夹"_s;
const QString kNotAFile = u"不是普通文件"_s;

#ifdef Q_OS_UNIX
QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString kindOf(mode_t mode)
{
    return S_ISLNK(mode) ? kIsLink : S_ISDIR(mode) ? kIsFolder : kNotAFile;
}

timespec timeOf(qint64 ns)
{
    qint64 sec = ns / 1'000'000'000;
    qint64 rest = ns % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --sec;
    }
    timespec t{};
    t.tv_sec = time_t(sec);
    t.tv_nsec = long(rest);
    return t;
}

// Sets a file's modification time by its name, never through a link.
bool setModifiedAt(const QString &path, qint64 mtimeNs)
{
    const timespec times[2] = {{0, UTIME_OMIT}, timeOf(mtimeNs)};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
           0;
}
#else
bool setModifiedAt(const QString &path, qint64 mtimeNs)
{
    QFile f(path);
    return !QFileInfo(path).isSymLink() && f.open(QIODevice::ReadWrite) &&
           f.setFileTime(QDateTime::fromMSecsSinceEpoch(mtimeNs / 1'000'000),
                         QFileDevice::FileModificationTime);
}
#endif

// Moves bytes between the current positions of two files: in the kernel where it can (no trip
// through our memory), else by reading and writing.
class Mover
{
public:
    // n bytes from in to out; pos is where both stand. On failure *error names the file(s).
    bool move(RawFile &in, const QString &src, RawFile &out, const QString &dst, qint64 pos,
              qint64 n, QString *error)
    {
        while (n > 0) {
#ifdef Q_OS_LINUX
            if (m_method != ReadWrite) {
                const qint64 piece =
                    pos % kCopyAlign ? std::min(n, kCopyAlign - pos % kCopyAlign) : n;
                const ssize_t put =
                    m_method == CopyRange
                        ? ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, size_t(piece), 0)
                        : ::sendfile(out.fd(), in.fd(), nullptr, size_t(piece));
                if (put > 0) {
                    pos += put;
                    n -= put;
                    continue;
                }
                const int err = put < 0 ? errno : 0;
                if (err == EINTR)
                    continue;
                // Not offered for this pair of files: the next way. 0 (an early end, or a file
                // system that reports no data this way) is left to read() to judge.
                if (err == 0 || err == EXDEV || err == EINVAL || err == ENOSYS ||
                    err == EOPNOTSUPP || (m_method == CopyRange && err == EBADF)) {
                    m_method = m_method == CopyRange && err != 0 ? SendFile : ReadWrite;
                    continue;
                }
                if (err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS) {
                    out.failed(err);
                    *error = u"写入目标文件 %1 失败: %2"_s.arg(native(dst), out.errorString());
                } else {
                    in.failed(err);
                    *error =
                        u"复制 %1 到 %2 失败: %3"_s.arg(native(src), native(dst), in.errorString());
                }
                return false;
            }
#endif
            if (m_buffer.isEmpty())
                m_buffer.resize(qsizetype(kExportChunkBytes));
            const qint64 piece = std::min(n, qint64(m_buffer.size()));
            if (!in.read(m_buffer.data(), piece)) {
                *error = u"读取源文件 %1 失败: %2"_s.arg(native(src), in.errorString());
                return false;
            }
            if (!out.write(m_buffer.constData(), piece)) {
                *error = u"写入目标文件 %1 失败: %2"_s.arg(native(dst), out.errorString());
                return false;
            }
            pos += piece;
            n -= piece;
        }
        return true;
    }

private:
    enum Method
    {
        CopyRange,
        SendFile,
        ReadWrite
    };
#ifdef Q_OS_LINUX
    Method m_method = CopyRange;
#else
    Method m_method = ReadWrite;
#endif
    QByteArray m_buffer;
};

// copyWithProgress: each status at once, the stop asked before each chunk; the last chunk's
// percentage once the copy has its name.
class PlainProgress : public CopyProgress
{
public:
    PlainProgress(const std::function<void(const QString &)> &status,
                  const std::function<bool()> &stopRequested)
        : m_status(status), m_stop(stopRequested)
    {
    }
    void started() override { m_status(u"0"_s); }
    bool stopBefore(bool) override { return m_stop(); }
    void chunkDone(int percent) override
    {
        if (percent < 100)
            m_status(QString::number(percent));
    }

private:
    const std::function<void(const QString &)> &m_status;
    const std::function<bool()> &m_stop;
};

// The copy from two open files into out, which is written under outPath and shown as dst.
// Stopped and Failed close both and delete outPath.
CopyResult copyOpen(RawFile &in, const FileStat &st, const QString &src, RawFile &out,
                    const QString &outPath, const QString &dst, CopyProgress &progress)
{
    auto abandon = [&](CopyOutcome outcome, const QString &error) {
        in.close();
        out.close();
        QFile::remove(outPath);
        return CopyResult{outcome, error};
    };
    const qint64 length = st.size;
    if (length > 0 && !out.resize(length))
        return abandon(CopyOutcome::Failed,
                       u"无法为目标文件 %1 分配空间: %2"_s.arg(native(dst), out.errorString()));
    progress.started();
    if (length > kExportChunkBytes)
        in.adviseSequential();

    Mover mover;
    qint64 done = 0;
    for (bool first = true; done < length; first = false) {
        if (progress.stopBefore(first))
            return abandon(CopyOutcome::Stopped, {});
        const qint64 n = std::min(kExportChunkBytes, length - done);
        QString error;
        const bool moved = mover.move(in, src, out, dst, done, n, &error);
        if (progress.stopAfter())
            return abandon(CopyOutcome::Stopped, {});
        if (!moved)
            return abandon(CopyOutcome::Failed, error);
        // The disk writes this chunk while the next one is copied: the flush at the end
        // then waits for little more than the last chunk. Small files are left to the
        // batch's one flush, which writes them together.
        if (n >= kWritebackMinBytes)
            out.startWriteback(done, n);
        done += n;
        progress.chunkDone(int(done * 100 / length));
    }
    in.close();
    // The copy keeps the source's time, as the platform's copy does. Without it the copy is
    // still right: the next export then compares it whole once more.
    out.setModified(st.mtimeNs);
    return {CopyOutcome::Copied, {}};
}

} // namespace

// ---- RawFile

bool RawFile::openRead(const QString &path, bool noFollow)
{
#ifdef Q_OS_UNIX
    const QByteArray p = QFile::encodeName(path);
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
    return setFd(::open(p.constData(), flags), p, noFollow);
#else
    m_file.setFileName(path);
    m_missing = false;
    m_error.clear();
    if (noFollow && QFileInfo(path).isSymLink()) {
        m_error = kIsLink;
        return false;
    }
    if (m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return true;
    m_missing = !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
    return false;
#endif
}

bool RawFile::create(const QString &path, bool exclusive)
{
#ifdef Q_OS_UNIX
    const QByteArray p = QFile::encodeName(path);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    const bool ok = setFd(::open(p.constData(), flags, 0666), p, true);
    m_taken = !ok && exclusive && m_errno == EEXIST;
    return ok;
#else
    m_file.setFileName(path);
    const QFileInfo fi(path);
    m_missing = !fi.dir().exists();
    m_taken = exclusive && (fi.exists() || fi.isSymLink());
    if (m_taken || m_missing)
        return false;
    if (fi.isSymLink()) {
        m_error = kIsLink;
        return false;
    }
    return m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered |
                       (exclusive ? QIODevice::NewOnly : QIODevice::Truncate));
#endif
}

#ifdef Q_OS_UNIX
bool RawFile::setFd(int fd, const QByteArray &path, bool noFollow)
{
    m_fd = fd;
    if (fd >= 0) {
        m_missing = false;
        return true;
    }
    const int err = errno;
    // A folder on the way that is missing or a file: nothing can be at the path.
    m_missing = err == ENOENT || err == ENOTDIR;
    fail(false);
    struct stat st = {};
    if (err == ELOOP && noFollow && ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        m_error = kIsLink;
    return false;
}
#endif

bool RawFile::statRegular(FileStat *out)
{
#ifdef Q_OS_UNIX
    struct stat st = {};
    if (::fstat(m_fd, &st) != 0)
        return fail(false);
    if (!S_ISREG(st.st_mode)) {
        m_error = kindOf(st.st_mode);
        return false;
    }
    out->size = st.st_size;
    out->mtimeNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
#else
    const QFileInfo fi(m_file.fileName());
    if (!fi.isFile()) {
        m_error = fi.isDir() ? kIsFolder : kNotAFile;
        return false;
    }
    out->size = m_file.size();
    out->mtimeNs = fi.lastModified().toMSecsSinceEpoch() * 1'000'000;
    return true;
#endif
}

bool RawFile::read(char *data, qint64 n)
{
#ifdef Q_OS_UNIX
    while (n > 0) {
        const ssize_t got = ::read(m_fd, data, size_t(n));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(false);
        if (got == 0) {
            m_error = u"文件变短"_s; // shrank while being copied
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

bool RawFile::write(const char *data, qint64 n)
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

bool RawFile::setModified(qint64 mtimeNs)
{
#ifdef Q_OS_UNIX
    const timespec times[2] = {{0, UTIME_OMIT}, timeOf(mtimeNs)};
    return ::futimens(m_fd, times) == 0 || fail(false);
#else
    return m_file.setFileTime(QDateTime::fromMSecsSinceEpoch(mtimeNs / 1'000'000),
                              QFileDevice::FileModificationTime);
#endif
}

bool RawFile::flushToDisk()
{
#ifdef Q_OS_UNIX
    return ::fsync(m_fd) == 0 || fail(false);
#else
    return m_file.flush();
#endif
}

bool RawFile::close()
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

bool RawFile::isOpen() const
{
#ifdef Q_OS_UNIX
    return m_fd >= 0;
#else
    return m_file.isOpen();
#endif
}

// ---- Comparing

Probe probe(const QString &path, bool noFollow)
{
    RawFile f;
    if (!f.openRead(path, noFollow))
        return {std::nullopt, f.missing(), f.missing() ? QString() : f.errorString()};
    FileStat st;
    if (!f.statRegular(&st))
        return {std::nullopt, false, f.errorString()};
    QuickSig sig;
    sig.size = st.size;
    sig.mtimeNs = st.mtimeNs;
    const qint64 n = std::min(kQuickBytes, sig.size);
    if (sig.size <= kSmallProbeBytes) {
        // Head and tail from one read.
        std::array<char, kSmallProbeBytes> all;
        if (!f.readAt(all.data(), sig.size, 0))
            return {std::nullopt, false, f.errorString()};
        std::copy_n(all.data(), n, sig.head.data());
        std::copy_n(all.data() + sig.size - n, n, sig.tail.data());
        return {sig, false, {}};
    }
    if (!f.readAt(sig.head.data(), n, 0) || !f.readAt(sig.tail.data(), n, sig.size - n))
        return {std::nullopt, false, f.errorString()};
    return {sig, false, {}};
}

Verdict compareWhole(const QString &a, const QString &b, const StopFn &stop)
{
    RawFile fa, fb;
    FileStat sa, sb;
    if (!fa.openRead(a, true) || !fb.openRead(b, true) || !fa.statRegular(&sa) ||
        !fb.statRegular(&sb) || sa.size != sb.size)
        return Verdict::Different;
    fa.adviseSequential();
    fb.adviseSequential();
    std::vector<char> ba(size_t(std::min(kCompareBlock, sa.size))), bb(ba.size());
    for (qint64 pos = 0; pos < sa.size;) {
        if (stop && stop())
            return Verdict::Stopped;
        const qint64 n = std::min(kCompareBlock, sa.size - pos);
        if (!fa.readAt(ba.data(), n, pos) || !fb.readAt(bb.data(), n, pos) ||
            std::memcmp(ba.data(), bb.data(), size_t(n)) != 0)
            return Verdict::Different;
        pos += n;
    }
    return Verdict::Same;
}

Verdict judge(const QString &src, const QuickSig &s, const QString &dst, const QuickSig &d,
              const StopFn *stop)
{
    if (!s.sameEnds(d))
        return Verdict::Different;
    if (s.sameTime(d))
        return Verdict::Same;
    if (!stop)
        return Verdict::Different;
    const Verdict v = compareWhole(src, dst, *stop);
    if (v == Verdict::Same)
        setModifiedAt(dst, s.mtimeNs);
    return v;
}

Verdict judgePaths(const QString &src, const QString &dst, const StopFn *stop)
{
    const std::optional<QuickSig> s = probe(src, true).sig;
    if (!s)
        return Verdict::Different;
    const std::optional<QuickSig> d = probe(dst, true).sig;
    if (!d)
        return Verdict::Different;
    return judge(src, *s, dst, *d, stop);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool openSource(const QString &src, SourceFile &s)
{
    if (s.file.openRead(src, true) && s.file.statRegular(&s.stat))
        return true;
    s.missing = s.file.missing();
    s.error = u"无法打开源文件 %1: %2"_s.arg(native(src), s.file.errorString());
    return false;
}

// ---- Temporary names

QString tempPathFor(const QString &dst, int k)
{
    const qsizetype slash = dst.lastIndexOf(u'/');
    QString t = dst.left(slash + 1) + u'.' + dst.mid(slash + 1);
    if (k > 0)
        t += u'.' + QString::number(k);
    return t + u".part"_s;
}

namespace {

// ".V-" or ".I-", 14 digits, anything, ".part".
template <typename Char> bool isTempPattern(const Char *name, qsizetype len)
{
    constexpr qsizetype kHead = 3 + 14;
    constexpr qsizetype kTail = 5;
    if (len < kHead + kTail || name[0] != '.' || (name[1] != 'V' && name[1] != 'I') ||
        name[2] != '-')
        return false;
    for (qsizetype i = 3; i < kHead; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    const char *tail = ".part";
    for (qsizetype i = 0; i < kTail; ++i)
        if (name[len - kTail + i] != Char(tail[i]))
            return false;
    return true;
}

} // namespace

bool isTempName(QStringView name)
{
    return isTempPattern(name.utf16(), name.size());
}

void removeStaleTemps(const QString &dir)
{
#ifdef Q_OS_UNIX
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return;
    const int dfd = ::dirfd(d);
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] != '.' || !isTempPattern(e->d_name, qsizetype(std::strlen(e->d_name))))
            continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st = {};
            regular =
                ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
#else
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString path = dir + u'/' + name;
        if (isTempName(name) && !QFileInfo(path).isSymLink())
            QFile::remove(path);
    }
#endif
}

// ---- Copying

CopyResult copyToTemp(SourceFile &s, const QString &src, const QString &dst, CopyProgress &progress,
                      TempCopy *out)
{
    auto file = std::make_unique<RawFile>();
    QString temp;
    bool madeDir = false;
    for (int k = 0;;) {
        temp = tempPathFor(dst, k);
        if (file->create(temp, true))
            break;
        // The folder is made for every copy that finds it missing: one removed during the
        // export is made again.
        if (file->missing() && !madeDir) {
            madeDir = true;
            const QString dir = dst.left(dst.lastIndexOf(u'/'));
            if (!QDir().mkpath(dir))
                return {CopyOutcome::Failed,
                        u"无法创建文件夹 %1, 无法导出 %2"_s.arg(native(dir), native(src))};
            continue;
        }
        // Another export writing the same file right now.
        if (file->taken() && ++k < kTempAttempts)
            continue;
        return {CopyOutcome::Failed,
                u"无法创建目标文件 %1: %2"_s.arg(native(dst), file->errorString())};
    }
    const CopyResult r = copyOpen(s.file, s.stat, src, *file, temp, dst, progress);
    if (r.outcome == CopyOutcome::Copied) {
        out->file = std::move(file);
        out->path = temp;
        out->bytes = s.stat.size;
    }
    return r;
}

void flushToDisk(const std::vector<RawFile *> &files, std::vector<QString> *errors)
{
    errors->assign(files.size(), QString());
#ifdef Q_OS_LINUX
    // One flush of the file system writes them all with one journal commit. Each file's own
    // flush after it would still commit once per file on some file systems (ext4 with fast
    // commits: milliseconds each on a busy disk), so a file on that file system is done when
    // the flush of the whole reported no failure since the first file was opened (as it does
    // since Linux 5.8); on a failure each file's own flush tells which one it was.
    // A file system in user space may take that flush without passing it on to its disk.
    struct statfs fs = {};
    if (files.size() > 1 && ::fstatfs(files.front()->fd(), &fs) == 0 && fs.f_type != kFuseMagic) {
        struct stat first = {};
        const bool synced =
            ::fstat(files.front()->fd(), &first) == 0 && ::syncfs(files.front()->fd()) == 0;
        for (size_t k = 0; k < files.size(); ++k) {
            struct stat st = {};
            if (synced && ::fstat(files[k]->fd(), &st) == 0 && st.st_dev == first.st_dev)
                continue;
            if (!files[k]->flushToDisk())
                (*errors)[k] = files[k]->errorString();
        }
        return;
    }
#endif
    for (size_t k = 0; k < files.size(); ++k)
        if (!files[k]->flushToDisk())
            (*errors)[k] = files[k]->errorString();
}

Landing landNoReplace(const QString &temp, const QString &dst, QString *reason)
{
#ifdef Q_OS_UNIX
    const QByteArray t = QFile::encodeName(temp);
    const QByteArray d = QFile::encodeName(dst);
    int err = 0;
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, t.constData(), AT_FDCWD, d.constData(), RENAME_NOREPLACE) == 0)
        return Landing::Done;
    err = errno;
    if (err == EEXIST)
        return Landing::Taken;
    const bool noFlag = err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
#else
    const bool noFlag = true;
#endif
    if (noFlag) {
        // A file system without that rename (some network and FUSE ones): a second name, which
        // is never made over anything, then the temporary one goes.
        if (::link(t.constData(), d.constData()) == 0) {
            ::unlink(t.constData());
            return Landing::Done;
        }
        err = errno;
        if (err == EEXIST)
            return Landing::Taken;
        if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK || err == EXDEV) {
            // Nor second names (FAT through FUSE): a look, then the rename. Only a file made in
            // between these two calls could be replaced.
            struct stat st = {};
            if (::lstat(d.constData(), &st) == 0)
                return Landing::Taken;
            if (errno == ENOENT && ::rename(t.constData(), d.constData()) == 0)
                return Landing::Done;
            err = errno;
        }
    }
    *reason = systemError(err);
    return err == ENOENT ? Landing::Vanished : Landing::Failed;
#else
    if (QFile::rename(temp, dst))
        return Landing::Done;
    if (QFileInfo::exists(dst) || QFileInfo(dst).isSymLink())
        return Landing::Taken;
    *reason = u"无法改名"_s;
    return Landing::Failed;
#endif
}

Landing landReplacing(const QString &temp, const QString &dst, QString *reason)
{
#ifdef Q_OS_UNIX
    const QByteArray d = QFile::encodeName(dst);
    struct stat st = {};
    if (::lstat(d.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *reason = kindOf(st.st_mode);
        return Landing::Failed;
    }
    if (::rename(QFile::encodeName(temp).constData(), d.constData()) == 0)
        return Landing::Done;
    const int err = errno;
    *reason = systemError(err);
    return err == ENOENT ? Landing::Vanished : Landing::Failed;
#else
    const QFileInfo fi(dst);
    if (fi.isSymLink() || (fi.exists() && !fi.isFile())) {
        *reason = fi.isSymLink() ? kIsLink : kIsFolder;
        return Landing::Failed;
    }
    QFile::remove(dst);
    return landNoReplace(temp, dst, reason);
#endif
}

} // namespace exportfs

using namespace exportfs;

bool sameFileQuick(const QString &a, const QString &b)
{
    const std::optional<QuickSig> sa = probe(a).sig;
    if (!sa)
        return false;
    const std::optional<QuickSig> sb = probe(b).sig;
    return sb && sa->sameEnds(*sb) && sa->sameTime(*sb);
}

CopyResult copyWithProgress(const QString &src, const QString &dst,
                            const std::function<void(const QString &)> &status,
                            const std::function<bool()> &stopRequested)
{
    PlainProgress progress(status, stopRequested);
    SourceFile s;
    if (!openSource(src, s))
        return {CopyOutcome::Failed, s.error};
    TempCopy t;
    const CopyResult r = copyToTemp(s, src, dst, progress, &t);
    if (r.outcome != CopyOutcome::Copied)
        return r;
    std::vector<QString> errors;
    flushToDisk({t.file.get()}, &errors);
    QString why = errors.front();
    if (!t.file->close() && why.isEmpty())
        why = t.file->errorString();
    if (why.isEmpty() && landReplacing(t.path, dst, &why) == Landing::Done) {
        if (t.bytes > 0)
            status(u"100"_s);
        status(u"100"_s);
        return {CopyOutcome::Copied, {}};
    }
    QFile::remove(t.path);
    return {CopyOutcome::Failed, u"写入目标文件 %1 失败: %2"_s.arg(native(dst), why)};
}
