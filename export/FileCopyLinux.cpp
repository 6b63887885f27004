// The copy's Linux calls: copies inside the kernel, writeback started while copying, one flush
// of the file system for a batch, and the rename that never replaces.
#include "export/FileCopyPosix_p.h"
#include "export/FileCopySystem_p.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace exportfs {

namespace {

// In-kernel copies start each piece on this boundary: unaligned pieces cost ~20% here.
constexpr qint64 kCopyAlign = 64 * 1024;
// statfs f_type of FUSE file systems.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
// statfs f_type of the local file systems whose writes past the page cache are well proven:
// ext2/3/4, XFS, Btrfs, F2FS. Elsewhere such writes may be refused, quietly go through the cache
// after all, or (on network file systems) wait for the server on every write.
constexpr decltype(statfs::f_type) kDirectFileSystems[] = {0xEF53, 0x58465342, 0x9123683E,
                                                           0xF2F52010};

// KernelCopy's ways, tried in this order.
enum Way
{
    CopyRange,
    SendFile,
    ReadWrite
};

} // namespace

void RawFile::adviseSequential()
{
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void RawFile::startWriteback(qint64 pos, qint64 n)
{
    ::sync_file_range(m_fd, pos, n, SYNC_FILE_RANGE_WRITE);
}

bool RawFile::writePastCache(bool on)
{
    struct statfs fs = {};
    if (on && ::fstatfs(m_fd, &fs) != 0)
        return false;
    const auto *const known = std::end(kDirectFileSystems);
    if (on && std::find(std::begin(kDirectFileSystems), known, fs.f_type) == known)
        return false;
    const int flags = ::fcntl(m_fd, F_GETFL);
    return flags >= 0 && ::fcntl(m_fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

KernelCopy::Result KernelCopy::move(RawFile &in, RawFile &out, qint64 pos, qint64 n, qint64 *moved)
{
    while (m_way != ReadWrite) {
        const qint64 piece = pos % kCopyAlign ? std::min(n, kCopyAlign - pos % kCopyAlign) : n;
        const ssize_t put =
            m_way == CopyRange
                ? ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, size_t(piece), 0)
                : ::sendfile(out.fd(), in.fd(), nullptr, size_t(piece));
        if (put > 0) {
            *moved = put;
            return Moved;
        }
        const int err = put < 0 ? errno : 0;
        if (err == EINTR)
            continue;
        // Not offered for this pair of files: the next way. 0 (an early end, or a file system
        // that reports no data this way) is left to read() to judge.
        if (err == 0 || err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP ||
            (m_way == CopyRange && err == EBADF)) {
            m_way = m_way == CopyRange && err != 0 ? SendFile : ReadWrite;
            continue;
        }
        if (err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS) {
            out.failed(err);
            return TargetFailed;
        }
        in.failed(err);
        return SourceFailed;
    }
    return NotOffered;
}

void flushToDisk(const std::vector<RawFile *> &files, std::vector<QString> *errors)
{
    errors->assign(files.size(), QString());
    // One flush of the file system writes them all with one journal commit. Each file's own
    // flush after it would still commit once per file on some file systems (ext4 with fast
    // commits: milliseconds each on a busy disk), so a file on that file system is done when
    // the flush of the whole reported no failure since the first file was opened (as it does
    // since Linux 5.8); on a failure each file's own flush tells which one it was.
    // A file system in user space may take that flush without passing it on to its disk.
    struct statfs fs = {};
    const bool batch =
        files.size() > 1 && ::fstatfs(files.front()->fd(), &fs) == 0 && fs.f_type != kFuseMagic;
    struct stat first = {};
    const bool synced =
        batch && ::fstat(files.front()->fd(), &first) == 0 && ::syncfs(files.front()->fd()) == 0;
    for (size_t k = 0; k < files.size(); ++k) {
        struct stat st = {};
        if (synced && ::fstat(files[k]->fd(), &st) == 0 && st.st_dev == first.st_dev)
            continue;
        if (!files[k]->flushToDisk())
            (*errors)[k] = files[k]->errorString();
    }
}

namespace posix {

int renameNoReplace(const char *from, const char *to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

} // namespace posix

} // namespace exportfs
