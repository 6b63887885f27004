#include "export/FileCopy.h"
#include "export/FileCopy_p.h"

#include <algorithm>
#include <QByteArray>
#include <QDir>

#ifdef Q_OS_LINUX
#include <sys/sendfile.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace exportfs {

namespace {

// A file up to this long is compared from one read of the whole file.
constexpr qint64 kSmallProbeBytes = 4096;
// In-kernel copies start each piece on this boundary: unaligned pieces cost ~20% here.
constexpr qint64 kCopyAlign = 64 * 1024;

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

// copyWithProgress: each status at once, the stop asked before each chunk.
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
    void chunkDone(int percent) override { m_status(QString::number(percent)); }
    void finished() override { m_status(u"100"_s); }

private:
    const std::function<void(const QString &)> &m_status;
    const std::function<bool()> &m_stop;
};

} // namespace

bool RawFile::create(const QString &path, bool exclusive)
{
#ifdef Q_OS_UNIX
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    const bool ok = setFd(::open(QFile::encodeName(path).constData(), flags, 0666));
    m_taken = !ok && exclusive && m_errno == EEXIST;
    return ok;
#else
    m_file.setFileName(path);
    const QFileInfo fi(path);
    m_taken = exclusive && (fi.exists() || fi.isSymLink());
    if (m_taken)
        return false;
    if (fi.isSymLink()) {
        m_error = u"是链接"_s;
        return false;
    }
    return m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered |
                       (exclusive ? QIODevice::NewOnly : QIODevice::Truncate));
#endif
}

qint64 RawFile::regularSize()
{
#ifdef Q_OS_UNIX
    struct stat st = {};
    if (::fstat(m_fd, &st) != 0)
        return fail(-1);
    if (!S_ISREG(st.st_mode)) {
        m_error = u"不是文件"_s;
        return -1;
    }
    return st.st_size;
#else
    return QFileInfo(m_file.fileName()).isFile() ? m_file.size() : -1;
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

Probe probe(const QString &path, bool noFollow)
{
    RawFile f;
    if (!f.openRead(path, noFollow))
        return {std::nullopt, f.missing()};
    QuickSig sig;
    sig.size = f.regularSize();
    if (sig.size < 0)
        return {};
    const qint64 n = std::min(kQuickBytes, sig.size);
    if (sig.size <= kSmallProbeBytes) {
        // Head and tail from one read.
        std::array<char, kSmallProbeBytes> all;
        if (!f.readAt(all.data(), sig.size, 0))
            return {};
        std::copy_n(all.data(), n, sig.head.data());
        std::copy_n(all.data() + sig.size - n, n, sig.tail.data());
        return {sig, false};
    }
    if (!f.readAt(sig.head.data(), n, 0) || !f.readAt(sig.tail.data(), n, sig.size - n))
        return {};
    return {sig, false};
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

CopyResult copyOpen(RawFile &in, qint64 length, const QString &src, RawFile &out,
                    const QString &dst, CopyProgress &progress)
{
    auto abandon = [&](CopyOutcome outcome, const QString &error) {
        in.close();
        out.close();
        QFile::remove(dst);
        return CopyResult{outcome, error};
    };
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
        done += n;
        progress.chunkDone(int(done * 100 / length));
    }
    in.close();
    if (!out.close())
        return abandon(CopyOutcome::Failed,
                       u"写入目标文件 %1 失败: %2"_s.arg(native(dst), out.errorString()));
    progress.finished();
    return {CopyOutcome::Copied, {}};
}

bool openSource(const QString &src, SourceFile &s)
{
    if (s.file.openRead(src) && (s.length = s.file.regularSize()) >= 0)
        return true;
    s.error = u"无法打开源文件 %1: %2"_s.arg(native(src), s.file.errorString());
    return false;
}

NewCopy copyToNew(SourceFile &s, const QString &src, const QString &dst, CopyProgress &progress,
                  CopyResult *result)
{
    RawFile out;
    if (!out.create(dst, true)) {
        if (out.taken())
            return NewCopy::Taken;
        *result = {CopyOutcome::Failed,
                   u"无法创建目标文件 %1: %2"_s.arg(native(dst), out.errorString())};
        return NewCopy::Done;
    }
    *result = copyOpen(s.file, s.length, src, out, dst, progress);
    return NewCopy::Done;
}

CopyResult copyReplacing(const QString &src, const QString &dst, CopyProgress &progress)
{
    SourceFile s;
    if (!openSource(src, s))
        return {CopyOutcome::Failed, s.error};
    RawFile out;
    if (!out.create(dst, false))
        return {CopyOutcome::Failed,
                u"无法创建目标文件 %1: %2"_s.arg(native(dst), out.errorString())};
    return copyOpen(s.file, s.length, src, out, dst, progress);
}

} // namespace exportfs

using namespace exportfs;

bool sameFileQuick(const QString &a, const QString &b)
{
    const std::optional<QuickSig> sa = probe(a).sig;
    if (!sa)
        return false;
    const std::optional<QuickSig> sb = probe(b).sig;
    return sb && *sa == *sb;
}

CopyResult copyWithProgress(const QString &src, const QString &dst,
                            const std::function<void(const QString &)> &status,
                            const std::function<bool()> &stopRequested)
{
    PlainProgress progress(status, stopRequested);
    return copyReplacing(src, dst, progress);
}
