// The copy's files through the system's own calls, on every Unix: each call counts when a first
// export copies thousands of small files and a repeated one compares two files per row.
#include "export/FileCopyPosix_p.h"
#include "export/FileCopySystem_p.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace exportfs {

namespace {

// The reason text for an errno: strerror's message, decoded from the local 8-bit encoding.
QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Names what stands at a path instead of a regular file. A link is checked first, then a folder.
// Anything else, such as a FIFO, a device or a socket, counts as not a file.
QString kindOf(mode_t mode)
{
    return S_ISLNK(mode) ? kIsLink : S_ISDIR(mode) ? kIsFolder : kNotAFile;
}

// Splits nanoseconds into a timespec whose tv_nsec stays within 0..999999999, as utimensat and
// futimens require. C++ division rounds toward zero, so times before 1970 are floored by hand:
// -1500000000 gives sec -1 and rest -500000000, which becomes sec -2 and rest 500000000.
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

} // namespace

bool setModifiedAt(const QString &path, qint64 mtimeNs)
{
    // UTIME_OMIT in the access slot keeps the access time. AT_SYMLINK_NOFOLLOW gives a link at the
    // path its own time, not its target's.
    const timespec times[2] = {{0, UTIME_OMIT}, timeOf(mtimeNs)};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
           0;
}

// ---- RawFile

bool RawFile::openRead(const QString &path, bool noFollow)
{
    const QByteArray p = QFile::encodeName(path);
    // O_NONBLOCK lets a FIFO open without waiting for a writer, so statRegular can refuse it
    // afterwards. With noFollow, a link as the last part of the path makes open fail with ELOOP.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
    return setFd(::open(p.constData(), flags), p, noFollow);
}

bool RawFile::create(const QString &path, bool exclusive)
{
    const QByteArray p = QFile::encodeName(path);
    // O_NOFOLLOW is always set, so even a non-exclusive create never writes through a link.
    // Without exclusive, an existing file is truncated. The mode 0666 is narrowed by the umask.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    const bool ok = setFd(::open(p.constData(), flags, 0666), p, true);
    // Set only for an exclusive create that met EEXIST; any other outcome clears it.
    m_taken = !ok && exclusive && m_errno == EEXIST;
    return ok;
}

bool RawFile::setFd(int fd, const QByteArray &path, bool noFollow)
{
    m_fd = fd;
    if (fd >= 0) {
        m_missing = false;
        return true;
    }
    // Saved before fail() and lstat, which may change errno.
    const int err = errno;
    // A folder on the way that is missing or a file: nothing can be at the path.
    m_missing = err == ENOENT || err == ENOTDIR;
    fail();
    struct stat st = {};
    // ELOOP can also mean too many links along the path, so the reason becomes kIsLink only when
    // lstat shows a link at the path itself.
    if (err == ELOOP && noFollow && ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        m_error = kIsLink;
    return false;
}

// Returns false so that callers can end with "call() == 0 || fail()".
bool RawFile::fail()
{
    m_errno = errno;
    m_error = systemError(m_errno);
    return false;
}

// KernelCopy::move uses this to pin an errno from copy_file_range or sendfile on the file it
// belongs to.
bool RawFile::failed(int err)
{
    errno = err;
    return fail();
}

bool RawFile::statRegular(FileStat *out)
{
    struct stat st = {};
    if (::fstat(m_fd, &st) != 0)
        return fail();
    if (!S_ISREG(st.st_mode)) {
        m_error = kindOf(st.st_mode);
        return false;
    }
    out->size = st.st_size;
    out->mtimeNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
}

bool RawFile::readAt(char *data, qint64 n, qint64 pos)
{
    // pread may return fewer bytes than asked, so the loop goes on until all n are in, retrying on
    // EINTR. A 0 before then means the file ended early.
    while (n > 0) {
        const ssize_t got = ::pread(m_fd, data, size_t(n), pos);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail();
        if (got == 0) {
            m_error = u"文件变短"_s; // shorter than it was
            return false;
        }
        data += got;
        pos += got;
        n -= got;
    }
    return true;
}

bool RawFile::read(char *data, qint64 n)
{
    while (n > 0) {
        // Advances the file position, so it continues where KernelCopy::move's in-kernel pieces
        // stopped.
        const ssize_t got = ::read(m_fd, data, size_t(n));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail();
        if (got == 0) {
            m_error = u"文件变短"_s; // shrank while being copied
            return false;
        }
        data += got;
        n -= got;
    }
    return true;
}

bool RawFile::write(const char *data, qint64 n)
{
    // Partial writes are continued until all n bytes are out; EINTR is retried.
    while (n > 0) {
        const ssize_t put = ::write(m_fd, data, size_t(n));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return fail();
        data += put;
        n -= put;
    }
    return true;
}

bool RawFile::writeAt(const char *data, qint64 n, qint64 pos)
{
    while (n > 0) {
        const ssize_t put = ::pwrite(m_fd, data, size_t(n), pos);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return fail();
        data += put;
        pos += put;
        n -= put;
    }
    return true;
}

bool RawFile::resize(qint64 n)
{
    return ::ftruncate(m_fd, n) == 0 || fail();
}

bool RawFile::setModified(qint64 mtimeNs)
{
    const timespec times[2] = {{0, UTIME_OMIT}, timeOf(mtimeNs)};
    return ::futimens(m_fd, times) == 0 || fail();
}

bool RawFile::flushToDisk()
{
    return ::fsync(m_fd) == 0 || fail();
}

bool RawFile::close()
{
    if (m_fd < 0)
        return true;
    // m_fd is cleared whatever close returns, so the destructor's close() after an explicit one
    // does nothing.
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc == 0 || fail();
}

bool RawFile::isOpen() const
{
    return m_fd >= 0;
}

QString RawFile::errorString() const
{
    return m_error;
}

// ---- Temporary names and landing

void removeStaleTemps(const QString &dir)
{
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    // A folder that cannot be opened leaves nothing to remove.
    if (!d)
        return;
    const int dfd = ::dirfd(d);
    while (const dirent *e = ::readdir(d)) {
        // A name that does not start with a dot is skipped before the full pattern test.
        if (e->d_name[0] != '.' || !isTempPattern(e->d_name, qsizetype(std::strlen(e->d_name))))
            continue;
        bool regular = e->d_type == DT_REG;
        // Some file systems report no type in readdir. Then fstatat, without following links,
        // decides, so links and folders are never unlinked.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st = {};
            regular =
                ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
}

Landing landNoReplace(const QString &temp, const QString &dst, QString *reason)
{
    const QByteArray t = QFile::encodeName(temp);
    const QByteArray d = QFile::encodeName(dst);
    // Three tries in turn: the no-replace rename; then a hard link plus unlink of the temporary
    // name; then a look followed by a plain rename.
    int err = posix::renameNoReplace(t.constData(), d.constData());
    if (err == 0)
        return Landing::Done;
    if (err == EEXIST)
        return Landing::Taken;
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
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
            // The rename goes ahead only when lstat found nothing there (ENOENT), not when lstat
            // failed for another reason.
            if (errno == ENOENT && ::rename(t.constData(), d.constData()) == 0)
                return Landing::Done;
            err = errno;
        }
    }
    *reason = systemError(err);
    // ENOENT at this point means the temporary file or its folder disappeared.
    return err == ENOENT ? Landing::Vanished : Landing::Failed;
}

Landing landReplacing(const QString &temp, const QString &dst, QString *reason)
{
    const QByteArray d = QFile::encodeName(dst);
    struct stat st = {};
    // When lstat finds nothing, the code falls through to rename. A regular file there is replaced
    // by rename in one step; anything else is refused first.
    if (::lstat(d.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *reason = kindOf(st.st_mode);
        return Landing::Failed;
    }
    if (::rename(QFile::encodeName(temp).constData(), d.constData()) == 0)
        return Landing::Done;
    const int err = errno;
    *reason = systemError(err);
    return err == ENOENT ? Landing::Vanished : Landing::Failed;
}

} // namespace exportfs
