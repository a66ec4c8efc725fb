// SPDX-License-Identifier: GPL-3.0-or-later
#include "system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace morvane::save {
namespace {

#ifdef __linux__
ssize_t SystemCopyFileRange(int from, off_t* fromOffset, int to, off_t* toOffset, size_t length, unsigned flags)
{
    return ::copy_file_range(from, fromOffset, to, toOffset, length, flags);
}
int SystemFallocate(int fd, int mode, off_t offset, off_t length) { return ::fallocate(fd, mode, offset, length); }
int SystemSyncfs(int fd) { return ::syncfs(fd); }
int SystemFsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    return ::fsetxattr(fd, name, value, size, flags);
}
int SystemFremovexattr(int fd, const char* name) { return ::fremovexattr(fd, name); }
int SystemStatx(int folder, const char* path, int flags, unsigned mask, struct statx* status)
{
    return ::statx(folder, path, flags, mask, status);
}
int SystemFstatfs(int fd, struct statfs* status) { return ::fstatfs(fd, status); }
ssize_t SystemFgetxattr(int fd, const char* name, void* value, size_t size) { return ::fgetxattr(fd, name, value, size); }
ssize_t SystemFlistxattr(int fd, char* list, size_t size) { return ::flistxattr(fd, list, size); }
ssize_t SystemGetxattr(const char* path, const char* name, void* value, size_t size)
{
    return ::getxattr(path, name, value, size);
}
ssize_t SystemGetdents(int fd, void* into, size_t length) { return ::getdents64(fd, into, length); }
// Its number is the same on every architecture; C libraries older than the call lack a name for it.
int SystemCachestat(int fd, CacheRange* range, CacheStatus* status, unsigned flags)
{
    constexpr long CachestatNumber = 451;
    // syscall() itself turns a kernel error into -1 and errno, so callers see the same convention
    // as from the named wrappers.
    return static_cast<int>(::syscall(CachestatNumber, fd, range, status, flags));
}
#else
ssize_t SystemCopyFileRange(int, off_t*, int, off_t*, size_t, unsigned)
{
    errno = ENOSYS;
    return -1;
}
int SystemFallocate(int, int, off_t, off_t)
{
    errno = EOPNOTSUPP;
    return -1;
}
int SystemSyncfs(int)
{
    ::sync();
    // sync() returns nothing and takes no descriptor, so this reports success whatever `fd` is.
    return 0;
}
int SystemFsetxattr(int, const char*, const void*, size_t, int)
{
    errno = ENOTSUP;
    return -1;
}
int SystemFremovexattr(int, const char*)
{
    errno = ENOTSUP;
    return -1;
}
int SystemStatx(int, const char*, int, unsigned, struct statx*)
{
    errno = ENOSYS;
    return -1;
}
int SystemFstatfs(int, struct statfs*)
{
    errno = ENOSYS;
    return -1;
}
ssize_t SystemFgetxattr(int, const char*, void*, size_t)
{
    errno = ENOTSUP;
    return -1;
}
ssize_t SystemFlistxattr(int, char*, size_t)
{
    errno = ENOTSUP;
    return -1;
}
ssize_t SystemGetxattr(const char*, const char*, void*, size_t)
{
    errno = ENOTSUP;
    return -1;
}
int SystemCachestat(int, CacheRange*, CacheStatus*, unsigned)
{
    // NoneCached in read_back.cpp takes this failure as "some pages may be cached", so ReadsBackAs
    // then asks for a direct descriptor.
    errno = ENOSYS;
    return -1;
}
ssize_t SystemGetdents(int, void*, size_t)
{
    errno = ENOSYS;
    return -1;
}
#endif

// openat, fcntl and ioctl are variadic in the C library, so their addresses do not fit the table's
// fixed signatures.
int SystemOpenat(int folder, const char* path, int flags, mode_t mode) { return ::openat(folder, path, flags, mode); }
int SystemFcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int SystemIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

// Filled by position, so the order must be that of the members in SystemCalls. The compiler does
// not catch a swap of entries with like signatures, such as fsync and syncfs, and an entry left
// off the end would be null.
constexpr SystemCalls System{
    SystemOpenat,        ::mkostemp,      ::unlinkat,    ::linkat,    ::pwrite,
    SystemCopyFileRange, SystemFallocate, ::ftruncate,   ::fsync,     SystemSyncfs,
    ::flock,             ::renameat,      ::fchown,      ::fchmod,    SystemFsetxattr,
    SystemFremovexattr,  SystemFcntl,     ::close,       ::fstatat,   ::pread,
    ::posix_fadvise,     SystemCachestat, ::fstat,       ::lseek,     ::readlink,
    ::faccessat,         SystemStatx,     SystemFstatfs, SystemIoctl, SystemFgetxattr,
    SystemFlistxattr,    SystemGetxattr,  SystemGetdents};
// A copy, so changing an entry leaves System intact to restore from. It is one unlocked object for
// all threads: change it only while no other thread calls through it.
SystemCalls current = System;

}  // namespace

SystemCalls& Calls() { return current; }
const SystemCalls& RealCalls() { return System; }

}  // namespace morvane::save
