// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstdint>

struct stat;
struct statfs;
struct statx;

namespace morvane::save {

// Linux's cachestat: a range of a file (length 0: to its end), and how much of it the cache holds,
// in pages.
struct CacheRange {
    std::uint64_t offset;
    std::uint64_t length;
};
struct CacheStatus {
    std::uint64_t cached;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recentlyEvicted;
};

// The calls through which the Linux file layer changes, reads and looks at files, in one table, so
// that a test can make any of them fail or note the order they come in (as SQLite's platform
// layer does). Each
// entry has the system call's own signature and meaning; the table starts out as the system's.
struct SystemCalls {
    int (*openat)(int folder, const char* path, int flags, mode_t mode);
    int (*mkostemp)(char* pattern, int flags);
    int (*unlinkat)(int folder, const char* path, int flags);
    int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    ssize_t (*pwrite)(int fd, const void* bytes, size_t length, off_t offset);
    ssize_t (*copyFileRange)(int from, off_t* fromOffset, int to, off_t* toOffset, size_t length, unsigned flags);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*ftruncate)(int fd, off_t length);
    int (*fsync)(int fd);
    int (*syncfs)(int fd);
    int (*flock)(int fd, int operation);
    int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
    int (*fremovexattr)(int fd, const char* name);
    // fcntl with an int argument: F_GETFL (the argument unused), F_SETFL, F_DUPFD_CLOEXEC.
    int (*fcntl)(int fd, int command, int argument);
    int (*close)(int fd);
    // What the save's decision reads of the output's folder.
    int (*fstatat)(int folder, const char* path, struct stat* status, int flags);
    ssize_t (*pread)(int fd, void* into, size_t length, off_t offset);
    // posix_fadvise: 0 or the error number itself, as the system's.
    int (*posixFadvise)(int fd, off_t offset, off_t length, int advice);
    // ENOSYS before Linux 6.5.
    int (*cachestat)(int fd, CacheRange* range, CacheStatus* status, unsigned flags);
    // What the save looks at: files, holes, links, rights, file systems and attributes.
    int (*fstat)(int fd, struct stat* status);
    off_t (*lseek)(int fd, off_t offset, int whence);
    ssize_t (*readlink)(const char* path, char* into, size_t size);
    int (*faccessat)(int folder, const char* path, int mode, int flags);
    int (*statx)(int folder, const char* path, int flags, unsigned mask, struct statx* status);
    int (*fstatfs)(int fd, struct statfs* status);
    // ioctl with a pointer argument: FS_IOC_GETFLAGS.
    int (*ioctl)(int fd, unsigned long request, void* argument);
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
    ssize_t (*flistxattr)(int fd, char* list, size_t size);
    ssize_t (*getxattr)(const char* path, const char* name, void* value, size_t size);
    // getdents64: a folder's entries, as struct dirent64 records; ENOSYS where there is no such call.
    ssize_t (*getdents)(int fd, void* into, size_t length);
};

// The table the file layer calls through; tests change it and put it back.
SystemCalls& Calls();
// The system's own calls.
const SystemCalls& RealCalls();

}  // namespace morvane::save
