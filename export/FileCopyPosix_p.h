#pragma once
// What FileCopyPosix.cpp asks of the Unix it was built for: FileCopyLinux.cpp on Linux,
// FileCopyUnix.cpp (the portable calls only) elsewhere. They also give RawFile's
// adviseSequential() and startWriteback(), KernelCopy and flushToDisk().

namespace exportfs::posix {

// Renames from to to in one step, never over anything at to: 0, or the errno (EEXIST: something
// is there; EINVAL, ENOSYS or EOPNOTSUPP: no such rename here).
int renameNoReplace(const char *from, const char *to);

} // namespace exportfs::posix
