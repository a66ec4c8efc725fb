// SPDX-License-Identifier: GPL-3.0-or-later
#include "in_place_rewrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "system_calls.h"

namespace morvane {
namespace {

// Whether a file just made is this user's alone. On FUSE (ntfs-3g, exFAT) the mount's mask
// decides, not the mode asked for, and a name unlinked while open lives on as .fuse_hidden*.
bool IsPrivate(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// A file with no name, readable by this user only: beside `folder`'s files where the file
// system allows (so the kernel's copy can share extents), else in $TMPDIR, else in /tmp. A
// place that is missing, cannot be written or would let others read the file is passed over.
SystemFile StagingFile(int folder)
{
    std::vector<std::string> temporaryFolders;
    if (const char* given = std::getenv("TMPDIR"); given && given[0] == '/')
        temporaryFolders.emplace_back(given);
    temporaryFolders.emplace_back("/tmp");
#ifdef O_TMPFILE
    const auto unnamed = [](int where, const char* path) {
        SystemFile file(Calls().openat(where, path, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        return file.IsOpen() && IsPrivate(file.Get()) ? std::move(file) : SystemFile();
    };
    if (SystemFile file = unnamed(folder, "."); file.IsOpen())
        return file;
    for (const std::string& place : temporaryFolders)
        if (SystemFile file = unnamed(AT_FDCWD, place.c_str()); file.IsOpen())
            return file;
#else
    (void)folder;
#endif
    for (const std::string& place : temporaryFolders) {
        std::string pattern = place + "/.morvane-XXXXXX";
        SystemFile file(Calls().mkostemp(pattern.data(), O_CLOEXEC));
        if (!file.IsOpen())
            continue;
        const bool madePrivate = IsPrivate(file.Get());
        const bool nameGone = Calls().unlinkat(AT_FDCWD, pattern.c_str(), 0) == 0;
        if (madePrivate && nameGone && IsPrivate(file.Get()))
            return file;
    }
    return SystemFile();
}

}  // namespace

InPlaceRewrite::InPlaceRewrite(SystemFile output, int folder, std::filesystem::path outputPath)
    : InPlaceRewrite(std::move(output), folder, std::move(outputPath), StagingFile(folder))
{
}

InPlaceRewrite::InPlaceRewrite(SystemFile output, int folder, std::filesystem::path outputPath, SystemFile staging)
    : output_(std::move(output)), folder_(folder), outputPath_(std::move(outputPath)), staging_(std::move(staging))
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
        // The length first: a run ended from here on is ended in the one copy, never after it
        // with the old file's tail still behind the new bytes.
        if (Calls().ftruncate(output_.Get(), static_cast<off_t>(newLength)) != 0)
            ThrowFileError(messages::WriteFailed);
        copy_.Copy(staging_.Get(), 0, newLength, output_.Get(), 0, std::min(oldLength, newLength));
        KeepMode(old.st_mode);
        if (Calls().fsync(output_.Get()) != 0)
            ThrowFileError(messages::WriteFailed);
    } catch (...) {
        // Memory running out half-way counts too.
        PutBack(backup.Get(), old);
        throw;
    }
    // The flush succeeded, so the whole result is on the disk: a failure the close reports
    // now changes nothing there, and the run is reported as what it did. The lock goes with
    // the descriptor.
    (void)output_.Close();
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
        (void)Calls().fchmod(output_.Get(), mode & 07777);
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
