// The copy on a Unix other than Linux: the portable calls only. Bytes go through our memory,
// writeback waits for the flush, each file is flushed by itself, and a name is never replaced
// through a second name (link) instead of a rename of its own.
#include "export/FileCopyPosix_p.h"
#include "export/FileCopySystem_p.h"

#include <cerrno>

namespace exportfs {

void RawFile::adviseSequential() {}

void RawFile::startWriteback(qint64, qint64) {}

bool RawFile::writePastCache(bool)
{
    return false;
}

KernelCopy::Result KernelCopy::move(RawFile &, RawFile &, qint64, qint64, qint64 *)
{
    return NotOffered;
}

void flushToDisk(const std::vector<RawFile *> &files, std::vector<QString> *errors)
{
    errors->assign(files.size(), QString());
    for (size_t k = 0; k < files.size(); ++k)
        if (!files[k]->flushToDisk())
            (*errors)[k] = files[k]->errorString();
}

namespace posix {

int renameNoReplace(const char *, const char *)
{
    return ENOSYS;
}

} // namespace posix

} // namespace exportfs
