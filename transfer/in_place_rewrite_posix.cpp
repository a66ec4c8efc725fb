#include "in_place_rewrite_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "system_calls_posix.h"

namespace morvane {
namespace {

// A file with no name, readable by this user only, beside `folder`'s files where the file
// system allows (so the kernel's copy can share extents), else in the temporary folder.
SystemFile StagingFile(int folder)
{
    const char* given = std::getenv("TMPDIR");
    const std::string temporaryFolder = given && given[0] == '/' ? given : "/tmp";
#ifdef O_TMPFILE
    for (const int where : {folder, AT_FDCWD}) {
        SystemFile file(Calls().openat(where, where == folder ? "." : temporaryFolder.c_str(),
                                       O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (file.IsOpen())
            return file;
    }
#else
    (void)folder;
#endif
    std::string pattern = temporaryFolder + "/.morvane-XXXXXX";
    SystemFile file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.IsOpen())
        ::unlink(pattern.c_str());
    return file;
}

}  // namespace

InPlaceRewrite::InPlaceRewrite(SystemFile output, int folder, std::filesystem::path outputPath)
    : output_(std::move(output)), folder_(folder), outputPath_(std::move(outputPath)), staging_(StagingFile(folder))
{
    if (!staging_.IsOpen())
        ThrowFileError(messages::CannotCreate, outputPath_);
}

void InPlaceRewrite::Commit(std::uint64_t newLength)
{
    TakeTurns();
    struct stat old {};
    if (::fstat(output_.Get(), &old) != 0)
        ThrowFileError(messages::ReadFailed);
    const auto oldLength = static_cast<std::uint64_t>(old.st_size);
    SystemFile backup = StagingFile(folder_);
    if (!backup.IsOpen())
        ThrowFileError(messages::CannotCreate, outputPath_);
    if (copy_.Copy(output_.Get(), 0, oldLength, backup.Get(), 0) &&
        Calls().ftruncate(backup.Get(), static_cast<off_t>(oldLength)) != 0)
        ThrowFileError(messages::WriteFailed);
    Reserve(oldLength, newLength);
    try {
        copy_.Copy(staging_.Get(), 0, newLength, output_.Get(), 0, oldLength);
        if (Calls().ftruncate(output_.Get(), static_cast<off_t>(newLength)) != 0)
            ThrowFileError(messages::WriteFailed);
        KeepMode(old.st_mode);
        if (Calls().fsync(output_.Get()) != 0)
            ThrowFileError(messages::WriteFailed);
    } catch (...) {
        // Memory running out half-way counts too.
        PutBack(backup.Get(), old);
        throw;
    }
    // The lock goes with the descriptor; a late failure of the close is one of the flush's.
    if (!output_.Close())
        ThrowFileError(messages::WriteFailed);
}

// Two runs writing one output in place would mix their results. A lock that this file system
// cannot give (an NFS client without its lock daemon) is gone without; one that another
// program keeps is waited for a while, not for ever.
void InPlaceRewrite::TakeTurns()
{
    using namespace std::chrono_literals;
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (Calls().flock(output_.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (std::chrono::steady_clock::now() > giveUp)
            ThrowFileError(messages::CannotCreate, outputPath_);
        std::this_thread::sleep_for(10ms);
    }
}

// Room for what the new contents need beyond the old, found before a byte of the old is
// touched, without changing its length. Where the file system cannot reserve (FUSE sticks) or
// needs room again for every block written over (btrfs), the old contents kept aside cover it.
void InPlaceRewrite::Reserve(std::uint64_t oldLength, std::uint64_t newLength)
{
#ifdef FALLOC_FL_KEEP_SIZE
    if (newLength <= oldLength)
        return;
    int result;
    while ((result = Calls().fallocate(output_.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(newLength))) != 0 &&
           errno == EINTR) {
    }
    if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS)
        return;
    // What was reserved past the end goes again.
    (void)Calls().ftruncate(output_.Get(), static_cast<off_t>(oldLength));
    ThrowFileError(messages::WriteFailed);
#else
    (void)oldLength;
    (void)newLength;
#endif
}

// Writing clears the set-ID bits unless the process may set any (root may); the owner's own
// file gets them back. Another owner's file keeps them cleared, as the kernel meant.
void InPlaceRewrite::KeepMode(mode_t mode)
{
    struct stat now {};
    if (::fstat(output_.Get(), &now) == 0 && (now.st_mode & 07777) != (mode & 07777))
        (void)::fchmod(output_.Get(), mode & 07777);
}

// Best effort: the failure being reported is the first one.
void InPlaceRewrite::PutBack(int backup, const struct stat& old)
{
    try {
        struct stat now {};
        const auto oldLength = static_cast<std::uint64_t>(old.st_size);
        const std::uint64_t written = ::fstat(output_.Get(), &now) == 0 ? static_cast<std::uint64_t>(now.st_size) : 0;
        copy_.Copy(backup, 0, oldLength, output_.Get(), 0, std::max(oldLength, written));
        (void)Calls().ftruncate(output_.Get(), static_cast<off_t>(oldLength));
        KeepMode(old.st_mode);
        (void)Calls().fsync(output_.Get());
    } catch (...) {
    }
}

}  // namespace morvane
