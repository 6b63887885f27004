#pragma once
// What the copy asks of the system it was built for, besides RawFile and the landing calls of
// FileCopy_p.h. One file of the build gives it: FileCopyPosix.cpp with FileCopyLinux.cpp or
// FileCopyUnix.cpp on Unix, FileCopyQt.cpp elsewhere (export/CMakeLists.txt chooses).

#include "export/FileCopy_p.h"

#include <QString>

namespace exportfs {

// Reasons given for what is at a path instead of a regular file.
extern const QString kIsLink;
extern const QString kIsFolder;
extern const QString kNotAFile;

// Sets a file's modification time by its name, never through a link.
bool setModifiedAt(const QString &path, qint64 mtimeNs);

// Moves bytes between the current positions of two open files inside the system, without a
// trip through our memory.
class KernelCopy
{
public:
    enum Result
    {
        Moved,
        NotOffered,   // not for this pair of files, from now on: the caller reads and writes
        SourceFailed, // the reason is the source's errorString()
        TargetFailed, // the reason is the target's errorString()
    };
    // Up to n bytes; both files stand at pos. *moved: how many, on Moved.
    Result move(RawFile &in, RawFile &out, qint64 pos, qint64 n, qint64 *moved);

private:
    int m_way = 0; // the system's own: which of its ways is tried next
};

// ".V-" or ".I-", 14 digits, anything, ".part": a temporary name of one of the export's files.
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

} // namespace exportfs
