// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux save when a system call fails or two runs meet, made to happen through the file
// layer's table of calls: whatever fails, the old output is as it was.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <thread>

#include "extended_attributes.h"
#include "output_path.h"
#include "run_conversion.h"
#include "system_calls.h"
#include "test_support.h"

namespace morvane::save {
namespace {

namespace fs = std::filesystem;
using testing::AttributeOf;
using testing::MakeImage;
using testing::ReadFile;
using testing::WriteFile;

// Which file a failing call is made on.
enum class Use {
    Any,
    NewFile,      // the new file of an atomic replacement, while it has no name
    Output,       // the file written over in place
    LastFlushed,  // the file flushed last, not through a descriptor that bypasses the cache
};

// One call of the table failing: by its name there ("fsync", "fsync folder", "fcntl F_GETFL"
// for one command of fcntl, "openat create" for an open that makes a file), made on a file of
// `use`, with `error`: `times` such calls from the `at`-th on, or every one (at -1).
struct Failing {
    std::string call;
    Use use = Use::Any;
    int error = 0;
    int at = -1;
    int times = 1;
    int seen = 0;  // such calls made
};

// What the table's calls do differently, and to which file. One test at a time sets it.
struct Fault {
    ino_t output = 0;            // the file written over in place
    ino_t base = 0;              // the input copied whole
    off_t roomUpTo = -1;         // where the output's disk is full; -1: no limit
    std::deque<Failing> failing;  // calls that fail, each as its row says
    std::chrono::milliseconds pause{0};  // before each copy to the output and each length set
    int namesTaken = 0;         // temporary names found taken before one is free
    bool noUnnamedFiles = false;  // no O_TMPFILE here (FUSE sticks)
    bool unnamedOnlyBeside = false;  // ... but for the output's folder (EACCES in any named by path)
    // A file still open in the output's folder is not removed (EBUSY), as SMB has it; the
    // temporary folder, named by its path, stays local.
    bool noRemovingOpenFiles = false;
    bool writesNothing = false;   // a write to the new file answering 0
    int copyShortBy = 0;          // the kernel's copy to the new file answering this much short
    bool copyEndsEarly = false;   // ... or answering 0, as at the end of the input
    ino_t lastFlushed = 0;
    std::vector<std::string> steps;  // the flushes, renames and writes to the output, in order
    std::uint64_t bytesWritten = 0;  // by every write and copy, to any file
    std::uint64_t outputBytesRead = 0;  // by every read of the output, through any descriptor
    std::uint64_t newFileBytesReadUnflushed = 0;  // of an unnamed new file, before it was flushed
    bool noteSteps = false;
    std::optional<unsigned long> fileSystemType;  // what statfs says every file lies on
    int fileSystemsAsked = 0;                     // statfs calls made
    int foldersOpened = 0;                        // opens of a folder to be read, not only held
    ino_t oldOutput = 0;                          // the file a new one replaces
    int oldOutputOpens = 0;                       // ... opened to be read or written, not only held
    int flagsAsked = 0;                           // FS_IOC_GETFLAGS calls made
    std::function<void()> onBaseCopied;  // once, as the base is first copied
    std::function<void()> beforeOutputWrite;  // before each write to the output
    std::function<void()> onOpenToWrite;  // once, as the output is opened to be written over
    std::string widenedUnder;         // where every file mkostemp makes is readable by all
    std::string refusedUnder;         // where mkostemp may make no file (EACCES)
    std::vector<std::string> staged;  // what mkostemp made, in order
    // What the disk gives back when a written file is read back: each read-back begins by
    // dropping the file's pages, then reads through it or through a descriptor that bypasses
    // the cache (O_DIRECT).
    struct {
        enum class Misread { None, OtherBytes, Shorter, Fails } misread = Misread::None;
        int at = -1;                // the read-back spoiled: its number, or every one (-1)
        bool noDirectReads = false;  // O_DIRECT turned down (EINVAL), as by tmpfs before Linux 6.6
        // What cachestat says of the file's pages: as the system does, or as a row needs.
        enum class Cache { AsTheSystemSays, NoneCached, OneCached, CannotTell } cache = Cache::AsTheSystemSays;
        int directOpens = 0;
        int count = 0;
        std::vector<int> fds;  // what the current read-back reads through
    } readBack;
} fault;

// Makes `call` fail as a row of the fault's table, and gives the row, to see how often it came.
// The name is taken as it is given, so that no temporary seems to outlive the call.
Failing& FailCall(const char* call, int error, Use use = Use::Any, int at = -1, int times = 1)
{
    return fault.failing.emplace_back(Failing{call, use, error, at, times});
}

bool Is(int fd, ino_t inode)
{
    struct stat status {};
    return inode != 0 && ::fstat(fd, &status) == 0 && status.st_ino == inode;
}

// The new file of an atomic replacement, while it has no name.
bool IsNewFile(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 0;
}

bool IsOfUse(int fd, Use use)
{
    switch (use) {
    case Use::Any:
        return true;
    case Use::NewFile:
        return IsNewFile(fd);
    case Use::Output:
        return Is(fd, fault.output);
    case Use::LastFlushed: {
        struct stat status {};
        return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_ino == fault.lastFlushed &&
               (::fcntl(fd, F_GETFL) & O_DIRECT) == 0;
    }
    }
    return false;
}

// Whether this call, made on `fd` (-1: on no one file), is one of the table's to fail; errno is
// then set.
bool Fails(const std::string& call, int fd = -1)
{
    for (Failing& row : fault.failing) {
        if (row.call != call || (fd < 0 && row.use != Use::Any) || (fd >= 0 && !IsOfUse(fd, row.use)))
            continue;
        ++row.seen;
        if (row.at != -1 && (row.seen < row.at || row.seen >= row.at + row.times))
            continue;
        errno = row.error;
        return true;
    }
    return false;
}

int Mkostemp(char* pattern, int flags)
{
    if (Fails("mkostemp"))
        return -1;
    if (!fault.refusedUnder.empty() && std::string_view(pattern).starts_with(fault.refusedUnder)) {
        errno = EACCES;
        return -1;
    }
    const int fd = RealCalls().mkostemp(pattern, flags);
    fault.staged.emplace_back(pattern);
    // As a FUSE mount's mask gives every file it makes, whatever mode was asked for.
    if (fd >= 0 && !fault.widenedUnder.empty() && std::string_view(pattern).starts_with(fault.widenedUnder))
        ::fchmod(fd, 0644);
    return fd;
}

// Whether this process holds `path` in `folder` open.
bool HeldOpen(int folder, const char* path)
{
    struct stat named {};
    if (::fstatat(folder, path, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
        return false;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat held {};
        if (::stat(entry.path().c_str(), &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return true;
    }
    return false;
}

int Unlinkat(int folder, const char* path, int flags)
{
    if (fault.noRemovingOpenFiles && folder != AT_FDCWD && HeldOpen(folder, path)) {
        errno = EBUSY;
        return -1;
    }
    return Fails("unlinkat") ? -1 : RealCalls().unlinkat(folder, path, flags);
}

int Linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    return Fails("linkat") ? -1 : RealCalls().linkat(fromFolder, from, toFolder, to, flags);
}

int Fchown(int fd, uid_t owner, gid_t group) { return Fails("fchown") ? -1 : RealCalls().fchown(fd, owner, group); }

int Fchmod(int fd, mode_t mode) { return Fails("fchmod") ? -1 : RealCalls().fchmod(fd, mode); }

int Fstatat(int folder, const char* path, struct stat* status, int flags)
{
    const char* name = (flags & AT_EMPTY_PATH) != 0 ? "fstatat AT_EMPTY_PATH" : "fstatat";
    return Fails(name) ? -1 : RealCalls().fstatat(folder, path, status, flags);
}

int Fremovexattr(int fd, const char* name)
{
    return Fails("fremovexattr") ? -1 : RealCalls().fremovexattr(fd, name);
}

int Fcntl(int fd, int command, int argument)
{
    const char* name = command == F_GETFL ? "fcntl F_GETFL" : command == F_SETFL ? "fcntl F_SETFL" : "fcntl";
    return Fails(name) ? -1 : RealCalls().fcntl(fd, command, argument);
}

// What the save looks at, each failing only as named.
int Fstat(int fd, struct stat* status) { return Fails("fstat") ? -1 : RealCalls().fstat(fd, status); }
off_t Lseek(int fd, off_t offset, int whence)
{
    return Fails("lseek") ? -1 : RealCalls().lseek(fd, offset, whence);
}
ssize_t Readlink(const char* path, char* into, size_t size)
{
    return Fails("readlink") ? -1 : RealCalls().readlink(path, into, size);
}
int Faccessat(int folder, const char* path, int mode, int flags)
{
    return Fails("faccessat") ? -1 : RealCalls().faccessat(folder, path, mode, flags);
}
int Statx(int folder, const char* path, int flags, unsigned mask, struct statx* status)
{
    return Fails("statx") ? -1 : RealCalls().statx(folder, path, flags, mask, status);
}
int Fstatfs(int fd, struct statfs* status)
{
    ++fault.fileSystemsAsked;
    if (Fails("fstatfs") || RealCalls().fstatfs(fd, status) != 0)
        return -1;
    if (fault.fileSystemType)
        status->f_type = static_cast<decltype(status->f_type)>(*fault.fileSystemType);
    return 0;
}
int Ioctl(int fd, unsigned long request, void* argument)
{
    fault.flagsAsked += request == FS_IOC_GETFLAGS ? 1 : 0;
    return Fails("ioctl") ? -1 : RealCalls().ioctl(fd, request, argument);
}
ssize_t Fgetxattr(int fd, const char* name, void* value, size_t size)
{
    return Fails("fgetxattr") ? -1 : RealCalls().fgetxattr(fd, name, value, size);
}
ssize_t Flistxattr(int fd, char* list, size_t size)
{
    return Fails("flistxattr") ? -1 : RealCalls().flistxattr(fd, list, size);
}
ssize_t Getxattr(const char* path, const char* name, void* value, size_t size)
{
    return Fails("getxattr") ? -1 : RealCalls().getxattr(path, name, value, size);
}
ssize_t Getdents(int fd, void* into, size_t length)
{
    return Fails("getdents") ? -1 : RealCalls().getdents(fd, into, length);
}

int Openat(int folder, const char* path, int flags, mode_t mode)
{
    const bool creates = (flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT) != 0;
    if (creates && Fails("openat create"))
        return -1;
    if ((flags & O_TMPFILE) == O_TMPFILE && fault.noUnnamedFiles) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && fault.unnamedOnlyBeside && folder == AT_FDCWD) {
        errno = EACCES;
        return -1;
    }
    if ((flags & O_EXCL) != 0 && fault.namesTaken > 0) {
        --fault.namesTaken;
        errno = EEXIST;
        return -1;
    }
    const bool opensFolderToRead = (flags & O_TMPFILE) != O_TMPFILE && (flags & (O_DIRECTORY | O_PATH)) == O_DIRECTORY;
    if (opensFolderToRead && Fails("openat folder"))
        return -1;
    if ((flags & O_ACCMODE) == O_RDWR && !creates && fault.onOpenToWrite)
        std::exchange(fault.onOpenToWrite, nullptr)();
    if ((flags & O_DIRECT) != 0 && fault.readBack.noDirectReads) {
        errno = EINVAL;
        return -1;
    }
    const int fd = RealCalls().openat(folder, path, flags, mode);
    if (opensFolderToRead && fd >= 0)
        ++fault.foldersOpened;
    if ((flags & O_PATH) == 0 && Is(fd, fault.oldOutput))
        ++fault.oldOutputOpens;
    if ((flags & O_DIRECT) != 0 && fd >= 0) {
        fault.readBack.fds.push_back(fd);
        ++fault.readBack.directOpens;
    }
    return fd;
}

int Cachestat(int fd, CacheRange* range, CacheStatus* status, unsigned flags)
{
    using Cache = decltype(fault.readBack.cache);
    switch (fault.readBack.cache) {
    case Cache::AsTheSystemSays:
        return RealCalls().cachestat(fd, range, status, flags);
    case Cache::NoneCached:
    case Cache::OneCached:
        *status = {};
        status->cached = fault.readBack.cache == Cache::OneCached ? 1 : 0;
        return 0;
    case Cache::CannotTell:
        break;
    }
    errno = ENOSYS;
    return -1;
}

int PosixFadvise(int fd, off_t offset, off_t length, int advice)
{
    if (advice == POSIX_FADV_DONTNEED) {
        ++fault.readBack.count;
        fault.readBack.fds = {fd};
    }
    return RealCalls().posixFadvise(fd, offset, length, advice);
}

ssize_t Pread(int fd, void* into, size_t length, off_t offset)
{
    auto& readBack = fault.readBack;
    using Misread = decltype(readBack.misread);
    const bool spoiled = readBack.misread != Misread::None && (readBack.at == -1 || readBack.at == readBack.count) &&
                         std::find(readBack.fds.begin(), readBack.fds.end(), fd) != readBack.fds.end();
    if (spoiled && readBack.misread == Misread::Fails) {
        errno = EIO;
        return -1;
    }
    if (spoiled && readBack.misread == Misread::Shorter)
        return 0;
    const ssize_t got = RealCalls().pread(fd, into, length, offset);
    if (got > 0 && Is(fd, fault.output))
        fault.outputBytesRead += static_cast<std::uint64_t>(got);
    if (got > 0 && IsNewFile(fd) && !Is(fd, fault.lastFlushed))
        fault.newFileBytesReadUnflushed += static_cast<std::uint64_t>(got);
    if (spoiled && got > 0)
        static_cast<std::uint8_t*>(into)[got / 2] ^= 0x5A;
    return got;
}

void Note(const std::string& step)
{
    if (fault.noteSteps && (fault.steps.empty() || fault.steps.back() != step))
        fault.steps.push_back(step);
}


// How much of `length` bytes at `offset` fits in the output; 0 past the room there is.
std::size_t Allowed(int fd, off_t offset, std::size_t length)
{
    if (!Is(fd, fault.output) || fault.roomUpTo < 0)
        return length;
    return offset >= fault.roomUpTo ? 0 : std::min<std::size_t>(length, static_cast<std::size_t>(fault.roomUpTo - offset));
}

ssize_t Pwrite(int fd, const void* bytes, size_t length, off_t offset)
{
    if (Fails("pwrite", fd))
        return -1;
    if (fault.writesNothing && IsNewFile(fd))
        return 0;
    if (Is(fd, fault.output)) {
        Note("write the output");
        if (fault.beforeOutputWrite)
            fault.beforeOutputWrite();
    }
    const std::size_t allowed = Allowed(fd, offset, length);
    if (allowed == 0 && length > 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t written = RealCalls().pwrite(fd, bytes, allowed, offset);
    fault.bytesWritten += written > 0 ? static_cast<std::uint64_t>(written) : 0;
    return written;
}

ssize_t CopyFileRange(int from, off_t* fromOffset, int to, off_t* toOffset, size_t length, unsigned flags)
{
    if (Is(from, fault.base) && fault.onBaseCopied)
        std::exchange(fault.onBaseCopied, nullptr)();
    if (Is(to, fault.output))
        std::this_thread::sleep_for(fault.pause);
    if (Fails("copy_file_range", to))
        return -1;
    if (fault.copyEndsEarly && IsNewFile(to))
        return 0;
    if (fault.copyShortBy > 0 && IsNewFile(to) && length > static_cast<size_t>(fault.copyShortBy))
        length -= static_cast<size_t>(fault.copyShortBy);
    if (Is(to, fault.output)) {
        Note("write the output");
        if (fault.beforeOutputWrite)
            fault.beforeOutputWrite();
    }
    const std::size_t allowed = Allowed(to, toOffset ? *toOffset : 0, length);
    if (allowed == 0 && length > 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t copied = RealCalls().copyFileRange(from, fromOffset, to, toOffset, allowed, flags);
    fault.bytesWritten += copied > 0 ? static_cast<std::uint64_t>(copied) : 0;
    return copied;
}

int Fallocate(int fd, int mode, off_t offset, off_t length)
{
    if ((mode & FALLOC_FL_PUNCH_HOLE) != 0 && Fails("fallocate punch", fd))
        return -1;
    if (mode == FALLOC_FL_KEEP_SIZE && Fails("fallocate keep size", fd))
        return -1;
    return RealCalls().fallocate(fd, mode, offset, length);
}

int Ftruncate(int fd, off_t length)
{
    if (Is(fd, fault.output))
        std::this_thread::sleep_for(fault.pause);
    if (Fails("ftruncate", fd))
        return -1;
    return RealCalls().ftruncate(fd, length);
}

int Close(int fd)
{
    std::erase(fault.readBack.fds, fd);
    // Looked at while the descriptor is still open; closed all the same.
    const bool fails = Fails("close", fd);
    const int error = errno;
    const int closed = RealCalls().close(fd);
    if (!fails)
        return closed;
    errno = error;
    return -1;
}

int Fsync(int fd)
{
    struct stat flushed {};
    if (::fstat(fd, &flushed) == 0)
        fault.lastFlushed = flushed.st_ino;
    struct stat status {};
    ::fstat(fd, &status);
    if (Fails(S_ISDIR(status.st_mode) ? "fsync folder" : "fsync", fd))
        return -1;
    Note(S_ISDIR(status.st_mode) ? "flush the folder" : Is(fd, fault.output) ? "flush the output" : "flush the new file");
    return RealCalls().fsync(fd);
}

int Syncfs(int fd)
{
    Note("flush the file system");
    return Fails("syncfs") ? -1 : RealCalls().syncfs(fd);
}

int Flock(int fd, int operation)
{
    return Fails("flock", fd) ? -1 : RealCalls().flock(fd, operation);
}

int Renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (Fails("renameat"))
        return -1;
    Note("rename");
    return RealCalls().renameat(fromFolder, from, toFolder, to);
}

int Fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    if (std::string_view(name) == "system.posix_acl_access" && Fails("fsetxattr system.posix_acl_access", fd))
        return -1;
    if (std::string_view(name).starts_with("user.") && Fails("fsetxattr user.", fd))
        return -1;
    return RealCalls().fsetxattr(fd, name, value, size, flags);
}

ino_t InodeOf(const fs::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// $TMPDIR set to a folder for as long as this lives, then as it was.
class TemporaryFolderSetting {
public:
    explicit TemporaryFolderSetting(const fs::path& folder)
    {
        if (const char* previous = std::getenv("TMPDIR"))
            previous_ = previous;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    TemporaryFolderSetting(const TemporaryFolderSetting&) = delete;
    TemporaryFolderSetting& operator=(const TemporaryFolderSetting&) = delete;
    ~TemporaryFolderSetting()
    {
        if (previous_)
            ::setenv("TMPDIR", previous_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> previous_;
};

class SaveFailureTest : public ::testing::Test, protected testing::ConversionFolder {
protected:
    void SetUp() override
    {
        fault = {};
        Calls() = {Openat, Mkostemp, Unlinkat, Linkat, Pwrite, CopyFileRange, Fallocate, Ftruncate, Fsync,
                   Syncfs, Flock, Renameat, Fchown, Fchmod, Fsetxattr, Fremovexattr, Fcntl, Close,
                   Fstatat, Pread, PosixFadvise, Cachestat, Fstat, Lseek, Readlink, Faccessat, Statx, Fstatfs, Ioctl,
                   Fgetxattr, Flistxattr, Getxattr, Getdents};
        WriteFile(plusPath, MakeImage(0x100000, 91));
        WriteFile(path72, MakeImage(0x10000, 92));
    }
    void TearDown() override
    {
        Calls() = RealCalls();
        fault = {};
    }

    const fs::path secondName = folder / "second";
};

// Each step of an atomic replacement failing where its name says: the right text, the old
// output as it was, nothing left in the folder. A kernel that cannot copy these files is no
// failure at all.
TEST_F(SaveFailureTest, FailedReplacementLeavesTheOldOutputAsItWas)
{
    const struct {
        const char* name;
        TransferDirection direction;
        std::function<void()> arrange;
        const char* text;  // none: converted
    } cases[] = {
        {"the disk full as the base is copied", TransferDirection::From72To72Plus, [] { FailCall("copy_file_range", ENOSPC, Use::NewFile); },
         "Ошибка записи потока"},
        {"the disk full as the block is written", TransferDirection::From72PlusTo72,
         [] { FailCall("pwrite", ENOSPC, Use::NewFile); }, "Ошибка записи потока"},
        {"the flush failing", TransferDirection::From72PlusTo72, [] { FailCall("fsync", EIO, Use::NewFile); },
         "Ошибка записи потока"},
        {"the rename failing", TransferDirection::From72PlusTo72, [] { FailCall("renameat", EIO); },
         "Не могу создать файл "},
        {"a write's failure told only by the close", TransferDirection::From72PlusTo72,
         [] { FailCall("close", EIO, Use::LastFlushed, 1); }, "Ошибка записи потока"},
        {"no inode left for a new file", TransferDirection::From72PlusTo72, [] { FailCall("openat create", ENOSPC); },
         "Не могу создать файл "},
        {"a write answering 0", TransferDirection::From72PlusTo72, [] { fault.writesNothing = true; },
         "Ошибка записи потока"},
        {"the kernel's copy ending early", TransferDirection::From72To72Plus, [] { fault.copyEndsEarly = true; },
         "Ошибка чтения потока"},
        {"no kernel copy between these files", TransferDirection::From72To72Plus,
         [] { FailCall("copy_file_range", EXDEV, Use::NewFile); }, nullptr},
        {"no kernel copy on this file system", TransferDirection::From72To72Plus,
         [] { FailCall("copy_file_range", EOPNOTSUPP, Use::NewFile); }, nullptr},
        {"the kernel's copy refused (a seccomp filter)", TransferDirection::From72To72Plus,
         [] { FailCall("copy_file_range", EPERM, Use::NewFile); }, nullptr},
        {"the folder refusing new files: written in place", TransferDirection::From72To72Plus,
         [] { FailCall("openat create", EPERM); }, nullptr},
        {"no rename over a file here (a FUSE FAT driver): written in place", TransferDirection::From72To72Plus,
         [] { FailCall("renameat", EEXIST); }, nullptr},
        // The new file written over the old goes once nothing holds it open.
        {"no rename over a file, nor removal of an open one (SMB): written in place",
         TransferDirection::From72To72Plus, [] {
             FailCall("renameat", EEXIST);
             fault.noUnnamedFiles = true;
             fault.noRemovingOpenFiles = true;
         }, nullptr},
        {"the kernel's copy answering short", TransferDirection::From72To72Plus, [] { fault.copyShortBy = 4096; },
         nullptr},
        {"temporary names taken, without unnamed files", TransferDirection::From72To72Plus, [] {
             fault.noUnnamedFiles = true;
             fault.namesTaken = 3;
         }, nullptr},
    };
    const FirmwareImage oldOutput = MakeImage(3000, 99);
    const FirmwareImage plus = ReadFile(plusPath);
    const FirmwareImage image72 = ReadFile(path72);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(outputPath, oldOutput);
        const auto names = folder.Names();
        fault = {};
        c.arrange();

        const std::string text = RunConversion(plusPath, path72, c.direction).text;

        if (c.text) {
            EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
            EXPECT_EQ(ReadFile(outputPath), oldOutput);
        } else {
            EXPECT_EQ(ReadFile(outputPath), testing::ExpectedTransfer(plus, 0x75F50, image72, 0x5F50)) << text;
        }
        EXPECT_EQ(folder.Names(), names);
    }
}

// Where the kernel's copy copies bytes (ext4), it copies the base a piece at a time, each piece
// read again right after for the digest the result is read back against. Turned down after a
// piece or two (EXDEV), the copy goes on through the buffer, and the result is whole and saved,
// renamed or written in place.
TEST_F(SaveFailureTest, KernelCopyTurnedDownHalfWayGoesOnThroughTheBuffer)
{
    WriteFile(plusPath, MakeImage(0x300000, 91));
    const FirmwareImage expected = testing::ExpectedTransfer(ReadFile(plusPath), 0x75F50, ReadFile(path72), 0x5F50);
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "written in place" : "renamed into place");
        fs::remove(secondName);
        WriteFile(outputPath, MakeImage(0x10000, 96));
        if (inPlace)
            fs::create_hard_link(outputPath, secondName);
        fault = {};
        fault.fileSystemType = 0xEF53;
        // Written in place, the first copy keeps the old contents aside.
        Failing& copies = FailCall("copy_file_range", EXDEV, Use::Any, 3, 1000);

        const ConversionOutcome outcome = RunConversion(plusPath, path72, TransferDirection::From72To72Plus);

        EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
        EXPECT_EQ(ReadFile(outputPath), expected);
        EXPECT_EQ(copies.seen, 3) << "turned down once, the kernel is not asked again";
    }
    fs::remove(secondName);
}

TEST_F(SaveFailureTest, FailedRewriteInPlaceLeavesTheOldOutputAsItWas)
{
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* text;
    } cases[] = {
        {"the base rewritten during the copy",
         [&] { fault.onBaseCopied = [&] { WriteFile(plusPath, MakeImage(0x100000, 93)); }; },
         "Ошибка чтения потока"},
        {"the base cut short during the copy",
         [&] { fault.onBaseCopied = [&] { fs::resize_file(plusPath, 600000); }; }, "Ошибка чтения потока"},
        {"the 7.2 image rewritten after its block was read",
         [&] { fault.onBaseCopied = [&] { WriteFile(path72, MakeImage(0x10000, 93)); }; }, "Ошибка чтения потока"},
        {"the disk full half-way", [] { fault.roomUpTo = 300000; }, "Ошибка записи потока"},
        {"no room to reserve", [] { FailCall("fallocate keep size", ENOSPC, Use::Output); }, "Ошибка записи потока"},
        {"the flush failing", [] { FailCall("fsync", EIO, Use::Output, 1); }, "Ошибка записи потока"},
        {"the new length not set", [] { FailCall("ftruncate", EIO, Use::Output, 1); }, "Ошибка записи потока"},
    };
    const FirmwareImage dense = MakeImage(0x10000, 94);
    // Holes, and a hole at the end: put back, they read as zeros again.
    FirmwareImage sparse(0x30000, 0);
    std::copy_n(dense.begin(), 0x1000, sparse.begin() + 0x10000);
    for (const auto& c : cases)
        for (const bool isSparse : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (isSparse ? ", over a sparse output" : ""));
            const FirmwareImage& oldOutput = isSparse ? sparse : dense;
            WriteFile(plusPath, MakeImage(0x100000, 91));
            WriteFile(path72, MakeImage(0x10000, 92));
            if (isSparse) {
                fs::remove(outputPath);
                testing::WriteSparseFile(outputPath, sparse.size(),
                                         {{0x10000, FirmwareImage(dense.begin(), dense.begin() + 0x1000)}});
            } else {
                WriteFile(outputPath, oldOutput);
            }
            fs::create_hard_link(outputPath, secondName);
            const auto names = folder.Names();
            fault = {};
            fault.output = InodeOf(outputPath);
            fault.base = InodeOf(plusPath);
            c.arrange();

            EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).text, c.text);

            EXPECT_FALSE(fault.onBaseCopied) << "the base was never copied by the kernel";
            EXPECT_EQ(ReadFile(outputPath), oldOutput);
            EXPECT_EQ(InodeOf(outputPath), InodeOf(secondName));
            EXPECT_EQ(folder.Names(), names);
            fs::remove(secondName);
        }
}

// Where the new file must have a name from the start (FUSE sticks, shares), a failed run removes
// it, and a removal the server refuses a moment (SMB, while it still holds the file: EBUSY) is
// tried again: nothing is left.
TEST_F(SaveFailureTest, FailedRunsTemporaryGoesWhereItsRemovalIsRefusedAMoment)
{
    const FirmwareImage oldOutput = MakeImage(3000, 99);
    WriteFile(outputPath, oldOutput);
    const auto names = folder.Names();
    fault.noUnnamedFiles = true;
    FailCall("renameat", EIO);
    const Failing& removal = FailCall("unlinkat", EBUSY, Use::Any, 1, 2);

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).text.rfind("Не могу создать файл ", 0), 0u);

    EXPECT_GE(removal.seen, 3) << "removed at the third try";
    EXPECT_EQ(ReadFile(outputPath), oldOutput);
    EXPECT_EQ(folder.Names(), names);
}

// Written over in place, the old file's bytes where the base has holes are cleared: where the
// file system punches no holes (FUSE, older kernels), by writing zeros.
TEST_F(SaveFailureTest, OldBytesUnderTheBasesHolesAreClearedWherePunchingIsRefused)
{
    const FirmwareImage data = MakeImage(0x80000, 98);
    testing::WriteSparseFile(plusPath, 0x100000, {{0, data}});
    WriteFile(outputPath, MakeImage(0x100000, 99));
    fs::create_hard_link(outputPath, secondName);
    const Failing& punching = FailCall("fallocate punch", EOPNOTSUPP);

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);

    EXPECT_GT(punching.seen, 0);
    EXPECT_EQ(ReadFile(outputPath), testing::ExpectedTransfer(ReadFile(plusPath), 0x75F50, ReadFile(path72), 0x5F50));
    EXPECT_EQ(InodeOf(outputPath), InodeOf(secondName));
    fs::remove(secondName);
}

// A base that ends in a hole gets its length only by setting it: where that is refused, the
// new file would be short, and nothing is saved.
TEST_F(SaveFailureTest, BaseEndingInAHoleWhoseLengthCannotBeSetIsNeverSaved)
{
    WriteFile(plusPath, MakeImage(0x80000, 97));
    fs::resize_file(plusPath, 0x100000);
    const FirmwareImage oldOutput = MakeImage(3000, 99);
    WriteFile(outputPath, oldOutput);
    const auto names = folder.Names();
    const Failing& lengthSet = FailCall("ftruncate", EIO);

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).text, "Ошибка записи потока");

    EXPECT_GT(lengthSet.seen, 0);
    EXPECT_EQ(ReadFile(outputPath), oldOutput);
    EXPECT_EQ(folder.Names(), names);
}

// A disk that loses, garbles or cuts what it was given while every write and flush succeeds:
// the result read back from it is not what was written, so it is never saved, on either way
// of saving and whether or not the file system reads past its cache. Written over in place,
// the old contents go back and are read back too.
TEST_F(SaveFailureTest, ResultThatDoesNotReadBackAsWrittenIsNeverSaved)
{
    using Misread = decltype(fault.readBack.misread);
    const struct {
        const char* name;
        Misread misread;
    } misreads[] = {{"other bytes", Misread::OtherBytes}, {"fewer bytes", Misread::Shorter}, {"a failing read", Misread::Fails}};
    const FirmwareImage oldOutput = MakeImage(0x10000, 96);
    for (const auto& m : misreads)
        for (const bool inPlace : {false, true})
            for (const bool directReads : {true, false}) {
                SCOPED_TRACE(std::string(m.name) + (inPlace ? ", written in place" : ", renamed into place") +
                             (directReads ? "" : ", no direct reads"));
                fs::remove(secondName);
                WriteFile(outputPath, oldOutput);
                if (inPlace)
                    fs::create_hard_link(outputPath, secondName);
                const auto names = folder.Names();
                fault = {};
                fault.readBack.misread = m.misread;
                fault.readBack.at = 1;
                fault.readBack.noDirectReads = !directReads;

                EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).text, "Ошибка записи потока");

                EXPECT_EQ(fault.readBack.count, inPlace ? 2 : 1) << "read back: the result, then what was put back";
                EXPECT_EQ(ReadFile(outputPath), oldOutput);
                if (inPlace) {
                    EXPECT_EQ(InodeOf(outputPath), InodeOf(secondName));
                }
                EXPECT_EQ(folder.Names(), names);
            }
    fs::remove(secondName);
}

// A result is read back through its own pages only where the system says the cache holds none
// of them: one the drop left (another program has the file mapped) would be read as the cache
// holds it, and a disk that lost it would go unseen. Long results read so are read ahead, and
// so is any result where each read goes to a daemon (FUSE): there a direct descriptor's open and
// close are round trips more. All else is read past the cache. Either way, other bytes from the
// disk are seen, renamed into place or written over it.
TEST_F(SaveFailureTest, ResultIsReadPastTheCacheUnlessItHoldsNoneOfIt)
{
    using Cache = decltype(fault.readBack.cache);
    constexpr std::size_t longImage = std::size_t{16} << 20;
    constexpr std::optional<unsigned long> fuse = 0x65735546;
    const struct {
        const char* name;
        std::size_t plusLength;
        Cache cache;
        std::optional<unsigned long> fileSystem;  // as statfs gives it; none: this folder's own
        bool inPlace;
        bool direct;
    } cases[] = {
        {"a long result the cache holds none of", longImage, Cache::NoneCached, std::nullopt, false, false},
        {"a long result with a page still cached", longImage, Cache::OneCached, std::nullopt, false, true},
        {"a long result where the kernel cannot tell", longImage, Cache::CannotTell, std::nullopt, false, true},
        {"a short result the cache holds none of", 0x100000, Cache::NoneCached, std::nullopt, false, true},
        {"a short result through FUSE the cache holds none of", 0x100000, Cache::NoneCached, fuse, false, false},
        {"a short result through FUSE with a page still cached", 0x100000, Cache::OneCached, fuse, false, true},
        {"a short result through FUSE written over in place", 0x100000, Cache::NoneCached, fuse, true, false},
        {"a short result written over in place", 0x100000, Cache::NoneCached, std::nullopt, true, true},
    };
    const FirmwareImage oldOutput = MakeImage(0x10000, 96);
    for (const auto& c : cases) {
        WriteFile(plusPath, MakeImage(c.plusLength, 91));
        for (const bool misread : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (misread ? ", the disk giving other bytes" : ""));
            fs::remove(secondName);
            WriteFile(outputPath, oldOutput);
            if (c.inPlace)
                fs::create_hard_link(outputPath, secondName);
            const ino_t inode = InodeOf(outputPath);
            fault = {};
            fault.readBack.cache = c.cache;
            fault.fileSystemType = c.fileSystem;
            if (misread) {
                fault.readBack.misread = decltype(fault.readBack.misread)::OtherBytes;
                fault.readBack.at = 1;
            }

            const ConversionOutcome outcome = RunConversion(plusPath, path72, TransferDirection::From72To72Plus);

            EXPECT_EQ(InodeOf(outputPath) == inode, c.inPlace || misread);
            EXPECT_EQ(fault.readBack.directOpens != 0, c.direct);
            if (misread) {
                EXPECT_EQ(outcome.text, "Ошибка записи потока");
                EXPECT_EQ(ReadFile(outputPath), oldOutput);
            } else {
                EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
            }
        }
    }
    fs::remove(secondName);
}

// Each file system is asked about once a conversion, on a share a round trip or two: the
// answers given for a file held open are told again to the others on its device, and only
// while it is held, so that the next conversion asks again. The output's folder is opened to be
// read once too, for its flags, its leftovers and its flush.
TEST_F(SaveFailureTest, EachFileSystemIsAskedAboutAndTheFolderOpenedOnceAConversion)
{
    // Another file system for the 7.2+ image and its result: the shared-memory one, where there
    // is one apart from this folder's.
    std::unique_ptr<testing::TempFolder> elsewhere;
    struct stat here {}, shared {};
    if (::stat(folder.Path().c_str(), &here) == 0 && ::stat("/dev/shm", &shared) == 0 && here.st_dev != shared.st_dev &&
        ::access("/dev/shm", W_OK) == 0) {
        const TemporaryFolderSetting inSharedMemory("/dev/shm");
        elsewhere = std::make_unique<testing::TempFolder>();
    }
    const struct {
        const char* name;
        bool outputExists;
        bool plusElsewhere;
        int asked;
        bool noUnnamedFiles = false;
    } cases[] = {
        {"an output beside the inputs", true, false, 1},
        {"a new output beside the inputs", false, false, 1},
        {"an output beside the inputs, once more", true, false, 1},
        {"an output beside the inputs, the new file named from the start", true, false, 1, true},
        {"the 7.2+ image and its output on another file system", true, true, 2},
        {"the 7.2+ image and a new output on another file system", false, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.plusElsewhere && !elsewhere) {
            std::cout << c.name << ": no other file system to write to here\n";
            continue;
        }
        const fs::path plus = c.plusElsewhere ? *elsewhere / "fw72plus.img" : plusPath;
        const fs::path output = OutputPathFor(plus);
        WriteFile(plus, MakeImage(0x100000, 91));
        fs::remove(output);
        if (c.outputExists)
            WriteFile(output, MakeImage(0x10000, 97));
        fault = {};
        fault.noUnnamedFiles = c.noUnnamedFiles;

        const ConversionOutcome outcome = RunConversion(plus, path72, TransferDirection::From72To72Plus);

        EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
        EXPECT_EQ(fault.fileSystemsAsked, c.asked);
        EXPECT_EQ(fault.foldersOpened, 1);
        EXPECT_EQ(ReadFile(output), testing::ExpectedTransfer(ReadFile(plus), 0x75F50, ReadFile(path72), 0x5F50));
    }
}

// The file a new one replaces is opened only to read its attributes, and its folder asked
// whether it is append-only, and so neither where the file system keeps no attributes or flags:
// on a share each is a round trip or two. Its mode is kept all the same.
TEST_F(SaveFailureTest, AttributesAreLookedForOnlyWhereTheFileSystemKeepsThem)
{
    const struct {
        const char* name;
        std::optional<unsigned long> fileSystemType;
        int asked;  // opens of the old output, and questions of its folder's flags
    } cases[] = {
        {"this folder's file system", std::nullopt, 1},
        {"the kernel's FAT", 0x4D44, 0},
        {"the kernel's exFAT", 0x2011BAB0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(outputPath);
        WriteFile(outputPath, MakeImage(0x10000, 97));
        fs::permissions(outputPath, fs::perms(0640));
        const ino_t old = InodeOf(outputPath);
        fault = {};
        fault.fileSystemType = c.fileSystemType;
        fault.oldOutput = old;

        const ConversionOutcome outcome = RunConversion(plusPath, path72, TransferDirection::From72To72Plus);

        EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
        EXPECT_EQ(fault.oldOutputOpens, c.asked);
        EXPECT_EQ(fault.flagsAsked, c.asked);
        EXPECT_NE(InodeOf(outputPath), old) << "renamed over, not written in place";
        EXPECT_EQ(fs::status(outputPath).permissions(), fs::perms(0640));
        EXPECT_EQ(ReadFile(outputPath), testing::ExpectedTransfer(ReadFile(plusPath), 0x75F50, ReadFile(path72), 0x5F50));
    }
}

// Written over in place, a result that fails where putting the old contents back fails too
// (the disk full for every write to the output, or no flush of it ever succeeding): the copy of the old contents is the last
// whole one, so it is given a name beside where it lies, no file of that name is touched, and
// the user is told where it is. Kept aside beside the output it is linked there; kept in the
// temporary folder without unnamed files, it is copied into a new file there.
TEST_F(SaveFailureTest, OldContentsThatCannotBePutBackAreKeptAndNamed)
{
    const FirmwareImage oldOutput = MakeImage(0x30000, 95);
    const fs::path temporary = folder / "temporary";
    fs::create_directory(temporary);
    const TemporaryFolderSetting setting(temporary);
    const struct {
        const char* name;
        bool unnamedFiles;
        fs::path keptIn;
        std::function<void()> failure;
    } cases[] = {
        {"kept aside beside the output", true, folder.Path(), [] { fault.roomUpTo = 0; }},
        {"kept aside in the temporary folder", false, temporary, [] { fault.roomUpTo = 0; }},
        // Put back but never proven on the disk.
        {"every flush of the output failing", true, folder.Path(), [] { FailCall("fsync", EIO, Use::Output); }},
        {"every read-back of the output garbled", true, folder.Path(), [] {
             fault.readBack.misread = decltype(fault.readBack.misread)::OtherBytes;
         }},
        // Written straight over before the inputs were checked.
        {"an input rewritten meanwhile, and no flush of the output", true, folder.Path(), [&] {
             fault.base = InodeOf(plusPath);
             fault.onBaseCopied = [&] { WriteFile(plusPath, MakeImage(0x100000, 93)); };
             FailCall("fsync", EIO, Use::Output);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* kept : {"fw72plus.img.bin.old", "fw72plus.img.bin.old-2"}) {
            fs::remove(outputPath);
            fs::remove(secondName);
            WriteFile(outputPath, oldOutput);
            fs::create_hard_link(outputPath, secondName);
            fault = {};
            fault.output = InodeOf(outputPath);
            fault.noUnnamedFiles = !c.unnamedFiles;
            c.failure();

            const std::string text = RunConversion(plusPath, path72, TransferDirection::From72To72Plus).text;

            fault = {};
            EXPECT_EQ(text, "Ошибка записи потока. Прежнее содержимое файла результата сохранено как " +
                                (c.keptIn / kept).string());
            ASSERT_TRUE(fs::exists(c.keptIn / kept)) << kept;
            EXPECT_EQ(ReadFile(c.keptIn / kept), oldOutput);
            EXPECT_EQ(fs::status(c.keptIn / kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        }
        fs::remove(c.keptIn / "fw72plus.img.bin.old");
        fs::remove(c.keptIn / "fw72plus.img.bin.old-2");
    }
    fs::remove(secondName);
}

// Written over in place, no byte is written more than twice: the old contents once, kept aside,
// and the result once, straight over the output; and the output is read only to read the result
// back, its old contents only should they have to go back. Only an output that is itself an
// input has its result put together apart first, since it may not change before the inputs
// were checked.
// The result goes over the output in file order, its length set first, so a run ended at any
// write leaves new bytes up to a point and old ones after, never the base without its block.
TEST_F(SaveFailureTest, WrittenInPlaceTheOldContentsAndTheResultAreEachWrittenOnce)
{
    WriteFile(plusPath, MakeImage(0x100000, 91));
    WriteFile(path72, MakeImage(0x10000, 92));
    ASSERT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);
    const FirmwareImage result = ReadFile(outputPath);
    for (const std::size_t oldLength : {std::size_t{0x30000}, std::size_t{0x180000}}) {
        SCOPED_TRACE(oldLength);
        const FirmwareImage oldOutput = MakeImage(oldLength, 96);
        fs::remove(outputPath);
        WriteFile(outputPath, oldOutput);
        fs::create_hard_link(outputPath, secondName);
        fault = {};
        fault.output = InodeOf(outputPath);
        int writes = 0;
        fault.beforeOutputWrite = [&] {
            ++writes;
            const FirmwareImage found = ReadFile(outputPath);
            ASSERT_EQ(found.size(), result.size()) << "at write " << writes;
            const auto newEnd = std::mismatch(found.begin(), found.end(), result.begin()).first - found.begin();
            for (auto at = static_cast<std::size_t>(newEnd); at < found.size(); ++at)
                ASSERT_EQ(found[at], at < oldLength ? oldOutput[at] : 0) << "at write " << writes << ", byte " << at;
        };

        EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);

        EXPECT_GE(writes, 2) << "the block and the base's bytes around it";
        EXPECT_LE(fault.bytesWritten, oldLength + result.size());
        EXPECT_LE(fault.outputBytesRead, result.size());
        EXPECT_EQ(ReadFile(secondName), result);
        fs::remove(secondName);
    }
}

// A new file is read only to read the result back, after its flush: what the block writes over
// is known from the input the system has just read, where reading the new file would fetch a
// copy that shares the input's extents from the disk, or a share's file from its server.
TEST_F(SaveFailureTest, NewFileIsReadOnlyOnceItIsFlushed)
{
    for (const TransferDirection direction : {TransferDirection::From72To72Plus, TransferDirection::From72PlusTo72}) {
        SCOPED_TRACE(static_cast<int>(direction));
        fault = {};
        ASSERT_EQ(RunConversion(plusPath, path72, direction).kind, OutcomeKind::Information);
        EXPECT_EQ(fault.newFileBytesReadUnflushed, 0u);
    }
}

// The table's other calls, each failing where a save needs it: the run refuses and the old
// output is as it was, or the save goes the other way and the result is whole. What the
// failure leaves is what is on the disk, and what the run says is what it did.
TEST_F(SaveFailureTest, EachOtherCallOfTheTableFailingIsSeenInTheOutcome)
{
    enum class Old { Plain, SecondName, OthersOwner, WideMode, UserAttribute, AccessList, InSharedFolder };
    const struct {
        const char* name;
        Old old;
        std::string call;
        int error;
        int at;
        bool converts;      // otherwise refused, with the text below and the old output kept
        bool inPlace;       // when converted: written over, the old file's own inode
        const char* text;
        int times = 1;      // calls failing from the at-th on
    } cases[] = {
        {"the flags of the old output unreadable", Old::Plain, "fcntl F_GETFL", EIO, -1, false, false,
         "Не могу создать файл "},
        {"the old output's flags not set", Old::Plain, "fcntl F_SETFL", EIO, -1, false, false, "Не могу создать файл "},
        {"the new file never named", Old::Plain, "linkat", EIO, -1, false, false, "Не могу создать файл "},
        // Not guessed shared, which would break the second name off.
        {"the output's folder not to be looked at", Old::SecondName, "fstatat AT_EMPTY_PATH", EIO, -1, false, false,
         "Не могу создать файл "},
        {"the output's folder not to be looked at, its disk full", Old::SecondName, "fstatat AT_EMPTY_PATH", ENOSPC, -1, false,
         false, "Не могу создать файл "},
        {"no staging file anywhere, without unnamed files", Old::SecondName, "mkostemp", ENOSPC, -1, false, false,
         "Не могу создать файл "},
        {"the owner not given to the new file", Old::OthersOwner, "fchown", EPERM, -1, true, true, nullptr},
        {"the mode not given to the new file", Old::WideMode, "fchmod", EPERM, -1, true, true, nullptr},
        {"the close after the flush in place failing", Old::SecondName, "close", EIO, 0, true, true, nullptr},
        {"a user attribute refused on the new file", Old::UserAttribute, "fsetxattr user.", EPERM, -1, true, false,
         nullptr},
        {"a write answering EINTR once", Old::Plain, "pwrite", EINTR, 1, true, false, nullptr},
        // As SMB answers while the server still holds a file just closed.
        {"the rename busy twice", Old::Plain, "renameat", EBUSY, 1, true, false, nullptr, 2},
        {"the rename busy for ever", Old::Plain, "renameat", EBUSY, -1, false, false, "Не могу создать файл "},
        // A FUSE FAT stick mounted for everyone: written over in place, as in a folder of its own.
        {"no rename over a file, in a folder others may write", Old::InSharedFolder, "renameat", EEXIST, -1, true,
         true, nullptr},
        // What the save looks at.
        {"nothing to be looked at once open", Old::Plain, "fstat", EIO, -1, false, false, "Не могу открыть файл "},
        {"holes not to be found", Old::Plain, "lseek", EINVAL, -1, true, false, nullptr},
        {"where the output lies not to be read", Old::Plain, "readlink", EACCES, -1, true, false, nullptr},
        {"the output's write access not to be asked", Old::Plain, "faccessat", EIO, -1, false, false,
         "Не могу создать файл "},
        // Taken for the most careful kind: one whose modes may not hold.
        {"the file system not to be told", Old::Plain, "fstatfs", ENOSYS, -1, true, true, nullptr},
        {"the folder's flags not to be read", Old::Plain, "ioctl", ENOTTY, -1, true, false, nullptr},
        // A folder that may be written but not read (0333): its whole file system is flushed.
        {"the output's folder not to be read", Old::Plain, "openat folder", EACCES, -1, true, false, nullptr},
        // Leftovers of killed runs are only tidied away: they stay.
        {"the folder not to be listed", Old::Plain, "getdents", EIO, -1, true, false, nullptr},
        // A list narrower than the mode shows is never taken for none.
        {"the old access list unreadable", Old::AccessList, "fgetxattr", EIO, -1, true, true, nullptr},
    };
    const FirmwareImage oldOutput = MakeImage(3000, 99);
    const FirmwareImage expected =
        testing::ExpectedTransfer(ReadFile(path72), 0x5F50, ReadFile(plusPath), 0x75F50);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(outputPath);
        fs::remove(secondName);
        WriteFile(outputPath, oldOutput);
        if (c.old == Old::SecondName)
            fs::create_hard_link(outputPath, secondName);
        if (c.old == Old::OthersOwner && ::chown(outputPath.c_str(), 12345, 12345) != 0) {
            std::cout << c.name << ": needs root to give the old output away\n";
            continue;
        }
        if (c.old == Old::WideMode)
            fs::permissions(outputPath, fs::perms(0666));
        ::chmod(folder.Path().c_str(), c.old == Old::InSharedFolder ? 0777 : 0755);
        if (c.old == Old::UserAttribute && ::setxattr(outputPath.c_str(), "user.morvane.note", "kept", 4, 0) != 0) {
            std::cout << c.name << ": no user attributes here\n";
            continue;
        }
        // Its group may do nothing, where the mode shows the mask, rw.
        using namespace testing;
        const std::string narrowGroup =
            AccessList({{UserObj, 6, NoId}, {User, 6, 12345}, {GroupObj, 0, NoId}, {Mask, 6, NoId}, {Other, 0, NoId}});
        if (c.old == Old::AccessList &&
            ::setxattr(outputPath.c_str(), "system.posix_acl_access", narrowGroup.data(), narrowGroup.size(), 0) != 0) {
            std::cout << c.name << ": no access lists here\n";
            continue;
        }
        const mode_t umaskBefore = ::umask(022);
        const auto names = folder.Names();
        const ino_t inode = InodeOf(outputPath);
        fault = {};
        fault.noUnnamedFiles = c.call == "mkostemp";
        if (c.call == "close")
            FailCall("close", c.error, Use::LastFlushed, 1);
        else
            FailCall(c.call.c_str(), c.error, Use::Any, c.at, c.times);

        const ConversionOutcome outcome = RunConversion(plusPath, path72, TransferDirection::From72PlusTo72);
        fault = {};
        ::umask(umaskBefore);
        ::chmod(folder.Path().c_str(), 0755);

        if (c.converts) {
            EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
            EXPECT_EQ(ReadFile(outputPath), expected);
            EXPECT_EQ(InodeOf(outputPath) == inode, c.inPlace);
        } else {
            EXPECT_EQ(outcome.text.rfind(c.text, 0), 0u) << outcome.text;
            EXPECT_EQ(ReadFile(outputPath), oldOutput);
            EXPECT_EQ(InodeOf(outputPath), inode);
        }
        EXPECT_EQ(folder.Names(), names);
    }
    fs::remove(secondName);
}

// Another user's file, or a FIFO, put at the output's name after it was looked at is never
// written through: the file looked at is written, through its own descriptor, and only the
// other names it has show the result.
TEST_F(SaveFailureTest, NamePutAtTheOutputBeforeItIsWrittenOverIsLeftAlone)
{
    const FirmwareImage othersFile = MakeImage(100, 97);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> put;
        bool isFifo;
    } cases[] = {
        {"a new file of another's", [&](const fs::path& at) { WriteFile(at, othersFile); }, false},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }, true},
    };
    const FirmwareImage expected = testing::ExpectedTransfer(ReadFile(path72), 0x5F50, ReadFile(plusPath), 0x75F50);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(outputPath);
        WriteFile(outputPath, MakeImage(5000, 98));
        fs::create_hard_link(outputPath, secondName);
        fault.onOpenToWrite = [&] {
            fs::remove(outputPath);
            c.put(outputPath);
        };

        EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);

        EXPECT_FALSE(fault.onOpenToWrite) << "never written in place";
        EXPECT_EQ(ReadFile(secondName), expected);
        if (c.isFifo)
            EXPECT_TRUE(fs::is_fifo(outputPath));
        else
            EXPECT_EQ(ReadFile(outputPath), othersFile);
        fs::remove(secondName);
    }
}

// What a power cut must find: the new file whole on the disk before its name takes the
// output's place, and the folder flushed after, the file too where the folder's flush alone
// leaves it old or empty (btrfs, FAT); in place, the output flushed after every write.
TEST_F(SaveFailureTest, FlushesComeInTheOrderThatSurvivesAPowerCut)
{
    const struct {
        const char* name;
        unsigned long fileSystem;
        std::vector<std::string> steps;
    } cases[] = {
        {"ext4", 0xEF53, {"flush the new file", "rename", "flush the folder"}},
        {"XFS", 0x58465342, {"flush the new file", "rename", "flush the folder"}},
        {"btrfs", 0x9123683E, {"flush the new file", "rename", "flush the new file", "flush the folder"}},
        {"the kernel's FAT", 0x4D44, {"flush the new file", "rename", "flush the new file", "flush the folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(outputPath, MakeImage(3000, 100));
        fault = {};
        fault.noteSteps = true;
        fault.fileSystemType = c.fileSystem;
        EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);
        EXPECT_EQ(fault.steps, c.steps);
    }

    fs::create_hard_link(outputPath, secondName);
    fault = {};
    fault.noteSteps = true;
    fault.output = InodeOf(outputPath);
    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);
    EXPECT_EQ(fault.steps, (std::vector<std::string>{"write the output", "flush the output"}));
}

// Past the rename the old file is gone, but a flush that fails there still means the result
// may not be on the disk: never "saved". A file system that flushes no folder has its whole
// disk flushed instead. On btrfs, which needs the file flushed under its new name too.
TEST_F(SaveFailureTest, FlushFailingAfterTheRenameIsNeverSaved)
{
    const auto failing = [](const char* call, int error, int at) {
        return [=] { FailCall(call, error, Use::Any, at); };
    };
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> steps;  // from the rename on
        bool saved;
        unsigned long fileSystem = 0x9123683E;  // btrfs
    } cases[] = {
        {"the result under its new name", failing("fsync", EIO, 2), {"rename"}, false},
        {"the folder", failing("fsync folder", EIO, 1), {"rename", "flush the new file"}, false},
        {"the folder, its disk full", failing("fsync folder", ENOSPC, 1), {"rename", "flush the new file"}, false},
        {"no folder flush here, the disk's instead", failing("fsync folder", EINVAL, -1),
         {"rename", "flush the new file", "flush the file system"}, true},
        {"no folder flush here, and the disk's failing",
         [] {
             FailCall("fsync folder", EINVAL);
             FailCall("syncfs", EIO);
         },
         {"rename", "flush the new file", "flush the file system"}, false},
        {"the folder, on ext4", failing("fsync folder", EIO, 1), {"rename"}, false, 0xEF53},
    };
    const FirmwareImage expected = testing::ExpectedTransfer(ReadFile(path72), 0x5F50, ReadFile(plusPath), 0x75F50);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(outputPath, MakeImage(3000, 99));
        const auto names = folder.Names();
        fault = {};
        fault.noteSteps = true;
        fault.fileSystemType = c.fileSystem;
        c.arrange();

        const ConversionOutcome outcome = RunConversion(plusPath, path72, TransferDirection::From72PlusTo72);

        if (c.saved)
            EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
        else
            EXPECT_EQ(outcome.text, "Ошибка записи потока");
        const auto rename = std::find(fault.steps.begin(), fault.steps.end(), "rename");
        EXPECT_EQ(std::vector<std::string>(rename, fault.steps.end()), c.steps);
        EXPECT_EQ(ReadFile(outputPath), expected);
        EXPECT_EQ(folder.Names(), names);
    }
}

// Without its access list the new file would give the old one's wider mask to all it names:
// where the list cannot be set, the output is written over in place and keeps it.
TEST_F(SaveFailureTest, AccessListThatCannotBeSetHasTheOutputWrittenInPlace)
{
    WriteFile(outputPath, MakeImage(5000, 101));
    using namespace testing;
    const std::string list = AccessList(
        {{UserObj, 6, NoId}, {User, 0, 12345}, {GroupObj, 4, NoId}, {Mask, 4, NoId}, {Other, 4, NoId}});
    if (::setxattr(outputPath.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    const std::optional<std::string> before = AttributeOf(outputPath, "system.posix_acl_access");
    const ino_t oldFile = InodeOf(outputPath);
    FailCall("fsetxattr system.posix_acl_access", EOPNOTSUPP);

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);

    EXPECT_EQ(InodeOf(outputPath), oldFile);
    EXPECT_EQ(fs::file_size(outputPath), 0x10000u);
    EXPECT_EQ(AttributeOf(outputPath, "system.posix_acl_access"), before);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw72plus.img", "fw72plus.img.bin", "template72.img"}));
}

// Where no file can be made without a name (FUSE sticks, and a temporary folder on one), the
// staging files of a rewrite in place are named only for the moment of their making.
TEST_F(SaveFailureTest, RewriteInPlaceWithoutUnnamedFilesLeavesNothingInTheTemporaryFolder)
{
    const fs::path temporaryFolder = folder / "tmp";
    fs::create_directory(temporaryFolder);
    WriteFile(outputPath, MakeImage(5000, 102));
    fs::create_hard_link(outputPath, secondName);
    fault.noUnnamedFiles = true;

    const ConversionOutcome outcome = [&] {
        const TemporaryFolderSetting setting(temporaryFolder);
        return RunConversion(plusPath, path72, TransferDirection::From72PlusTo72);
    }();

    EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
    EXPECT_EQ(fs::file_size(secondName), 0x10000u);
    EXPECT_TRUE(fs::is_empty(temporaryFolder));
}

// The temporary folder of a rewrite in place (without unnamed files) missing, not a folder, or
// making every file readable by all (a FUSE mount's mask): the staging files go to /tmp.
TEST_F(SaveFailureTest, StagingGoesToTmpWhereTheTemporaryFolderWillNotDo)
{
    const fs::path temporaryFolder = folder / "tmp";
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"missing", [] {}},
        {"a file", [&] { WriteFile(temporaryFolder, MakeImage(10, 1)); }},
        {"its files readable by all", [&] {
             fs::create_directory(temporaryFolder);
             fault.widenedUnder = temporaryFolder.native() + "/";
         }},
        {"not writable", [&] {
             fs::create_directory(temporaryFolder);
             fault.refusedUnder = temporaryFolder.native() + "/";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temporaryFolder);
        fs::remove(secondName);
        WriteFile(outputPath, MakeImage(5000, 103));
        fs::create_hard_link(outputPath, secondName);
        fault = {};
        fault.noUnnamedFiles = true;
        c.arrange();

        const ConversionOutcome outcome = [&] {
            const TemporaryFolderSetting setting(temporaryFolder);
            return RunConversion(plusPath, path72, TransferDirection::From72PlusTo72);
        }();

        EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
        EXPECT_EQ(fs::file_size(secondName), 0x10000u) << "written in place";
        ASSERT_FALSE(fault.staged.empty());
        EXPECT_EQ(fault.staged.back().rfind("/tmp/.morvane-", 0), 0u) << fault.staged.back();
        if (fs::is_directory(temporaryFolder)) {
            EXPECT_TRUE(fs::is_empty(temporaryFolder));
        }
    }
    fs::remove(secondName);
}

// The staging files of a rewrite in place go beside the output where its file system makes
// unnamed files, so a temporary folder that takes none (full, read-only, missing) is no matter.
TEST_F(SaveFailureTest, StagingBesideTheOutputNeedsNoTemporaryFolder)
{
    const FirmwareImage oldOutput = MakeImage(5000, 105);
    WriteFile(outputPath, oldOutput);
    fs::create_hard_link(outputPath, secondName);
    fault.unnamedOnlyBeside = true;
    fault.refusedUnder = "/";

    const ConversionOutcome outcome = RunConversion(plusPath, path72, TransferDirection::From72PlusTo72);

    EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
    EXPECT_EQ(ReadFile(secondName), ReadFile(outputPath));
    EXPECT_EQ(fs::file_size(secondName), 0x10000u) << "written in place";
    EXPECT_TRUE(fault.staged.empty());
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw72plus.img", "fw72plus.img.bin", "second", "template72.img"}));
    fs::remove(secondName);
}

// The user's own set-ID program: the user's writing clears its set-ID bits, which go back on
// with the result or with the old contents after a failure. Where they cannot, the result is
// not saved, as it would have lost them; the old contents go back, with never more rights.
TEST_F(SaveFailureTest, OwnSetIdOutputKeepsItsBitsOrIsNotSaved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become an ordinary user in a child";
    constexpr uid_t user = 54321;
    const struct {
        const char* name;
        bool secondName;  // written over in place, else replaced
        bool diskFull;    // else the bits refused
        const char* text;
        mode_t modeAfter;  // 0: any, if no wider than the old one
    } cases[] = {
        {"in place, the disk full", true, true, "Ошибка записи потока", 06755},
        {"in place, the bits refused", true, false, "Не могу создать файл ", 0},
        {"replaced, the bits refused", false, false, "Не могу создать файл ", 0},
    };
    ASSERT_EQ(::chown(folder.Path().c_str(), user, user), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(outputPath);
        fs::remove(secondName);
        WriteFile(outputPath, MakeImage(0x10000, 104));
        if (c.secondName)
            fs::create_hard_link(outputPath, secondName);
        ASSERT_EQ(::chown(outputPath.c_str(), user, user), 0);
        ASSERT_EQ(::chmod(outputPath.c_str(), 06755), 0);
        fault = {};
        fault.output = InodeOf(outputPath);
        if (c.diskFull) {
            fault.roomUpTo = 300000;
        } else {
            FailCall("fchmod", EPERM);
        }

        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                ::_exit(2);
            const auto outcome = RunConversion(plusPath, path72, TransferDirection::From72To72Plus);
            ::_exit(outcome.text.rfind(c.text, 0) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        fault = {};

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run did not fail as asked";
        EXPECT_EQ(ReadFile(outputPath), MakeImage(0x10000, 104));
        struct stat after {};
        ASSERT_EQ(::stat(outputPath.c_str(), &after), 0);
        if (c.modeAfter != 0) {
            EXPECT_EQ(after.st_mode & 07777, c.modeAfter);
        }
        EXPECT_EQ(after.st_mode & 07777 & ~mode_t{06755}, 0u);
        EXPECT_EQ(after.st_uid, user);
    }
    fs::remove(secondName);
}

// Another program that keeps the output locked is waited for a while, not for ever: the run
// then gives up with the output as it was. (It waits its whole half minute here.)
TEST_F(SaveFailureTest, OutputLockedByAnotherProgramIsGivenUpOnNotWaitedForForEver)
{
    const FirmwareImage oldOutput = MakeImage(5000, 103);
    WriteFile(outputPath, oldOutput);
    fs::create_hard_link(outputPath, secondName);
    const int holder = ::open(outputPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).text,
              "Не могу создать файл " + outputPath.string());

    ::close(holder);
    EXPECT_EQ(ReadFile(outputPath), oldOutput);
}

// Runs writing one output in place take turns: it ends up one whole result or the other.
TEST_F(SaveFailureTest, TwoRunsInPlaceOnOneOutputLeaveOneResult)
{
    WriteFile(outputPath, MakeImage(5000, 95));
    fs::create_hard_link(outputPath, secondName);
    fault.output = InodeOf(outputPath);
    fault.pause = std::chrono::milliseconds(50);
    const FirmwareImage plus = ReadFile(plusPath);
    const FirmwareImage image72 = ReadFile(path72);
    const FirmwareImage to72Plus = testing::ExpectedTransfer(plus, 0x75F50, image72, 0x5F50);
    const FirmwareImage to72 = testing::ExpectedTransfer(image72, 0x5F50, plus, 0x75F50);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ConversionOutcome first, second;
        std::thread other([&] { first = RunConversion(plusPath, path72, TransferDirection::From72To72Plus); });
        second = RunConversion(plusPath, path72, TransferDirection::From72PlusTo72);
        other.join();

        EXPECT_EQ(first.kind, OutcomeKind::Information) << first.text;
        EXPECT_EQ(second.kind, OutcomeKind::Information) << second.text;
        const FirmwareImage found = ReadFile(secondName);
        EXPECT_TRUE(found == to72Plus || found == to72) << found.size() << " bytes, neither result";
    }
}

// A share that gives no locks (an NFS client without its lock daemon): the save goes on without
// them, and leaves nothing but the result.
TEST_F(SaveFailureTest, NoLocksAnywhereStillSavesAndLeavesNoTemporary)
{
    FailCall("flock", ENOLCK);
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "a new output");
        fs::remove(outputPath);
        if (inPlace) {
            WriteFile(outputPath, MakeImage(5000, 96));
            fs::create_hard_link(outputPath, secondName);
        }

        EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);

        EXPECT_EQ(fs::file_size(outputPath), 0x10000u);
        std::vector<std::string> expected{"fw72plus.img", "fw72plus.img.bin", "template72.img"};
        if (inPlace)
            expected.insert(expected.begin() + 2, "second");
        EXPECT_EQ(folder.Names(), expected);
    }
}

}  // namespace
}  // namespace morvane::save
