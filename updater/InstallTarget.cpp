/*
 * Puts listed files into the program folder through open folder descriptors rather than path
 * strings. A ProgramFolder opens the folder once and records its device and inode. An
 * InstallTarget walks a listed path's folders from a duplicate of that descriptor, making missing
 * ones, and follows a link only when a walk up through ".." from where it leads reaches that
 * recorded folder. check hashes the installed file to choose a FileAction. createSideFile makes a
 * randomly named file beside the target, which SideFile writes, hashes, flushes and renames into
 * place. Each SideFile holds its InstallTarget by reference and each InstallTarget its
 * ProgramFolder, so each must outlive the one that refers to it.
 */
#include "updater/InstallTarget.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <QFile>
#include <QRandomGenerator>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// One buffer of this size is allocated per digest and reused for every read.
constexpr qsizetype kDigestPiece = 16384;
// Deeper than any real folder tree; ends the walk up on a file system that loops.
constexpr int kMaxDepth = 4096;

// Closes a descriptor when it goes out of scope.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor over without closing it, for storing it in a member or passing it to
    // another owner.
    int release() { return std::exchange(m_fd, -1); }
    // Closes the held descriptor before taking the new one; isWithin steps from a folder to its
    // parent this way.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Retries an open cut short by a signal and leaves errno for the caller. Without followLink a link
// fails the open, usually with ELOOP, and a file that is no folder fails with ENOTDIR; the
// InstallTarget constructor tells these apart.
int openFolderAt(int dirFd, const char *name, bool followLink)
{
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!followLink)
        flags |= O_NOFOLLOW;
    int fd;
    do
        fd = ::openat(dirFd, name, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Whether the open folder fd is the folder (dev, ino) or lies below it, found by walking up
// through ".." until that folder or the file system's root.
bool isWithin(int fd, quint64 dev, quint64 ino)
{
    // Works on a duplicate so the caller's descriptor stays open; if duplicating fails the loop
    // never runs and the result is false. Example: program folder /opt/z, link target /opt/z/lib:
    // lib does not match, its parent /opt/z does, true. Target /tmp: /tmp, then /, whose ".." is /
    // again, false.
    Fd current(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; current.get() >= 0 && depth < kMaxDepth; ++depth) {
        struct stat here;
        if (::fstat(current.get(), &here) != 0)
            return false;
        if (quint64(here.st_dev) == dev && quint64(here.st_ino) == ino)
            return true;
        Fd parent(openFolderAt(current.get(), "..", false));
        struct stat up;
        if (parent.get() < 0 || ::fstat(parent.get(), &up) != 0)
            return false;
        if (up.st_dev == here.st_dev && up.st_ino == here.st_ino)
            return false; // the root: the walk passed no program folder
        current.reset(parent.release());
    }
    // Only reached after kMaxDepth steps up without a decision.
    return false;
}

// Writes in a loop because one write may take only part of the bytes; a write that returns 0
// counts as failure so the loop cannot spin.
bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Reads to the end of the file, retrying on EINTR. Qt's toHex gives lowercase digits, which check
// compares exactly against the listing.
std::optional<QString> digestOfOpenFile(int fd)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray piece(kDigestPiece, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, piece.data(), size_t(piece.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(piece.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Only the C0 control characters and DEL count; other Unicode controls pass.
bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

} // namespace

// The checks run in order: empty or absolute, drive letter, control characters, then segments.
// Example: "lib\./a.so" becomes "lib/./a.so" and then ["lib", "a.so"]; "a//b" gives ["a", "b"];
// "lib/" is refused by the trailing-separator check even though "lib" is left.
std::optional<QStringList> safeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u'/') || path.startsWith(u'\\'))
        return std::nullopt;
    // path[0] is safe here because the empty path has already returned.
    const char16_t first = path[0].toLower().unicode();
    if (path.size() >= 2 && path[1] == u':' && first >= u'a' && first <= u'z')
        return std::nullopt; // a drive, with or without a separator after it
    if (std::any_of(path.begin(), path.end(), isControl))
        return std::nullopt;
    QStringList segments;
    for (const QString &segment : QString(path).replace(u'\\', u'/').split(u'/')) {
        if (segment == u"..")
            return std::nullopt;
        if (!segment.isEmpty() && segment != u".")
            segments << segment;
    }
    if (segments.isEmpty() || path.endsWith(u'/') || path.endsWith(u'\\'))
        return std::nullopt; // a folder, not a file
    // Checked before any folder is made for it or any byte fetched.
    if (segments.size() > kMaxListedDepth)
        return std::nullopt;
    for (const QString &segment : std::as_const(segments)) {
        if (QFile::encodeName(segment).size() > kMaxNameBytes)
            return std::nullopt;
    }
    return segments;
}

// The 1 is the separator after programDir, and join supplies those between segments. Example:
// "/opt/z" (6) + 1 + "lib/a.so" (8) = 15 bytes, well within kMaxPathBytes.
bool fitsPathLength(const QString &programDir, const QStringList &segments)
{
    const qsizetype bytes =
        QFile::encodeName(programDir).size() + 1 + QFile::encodeName(segments.join(u'/')).size();
    return bytes <= kMaxPathBytes;
}

// Compares the whole given name case-insensitively, so "cha.MDB" matches but "sub/Cha.mdb" does
// not.
bool isUserFileName(const QString &name)
{
    static const char16_t *const kUserFiles[] = {u"Config.dyi", u"Cha.mdb", u"Cha.mdb-journal",
                                                 u"Cha.mdb-wal", u"Cha.mdb-shm"};
    for (const char16_t *userFile : kUserFiles) {
        if (name.compare(QString::fromUtf16(userFile), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

namespace {

// Accepts exactly 8 + 10 + 4 = 22 characters, with lowercase letters or digits in the middle, the
// same alphabet and length createSideFile uses. Example: ".zorupd-a1b2c3d4e5.tmp" passes;
// ".zorupd-A1b2c3d4e5.tmp" does not.
bool isSideFileName(const char *name)
{
    static constexpr char kPrefix[] = ".zorupd-";
    static constexpr char kSuffix[] = ".tmp";
    constexpr size_t prefix = sizeof kPrefix - 1;
    constexpr size_t suffix = sizeof kSuffix - 1;
    constexpr size_t letters = 10;
    if (std::strlen(name) != prefix + letters + suffix ||
        std::strncmp(name, kPrefix, prefix) != 0 ||
        std::strcmp(name + prefix + letters, kSuffix) != 0)
        return false;
    return std::all_of(name + prefix, name + prefix + letters,
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Takes ownership of dirFd. Entries are examined without following links, so a link is neither
// removed nor entered. depth + 1 < kMaxListedDepth lets the walk reach folder depth 31, where the
// file of a 32-segment path lies. Failed removals are not counted.
int removeSideFilesIn(int dirFd, int depth)
{
    DIR *dir = ::fdopendir(dirFd); // owns dirFd from here on
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode) && isSideFileName(name)) {
            if (::unlinkat(::dirfd(dir), name, 0) == 0)
                ++removed;
        } else if (S_ISDIR(st.st_mode) && depth + 1 < kMaxListedDepth) {
            // The recursive call owns sub. Each level keeps its own directory stream open
            // meanwhile, so up to 32 stay open at once.
            const int sub = openFolderAt(::dirfd(dir), name, false);
            if (sub >= 0)
                removed += removeSideFilesIn(sub, depth + 1);
        }
    }
    ::closedir(dir);
    return removed;
}

} // namespace

int removeLeftoverSideFiles(const ProgramFolder &root)
{
    if (!root.isOpen())
        return 0;
    // A duplicate, because closedir in removeSideFilesIn closes the descriptor it was given.
    const int fd = ::fcntl(root.m_fd, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? removeSideFilesIn(fd, 0) : 0;
}

std::optional<QString> fileDigestText(const QString &path)
{
    // O_NONBLOCK keeps the open from waiting when the path names a FIFO.
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return std::nullopt;
    return digestOfOpenFile(fd.get());
}

// When the folder cannot be opened, m_fd stays -1 and isOpen is false, but m_path is still kept.
// The recorded device and inode are what isWithin and inProgramFolder compare against.
ProgramFolder::ProgramFolder(const QString &dir) : m_path(dir)
{
    // The program folder itself may be reached through a link; what lies below it may not
    // lead out of where that link points.
    Fd fd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return;
    m_dev = quint64(st.st_dev);
    m_ino = quint64(st.st_ino);
    m_fd = fd.release();
}

// A non-blocking exclusive flock. It belongs to this open descriptor and ends when the destructor
// closes it.
bool ProgramFolder::tryLock()
{
    return m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
}

ProgramFolder::~ProgramFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Walks every segment except the last. Each missing folder is made with mode 0777 less the umask
// and recorded with a duplicate of its parent for the destructor. EEXIST from a concurrent make is
// tolerated and the folder is opened again. Any early return leaves m_status FolderFailed.
// Example: ["lib", "x", "a.so"] with lib present opens lib, makes and records x, opens x, and
// keeps x open with the name "a.so".
InstallTarget::InstallTarget(const ProgramFolder &root, const QStringList &segments) : m_root(root)
{
    if (!root.isOpen() || segments.isEmpty())
        return;
    Fd dir(::fcntl(root.m_fd, F_DUPFD_CLOEXEC, 0));
    for (qsizetype i = 0; i + 1 < segments.size() && dir.get() >= 0; ++i) {
        const QByteArray name = QFile::encodeName(segments[i]);
        int next = openFolderAt(dir.get(), name.constData(), false);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(dir.get(), name.constData(), 0777) == 0) {
                // If this duplicate fails, the folder is simply not recorded and stays after the
                // destructor.
                const int parent = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
                if (parent >= 0)
                    m_madeFolders.emplace_back(parent, name);
            } else if (errno != EEXIST) {
                return;
            }
            next = openFolderAt(dir.get(), name.constData(), false);
        }
        // An open refused without following a link is retried, following it, only when lstat shows
        // a link; a plain file or other non-folder ends the walk.
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            struct stat st;
            if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISLNK(st.st_mode))
                return; // a file where a folder belongs
            next = openFolderAt(dir.get(), name.constData(), true);
            if (next >= 0 && !isWithin(next, root.m_dev, root.m_ino)) {
                ::close(next);
                m_status = Status::OutsideFolder;
                return;
            }
        }
        // Any other failure, such as a permission error, leaves FolderFailed.
        if (next < 0)
            return;
        dir.reset(next);
    }
    if (dir.get() < 0)
        return;
    m_dirFd = dir.release();
    m_name = QFile::encodeName(segments.last());
    m_status = Status::Ready;
}

// AT_REMOVEDIR fails on a folder that holds anything. Innermost first means that for made folders
// a/b, removing b can leave a empty, so it goes too.
InstallTarget::~InstallTarget()
{
    if (m_dirFd >= 0)
        ::close(m_dirFd);
    // Innermost first; a folder that holds anything (the installed file) stays.
    for (auto it = m_madeFolders.rbegin(); it != m_madeFolders.rend(); ++it) {
        ::unlinkat(it->first, it->second.constData(), AT_REMOVEDIR);
        ::close(it->first);
    }
}

// True for one-segment paths, and for paths whose folders are links that resolve back to the
// program folder itself.
bool InstallTarget::inProgramFolder() const
{
    struct stat st;
    return m_status == Status::Ready && ::fstat(m_dirFd, &st) == 0 &&
           quint64(st.st_dev) == m_root.m_dev && quint64(st.st_ino) == m_root.m_ino;
}

// Blocks available to unprivileged users times the fragment size, capped at the qint64 maximum.
// Example: 1,000,000 blocks of 4096 bytes gives 4,096,000,000.
std::optional<qint64> InstallTarget::freeBytes() const
{
    struct statvfs st;
    if (m_status != Status::Ready || ::fstatvfs(m_dirFd, &st) != 0)
        return std::nullopt;
    const unsigned long long bytes =
        static_cast<unsigned long long>(st.f_bavail) * static_cast<unsigned long long>(st.f_frsize);
    return bytes > static_cast<unsigned long long>(std::numeric_limits<qint64>::max())
               ? std::numeric_limits<qint64>::max()
               : qint64(bytes);
}

// O_NOFOLLOW makes a link fail the open; lstat then confirms it is a link before Refuse is chosen.
// Any other open failure, such as a permission error, gives Update.
FileAction InstallTarget::check(const QString &listedDigest) const
{
    if (m_status != Status::Ready)
        return FileAction::Create;
    // Non-blocking, so that a FIFO named like a listed file cannot stop the run.
    Fd fd(::openat(m_dirFd, m_name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return FileAction::Create;
        struct stat st;
        if (::fstatat(m_dirFd, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            return FileAction::Refuse;
        return FileAction::Update; // there, but not ours to read: replace it
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return FileAction::Update;
    if (!S_ISREG(st.st_mode))
        return FileAction::Create; // a folder or device is no installed file
    const std::optional<QString> digest = digestOfOpenFile(fd.get());
    if (!digest)
        return FileAction::Update;
    return digest->trimmed() == listedDigest ? FileAction::Nothing : FileAction::Update;
}

// sizeof kLetters - 1 leaves out the terminating NUL, so each of the 10 characters is one of 36.
// O_EXCL with O_NOFOLLOW only ever creates a new file, never opening an existing file or link. A
// name collision or EINTR tries another name, up to 100 times. The name matches isSideFileName, so
// a copy left by a killed run is found later.
std::unique_ptr<SideFile> InstallTarget::createSideFile() const
{
    if (m_status != Status::Ready)
        return nullptr;
    // A short name of its own, whatever the length of the target's name.
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = ".zorupd-";
        for (int i = 0; i < 10; ++i)
            name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
        name += ".tmp";
        const int fd = ::openat(m_dirFd, name.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return std::unique_ptr<SideFile>(new SideFile(*this, fd, name));
        if (errno != EEXIST && errno != EINTR)
            return nullptr;
    }
    return nullptr;
}

SideFile::SideFile(const InstallTarget &target, int fd, QByteArray name)
    : m_target(target), m_fd(fd), m_name(std::move(name))
{
}

// Goes through the target's folder descriptor, so the target must still be alive here.
SideFile::~SideFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_placed)
        ::unlinkat(m_target.m_dirFd, m_name.constData(), 0);
}

// m_head collects the first 4 bytes across calls: writing "#" then "!ELF" leaves "#!EL". The
// digest and size count the bytes before the write is attempted.
bool SideFile::write(const char *data, qsizetype size)
{
    if (m_fd < 0)
        return false;
    if (m_head.size() < 4)
        m_head.append(data, qMin(size, 4 - m_head.size()));
    m_hash.addData(QByteArrayView(data, size));
    m_size += size;
    return writeAll(m_fd, data, size);
}

QString SideFile::digestText() const
{
    return QString::fromLatin1(m_hash.result().toHex());
}

// m_fd becomes -1 whatever the outcome, so the destructor never closes it twice and later install
// calls return Failed.
bool SideFile::finishWriting()
{
    if (m_fd < 0)
        return false;
    // On the disk before its name is: a crash after the rename finds the whole new file.
    const bool ok = ::fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    return ok && closed;
}

// Makes the rename itself durable; a failed sync is not reported.
void SideFile::syncFolder()
{
    ::fsync(m_target.m_dirFd);
}

// Permissions are changed while the file is still open under its temporary name. (mode & 0444) >>
// 2 turns each read bit into the execute bit of the same class: 0644 becomes 0755, 0640 becomes
// 0750. RENAME_NOREPLACE refuses to overwrite, so a target that appeared since check gives
// Occupied and the destructor removes the side file.
SideFile::Result SideFile::installNew()
{
    if (m_fd < 0)
        return Result::Failed;
    const bool program = m_head.startsWith("\x7f"
                                           "ELF") ||
                         m_head.startsWith("#!");
    if (program) {
        struct stat st;
        if (::fstat(m_fd, &st) != 0)
            return Result::Failed;
        const mode_t mode = st.st_mode & 07777;
        if (::fchmod(m_fd, mode | ((mode & 0444) >> 2)) != 0)
            return Result::Failed;
    }
    if (!finishWriting())
        return Result::Failed;
    const int dirFd = m_target.m_dirFd;
    const char *target = m_target.m_name.constData();
    if (::renameat2(dirFd, m_name.constData(), dirFd, target, RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST)
            return Result::Occupied;
        if (errno != EINVAL && errno != ENOSYS)
            return Result::Failed;
        // A file system without that rename: a second name where nothing is, then the
        // temporary one removed.
        if (::linkat(dirFd, m_name.constData(), dirFd, target, 0) != 0)
            return errno == EEXIST ? Result::Occupied : Result::Failed;
        // A temporary name that the unlink below fails to remove keeps the side-file pattern, so
        // removeLeftoverSideFiles removes it on a later run.
        m_placed = true;
        ::unlinkat(dirFd, m_name.constData(), 0);
    }
    m_placed = true;
    syncFolder();
    return Result::Installed;
}

// The permission bits are copied only from an installed regular file, seen without following a
// link; otherwise the side file keeps its creation mode, 0666 less the umask. renameat swaps the
// name over in one step.
SideFile::Result SideFile::replaceInstalled()
{
    if (m_fd < 0)
        return Result::Failed;
    struct stat installed;
    if (::fstatat(m_target.m_dirFd, m_target.m_name.constData(), &installed, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        S_ISREG(installed.st_mode)) {
        if (::fchmod(m_fd, installed.st_mode & 07777) != 0)
            return Result::Failed;
    }
    if (!finishWriting())
        return Result::Failed;
    if (::renameat(m_target.m_dirFd, m_name.constData(), m_target.m_dirFd,
                   m_target.m_name.constData()) != 0)
        return Result::Failed;
    m_placed = true;
    syncFolder();
    return Result::Installed;
}
