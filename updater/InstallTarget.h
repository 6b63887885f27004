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

// The installed file compared with its listed digest.
enum class FileAction
{
    Create,  // no file there: download it
    Update,  // the file differs (or cannot be read): download and replace it
    Nothing, // the file has the listed digest
    Refuse   // a link stands where the file belongs: it is neither followed nor replaced
};

// The folder names and the file name of a listed path, or nullopt when the path may not be
// installed: empty, absolute (a leading "/" or "\", a drive "C:"), with a ".." segment, or with
// a control character. "\" separates folders as "/" does; empty and "." segments are dropped.
std::optional<QStringList> safeRelativePath(const QString &path);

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

private:
    friend class InstallTarget;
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
    ~InstallTarget();
    InstallTarget(const InstallTarget &) = delete;
    InstallTarget &operator=(const InstallTarget &) = delete;

    Status status() const { return m_status; }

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
    QByteArray m_head; // the first bytes written, to recognise programs
    QCryptographicHash m_hash{QCryptographicHash::Md5};
};
