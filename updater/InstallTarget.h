#pragma once
// Where a listed file goes, and how it gets there without ever leaving the installation without
// it: the new content is written beside the installed file under a temporary name, checked,
// and renamed over the old one in one step. Targets stay inside the program folder: a listed
// path is taken only when it is relative and has no ".." segment, and links below the program
// folder are followed only when they lead back into it. The target file itself is never a link.

#include <memory>
#include <optional>
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// The installed file compared with its listed digest.
enum class FileAction
{
    Create,  // no file there: download it
    Update,  // the file differs (or cannot be read): download and replace it
    Nothing, // the file has the listed digest
    Refuse   // a link stands where the file belongs: it is neither followed nor replaced
};

class ProgramFolder;

// The deepest listed path taken (its folders and its file), and the longest name of one of them
// in the file system's encoding.
inline constexpr int kMaxListedDepth = 32;
inline constexpr int kMaxNameBytes = 255;
// The longest whole path of an installed file, the program folder's included.
inline constexpr int kMaxPathBytes = 4095;

// The folder names and the file name of a listed path, or nullopt when the path may not be
// installed: empty, absolute (a leading "/" or "\", a drive "C:"), with a ".." segment, or with
// a control character, deeper than kMaxListedDepth or with a name longer than kMaxNameBytes.
// "\" separates folders as "/" does; empty and "." segments are dropped.
std::optional<QStringList> safeRelativePath(const QString &path);

// Whether the path of segments below programDir is short enough for the file system.
bool fitsPathLength(const QString &programDir, const QStringList &segments);

// Whether a file of this name in the program folder is one of the user's own: the settings
// "Config.dyi" and the place cache "Cha.mdb" with its SQLite side files, in any letter case.
// An update never installs over them.
bool isUserFileName(const QString &name);

// Removes what killed runs left behind: regular files named like this program's side files
// (".zorupd-" + 10 letters or digits + ".tmp") in the program folder and the folders below it
// (links not followed, kMaxListedDepth deep). Returns how many were removed.
int removeLeftoverSideFiles(const ProgramFolder &root);

// MD5 of a file's whole content as 32 lowercase hexadecimal digits, read in 16384-byte pieces;
// nullopt when it cannot be read.
std::optional<QString> fileDigestText(const QString &path);

class SideFile;

// The program folder, held open for one run.
class ProgramFolder
{
public:
    explicit ProgramFolder(const QString &dir); // see isOpen()
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder &) = delete;
    ProgramFolder &operator=(const ProgramFolder &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // Takes the folder's lock (released with the folder), unless another run holds it.
    bool tryLock();

private:
    friend class InstallTarget;
    friend int removeLeftoverSideFiles(const ProgramFolder &root);
    QString m_path;
    int m_fd = -1;
    quint64 m_dev = 0;
    quint64 m_ino = 0;
};

// One listed file's place: the folder that holds it, open, and its name there.
class InstallTarget
{
public:
    enum class Status
    {
        Ready,
        FolderFailed, // a folder on the way is missing and cannot be made, or is not a folder
        OutsideFolder // a link on the way leads out of the program folder
    };

    // Opens the target's folder below the program folder, making missing folders on the way.
    InstallTarget(const ProgramFolder &root, const QStringList &segments);
    // Removes the folders it made that stayed empty: those of a file that was not installed.
    ~InstallTarget();
    InstallTarget(const InstallTarget &) = delete;
    InstallTarget &operator=(const InstallTarget &) = delete;

    Status status() const { return m_status; }
    // The target lies in the program folder itself (also when reached through a link).
    bool inProgramFolder() const;
    // The free bytes of the target's file system for this user; nullopt when unknown.
    std::optional<qint64> freeBytes() const;

    // Compares the installed file with the listed digest, exactly (an upper-case listing never
    // matches). A file that exists but cannot be read, or that is no regular file, counts as
    // differing or missing; it is replaced only by a rename, never written into.
    FileAction check(const QString &listedDigest) const;

    // A new, empty file beside the target; nullptr when it cannot be made.
    std::unique_ptr<SideFile> createSideFile() const;

private:
    friend class SideFile;
    const ProgramFolder &m_root;
    Status m_status = Status::FolderFailed;
    int m_dirFd = -1;
    QByteArray m_name; // the file's name in its folder, in the file system's encoding
    // The folders it made, outermost first, each with its parent folder held open.
    std::vector<std::pair<int, QByteArray>> m_madeFolders;
};

// New content for a target, written beside it under a temporary name. It is removed again
// unless one of the install calls put it in place.
class SideFile
{
public:
    ~SideFile();
    SideFile(const SideFile &) = delete;
    SideFile &operator=(const SideFile &) = delete;

    // Appends bytes and feeds them to the digest; false when they cannot be written.
    bool write(const char *data, qsizetype size);
    qint64 size() const { return m_size; }
    // The digest text of everything written.
    QString digestText() const;

    enum class Result
    {
        Installed,
        Occupied, // installNew: something appeared at the target meanwhile; nothing replaced
        Failed
    };
    // The file takes the target's place where nothing is. A program or script (it starts with
    // the ELF signature or "#!") gets execute permission where it has read permission.
    Result installNew();
    // The file replaces the installed one in one step, with the installed one's permissions.
    Result replaceInstalled();

private:
    friend class InstallTarget;
    SideFile(const InstallTarget &target, int fd, QByteArray name);
    bool finishWriting(); // flushes the content to the disk and closes the file
    void syncFolder();

    const InstallTarget &m_target;
    int m_fd = -1;
    QByteArray m_name; // the temporary name in the target's folder
    bool m_placed = false;
    qint64 m_size = 0;
    QByteArray m_head; // the first bytes written, to recognise programs
    QCryptographicHash m_hash{QCryptographicHash::Md5};
};
