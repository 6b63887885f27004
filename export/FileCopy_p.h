#pragma once
// Files as the export reads, compares and copies them; inside the export only. On Unix plain
// system calls: a repeated export compares two files per row and a first export copies thousands
// of small ones, so every call counts.

#include "export/FileCopy.h"

#include <array>
#include <optional>
#include <QFile>
#include <QFileInfo>
#include <QString>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace exportfs {

// Bytes the quick comparison reads at each end of a file.
inline constexpr qint64 kQuickBytes = 10;

// One open file of the export.
class RawFile
{
public:
    RawFile() = default;
    RawFile(const RawFile &) = delete;
    RawFile &operator=(const RawFile &) = delete;
    ~RawFile() { close(); }

    // noFollow: a symbolic link at the path is not opened. A FIFO does not block the open.
    bool openRead(const QString &path, bool noFollow = false)
    {
#ifdef Q_OS_UNIX
        const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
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
    // Creates the file for writing, never through a link at the path. exclusive: fails with
    // taken() when anything is at the path; otherwise a file there is emptied.
    bool create(const QString &path, bool exclusive);
    // The length of a regular file; -1 for anything else.
    qint64 regularSize();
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
    bool read(char *data, qint64 n);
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
    // A hint for the source of a long copy: read ahead further.
    void adviseSequential()
    {
#ifdef Q_OS_LINUX
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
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
    // The last exclusive create failed because something is at the path.
    bool taken() const
    {
        return m_taken;
    }
    QString errorString() const
    {
#ifdef Q_OS_UNIX
        return m_error;
#else
        return m_error.isEmpty() ? m_file.errorString() : m_error;
#endif
    }
#ifdef Q_OS_UNIX
    int fd() const
    {
        return m_fd;
    }
    // Records a failure of a call made on fd() by someone else.
    bool failed(int err)
    {
        errno = err;
        return fail(false);
    }
#endif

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
        m_errno = errno;
        m_error = QString::fromLocal8Bit(std::strerror(m_errno));
        return value;
    }
    int m_fd = -1;
    int m_errno = 0;
#else
    QFile m_file;
#endif
    bool m_missing = false;
    bool m_taken = false;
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

// The quick comparison's look at one file. noFollow: a link at the path counts as no file.
Probe probe(const QString &path, bool noFollow = false);

// A path as the user's system writes it, for messages.
QString native(const QString &path);

// What a copy shows and when it asks for a stop.
class CopyProgress
{
public:
    virtual ~CopyProgress() = default;
    virtual void started() = 0;
    // Before a chunk: true to stop. Or it starts the check and gives false: stopAfter() tells.
    virtual bool stopBefore(bool first) = 0;
    // After the chunk's bytes moved: the answer of the check that stopBefore() started.
    virtual bool stopAfter() { return false; }
    virtual void chunkDone(int percent) = 0;
    virtual void finished() = 0;
};

// The copy from two open files: the target gets its full length, then the bytes in
// kExportChunkBytes steps with the percentage after each. Stopped and Failed delete dst.
CopyResult copyOpen(RawFile &in, qint64 length, const QString &src, RawFile &out,
                    const QString &dst, CopyProgress &progress);

struct SourceFile
{
    RawFile file;
    qint64 length = -1;
    QString error;
};

// Opens a source for copying; false with s.error naming it.
bool openSource(const QString &src, SourceFile &s);

// A copy into a new file: Taken when anything is at dst (nothing is written then).
enum class NewCopy
{
    Done,
    Taken
};

NewCopy copyToNew(SourceFile &s, const QString &src, const QString &dst, CopyProgress &progress,
                  CopyResult *result);

// A copy over whatever file is at dst (emptied first, never written through a link).
CopyResult copyReplacing(const QString &src, const QString &dst, CopyProgress &progress);

} // namespace exportfs
