#pragma once
// Files as the export reads, compares and copies them; inside the export only. On Unix plain
// system calls: a repeated export compares two files per row and a first export copies thousands
// of small ones, so every call counts.
//
// A copy never shows under its real name before it is whole: it is written under a hidden
// temporary name beside its target (".NAME.part"), flushed to the disk, and then renamed in one
// step, never over a file that appeared there meanwhile.

#include "export/FileCopy.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringView>
#include <vector>

namespace exportfs {

// Bytes the quick comparison reads at each end of a file.
inline constexpr qint64 kQuickBytes = 10;
// Modification times this close count as equal: FAT keeps them to 2 seconds.
inline constexpr qint64 kSameTimeNs = 2'000'000'000;
// Writes past the page cache start and end on this boundary (the largest sector size in use)
// and come from memory aligned to it.
inline constexpr qint64 kDirectAlign = 4096;

// Length and modification time of an open regular file.
struct FileStat
{
    qint64 size = -1;
    qint64 mtimeNs = 0;
};

// One open file of the export. Where the system's own calls are used (FileCopyPosix.cpp) it is
// a descriptor, elsewhere a QFile (FileCopyQt.cpp).
class RawFile
{
public:
    RawFile() = default;
    RawFile(const RawFile &) = delete;
    RawFile &operator=(const RawFile &) = delete;
    ~RawFile() { close(); }

    // noFollow: a symbolic link at the path is not opened (the reason says so). A FIFO does not
    // block the open.
    bool openRead(const QString &path, bool noFollow = false);
    // Creates the file for writing, never through a link at the path. exclusive: fails with
    // taken() when anything is at the path; otherwise a file there is emptied.
    bool create(const QString &path, bool exclusive);
    // Length and modification time of a regular file; false, with the reason, for anything else
    // (a folder, a FIFO, a device).
    bool statRegular(FileStat *st);
    // Reads exactly n bytes at pos, whatever the file's own position.
    bool readAt(char *data, qint64 n, qint64 pos);
    // Reads exactly n bytes from the current position.
    bool read(char *data, qint64 n);
    bool write(const char *data, qint64 n);
    // Writes all n bytes at pos, whatever the file's own position.
    bool writeAt(const char *data, qint64 n, qint64 pos);
    bool resize(qint64 n);
    // on: later writes go from the caller's memory straight to the disk, past the page cache,
    // where the file's file system takes that well; false (nothing changed) elsewhere. Such
    // writes need memory, position and length on kDirectAlign boundaries. off: through the
    // cache again.
    bool writePastCache(bool on);
    // A hint for the source of a long copy: read ahead further.
    void adviseSequential();
    // Starts writing these bytes (n = 0: up to the end) to the disk without waiting for them,
    // so that the flush before the copy gets its name finds little left to do; a no-op where
    // not offered.
    void startWriteback(qint64 pos, qint64 n);
    // Gives the file this modification time; the access time stays.
    bool setModified(qint64 mtimeNs);
    // Returns once the file's data and times are on the disk.
    bool flushToDisk();
    // False when closing reported a failure (data not written after all).
    bool close();
    bool isOpen() const;
    // The last open failed because nothing, not even a dangling link, is at the path (or a
    // folder on the way is missing).
    bool missing() const { return m_missing; }
    // The last exclusive create failed because something is at the path.
    bool taken() const { return m_taken; }
    QString errorString() const;
    // The descriptor, where the system's own calls are used; -1 elsewhere.
    int fd() const { return m_fd; }
    // Records a failure (errno err) of a call made on fd() by someone else.
    bool failed(int err);

private:
    bool setFd(int fd, const QByteArray &path, bool noFollow);
    bool fail(); // records errno; false

    int m_fd = -1;
    std::unique_ptr<QFile> m_file;
    int m_errno = 0;
    bool m_missing = false;
    bool m_taken = false;
    QString m_error;
};

// What the quick comparison looks at: the length, the first and last 10 bytes, and the time.
struct QuickSig
{
    qint64 size = 0;
    std::array<char, kQuickBytes> head{};
    std::array<char, kQuickBytes> tail{};
    qint64 mtimeNs = 0;

    bool sameEnds(const QuickSig &o) const
    {
        return size == o.size && head == o.head && tail == o.tail;
    }
    bool sameTime(const QuickSig &o) const
    {
        const qint64 d = mtimeNs - o.mtimeNs;
        return d <= kSameTimeNs && d >= -kSameTimeNs;
    }
};

struct Probe
{
    std::optional<QuickSig> sig; // nullopt: no regular file that can be read
    bool missing = false;        // nothing at all at the path
    QString reason;              // why there is no sig, when something is there
};

// The quick comparison's look at one file. noFollow: a link at the path counts as no file.
Probe probe(const QString &path, bool noFollow = false);

using StopFn = std::function<bool()>;

enum class Verdict
{
    Same,
    Different,
    Stopped
};

// The whole content of two files compared, the stop asked between blocks. Links not followed.
Verdict compareWhole(const QString &a, const QString &b, const StopFn &stop);

// The export's comparison of a source with the file at a target name. Equal ends with equal
// times: the same file. Equal ends with other times: the whole content decides, and equal content
// then gets the source's time, so that the next export finds it at once (copies made before
// times were kept). stop == nullptr: the quick look only, and other times give Different.
Verdict judge(const QString &src, const QuickSig &s, const QString &dst, const QuickSig &d,
              const StopFn *stop);

// judge() of two paths; a path without a regular file gives Different.
Verdict judgePaths(const QString &src, const QString &dst, const StopFn *stop);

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
    // The percentage after a chunk; the last chunk's (100) waits until the copy has its name.
    virtual void chunkDone(int percent) = 0;
};

struct SourceFile
{
    RawFile file;
    FileStat stat;
    QString error;
    bool missing = false; // nothing at all at the path
};

// Opens a source for copying, never through a link; false with s.error naming it and the reason.
bool openSource(const QString &src, SourceFile &s);

// The hidden name a copy to dst is written under: ".NAME.part", or ".NAME.k.part" for k > 0.
QString tempPathFor(const QString &dst, int k = 0);
// True for a name of that pattern for one of the export's own file names ("V-"/"I-" and 14
// digits).
bool isTempName(QStringView name);
// Removes the copies an interrupted export left in dir: regular files of that pattern only.
void removeStaleTemps(const QString &dir);

// A copy written in full under its temporary name, still open, waiting to be flushed and named.
struct TempCopy
{
    std::unique_ptr<RawFile> file;
    QString path;
    qint64 bytes = 0;
};

// What copies past the page cache keep from one copy to the next: their two chunk buffers and
// the thread that reads ahead, made when first needed. A fresh buffer takes a page fault for each
// of its pages, about as long as the copy of a photo takes. One per copying thread.
class CopyKit
{
public:
    CopyKit();
    ~CopyKit();
    CopyKit(const CopyKit &) = delete;
    CopyKit &operator=(const CopyKit &) = delete;

    struct Parts;
    // nullptr when the memory for them was not to be had.
    Parts *parts();

private:
    std::unique_ptr<Parts> m_parts;
};

// Copies the open source into a new temporary file beside dst, creating the folder when it is
// missing: a file longer than one step gets its full length first, then the bytes go in
// kExportChunkBytes steps with the percentage after each, then the source's modification time.
// Stopped and Failed leave nothing.
CopyResult copyToTemp(SourceFile &s, const QString &src, const QString &dst, CopyProgress &progress,
                      CopyKit &kit, TempCopy *out);

// Flushes finished copies to the disk: one by itself; several by one flush of their file system
// (each file's own flush for the files elsewhere, and for all when that flush failed).
// errors[k] is empty when files[k] is on the disk.
void flushToDisk(const std::vector<RawFile *> &files, std::vector<QString> *errors);

enum class Landing
{
    Done,
    Taken,    // something is at the name: nothing was changed
    Vanished, // the temporary file or the folder was removed while the copy was made
    Failed
};

// Gives a flushed copy its name in one step, never replacing anything there.
Landing landNoReplace(const QString &temp, const QString &dst, QString *reason);
// Gives a flushed copy its name in one step, replacing a regular file there (never a link or a
// folder).
Landing landReplacing(const QString &temp, const QString &dst, QString *reason);

} // namespace exportfs
