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
#include <utility>
#include <vector>

#include "read_back.h"
#include "system_calls.h"

namespace morvane::save {
namespace {

// Whether a file just made is this user's alone. On FUSE (ntfs-3g, exFAT) the mount's mask
// decides, not the mode asked for, and a name unlinked while open lives on as .fuse_hidden*.
bool IsPrivate(int fd)
{
    struct stat status {};
    return Calls().fstat(fd, &status) == 0 && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// A file with no name, readable by this user only: beside `folder`'s files where the file
// system allows (so the kernel's copy can share extents), else in $TMPDIR, else in /tmp. A
// place that is missing, cannot be written or would let others read the file is passed over.
StagedFile StagingFile(int folder)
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
        return {std::move(file), {}, true};
    for (const std::string& place : temporaryFolders)
        if (SystemFile file = unnamed(AT_FDCWD, place.c_str()); file.IsOpen())
            return {std::move(file), place, true};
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
            return {std::move(file), place, false};
    }
    return StagedFile();
}

}  // namespace

InPlaceRewrite::InPlaceRewrite(SystemFile output, int folder, std::filesystem::path outputPath, bool readsAreRequests)
    : output_(std::move(output)), folder_(folder), outputPath_(std::move(outputPath)), readsAreRequests_(readsAreRequests)
{
    KeepOldAside();
}

InPlaceRewrite::InPlaceRewrite(SystemFile output, int folder, std::filesystem::path outputPath, bool readsAreRequests,
                               SystemFile staging)
    : output_(std::move(output)),
      folder_(folder),
      outputPath_(std::move(outputPath)),
      readsAreRequests_(readsAreRequests),
      staging_(std::move(staging))
{
    if (!staging_.IsOpen())
        staging_ = StagingFile(folder_).file;
    if (!staging_.IsOpen())
        ThrowFileError(messages::CannotCreate, outputPath_);
}

// A failure no one caught in time still leaves the old contents, as far as they go back.
InPlaceRewrite::~InPlaceRewrite()
{
    try {
        Abandon();
    } catch (...) {
    }
}

// Copied by the kernel, which shares extents on btrfs and XFS. Read only should they have to
// go back (PutBack), which most runs never need.
void InPlaceRewrite::KeepOldAside()
{
    TakeTurns();
    if (Calls().fstat(output_.Get(), &old_) != 0)
        ThrowFileError(messages::ReadFailed);
    const auto oldLength = static_cast<std::uint64_t>(old_.st_size);
    length_ = oldLength;
    backup_ = StagingFile(folder_);
    if (!backup_.file.IsOpen())
        ThrowFileError(messages::CannotCreate, outputPath_);
    if (copy_.Copy(output_.Get(), 0, oldLength, backup_.file.Get(), 0) &&
        Calls().ftruncate(backup_.file.Get(), static_cast<off_t>(oldLength)) != 0)
        ThrowFileError(messages::WriteFailed);
}

// The length first: a run ended from here on is ended while the result is written in file
// order, never with the old file's tail still behind the new bytes.
void InPlaceRewrite::SetLength(std::uint64_t length)
{
    Reserve(static_cast<std::uint64_t>(old_.st_size), length);
    touched_ = true;
    if (Calls().ftruncate(output_.Get(), static_cast<off_t>(length)) != 0)
        ThrowFileError(messages::WriteFailed);
    length_ = length;
}

std::uint64_t InPlaceRewrite::OldBytesEnd() const
{
    return std::min(static_cast<std::uint64_t>(old_.st_size), length_);
}

void InPlaceRewrite::WillWrite(std::uint64_t end)
{
    if (end > length_)
        SetLength(end);
    touched_ = true;
}

void InPlaceRewrite::Commit(const ExpectedContents& expected)
{
    const std::uint64_t newLength = expected.length;
    const bool staged = staging_.IsOpen();
    if (staged)
        KeepOldAside();
    try {
        // Written straight over, what is left is the old tail past the new end.
        if (staged || length_ != newLength)
            SetLength(newLength);
        if (staged)
            copy_.Copy(staging_.Get(), 0, newLength, output_.Get(), 0, OldBytesEnd());
        // A set-ID program that would stay without its bits is not saved.
        if (!KeepMode(old_.st_mode))
            ThrowFileError(messages::CannotCreate, outputPath_);
        if (Calls().fsync(output_.Get()) != 0 || !ReadsBackAs(output_.Get(), expected, readsAreRequests_))
            ThrowFileError(messages::WriteFailed);
    } catch (...) {
        // Memory running out half-way counts too.
        Abandon();
        throw;
    }
    touched_ = false;
    // The result was read back from the disk: a failure the close reports
    // now changes nothing there, and the run is reported as what it did. The lock goes with
    // the descriptor.
    (void)output_.Close();
}

void InPlaceRewrite::Abandon()
{
    if (!std::exchange(touched_, false))
        return;
    if (!PutBack())
        KeepForTheUser();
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
bool InPlaceRewrite::KeepMode(mode_t mode)
{
    struct stat now {};
    if (Calls().fstat(output_.Get(), &now) != 0)
        return false;
    if ((now.st_mode & 07777) == (mode & 07777) || Calls().fchmod(output_.Get(), mode & 07777) == 0)
        return true;
    // Another user's program loses them, as the kernel has it whenever anyone else writes it.
    return now.st_uid != ::geteuid();
}

// Whether the old contents are back, flushed and read back; the failure being reported is the
// first one.
bool InPlaceRewrite::PutBack()
{
    try {
        const struct stat& old = old_;
        const int backup = backup_.file.Get();
        struct stat now {};
        const auto oldLength = static_cast<std::uint64_t>(old.st_size);
        const std::uint64_t written = Calls().fstat(output_.Get(), &now) == 0 ? static_cast<std::uint64_t>(now.st_size) : 0;
        // What was kept aside is what the output must read back as.
        const std::optional<ContentDigest> kept = DigestOf(backup, 0, oldLength, 0);
        if (!kept)
            return false;
        copy_.Copy(backup, 0, oldLength, output_.Get(), 0, std::max(oldLength, written));
        const bool cut = Calls().ftruncate(output_.Get(), static_cast<off_t>(oldLength)) == 0;
        // The old contents are what must come back: bits that will not are no reason to keep a copy.
        (void)KeepMode(old.st_mode);
        return Calls().fsync(output_.Get()) == 0 && cut && ReadsBackAs(output_.Get(), {oldLength, kept->Value()}, readsAreRequests_);
    } catch (...) {
        return false;
    }
}

// The old contents could not be put back, so their copy is the last whole one: it is given a
// name beside where it lies (NAME.old, or NAME.old-2, ...: no file of that name is touched, and
// no later run takes it for a leftover), flushed, and the user is told where it is. A copy that
// never had a name gets one; one that had to lose its own is copied into a new file there.
// Where even that fails, the first failure stands.
void InPlaceRewrite::KeepForTheUser()
{
    const StagedFile& backup = backup_;
    const auto oldLength = static_cast<std::uint64_t>(old_.st_size);
    const SystemFile elsewhere(backup.folder.empty()
                                   ? -1
                                   : Calls().openat(AT_FDCWD, backup.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    const int where = backup.folder.empty() ? folder_ : elsewhere.Get();
    if (where < 0 || Calls().fsync(backup.file.Get()) != 0)
        return;
    const std::filesystem::path shownFolder =
        backup.folder.empty() ? outputPath_.parent_path() : std::filesystem::path(backup.folder);
    for (int number = 1; number <= 100; ++number) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "-" + string.
        std::string name = outputPath_.filename().native() + ".old";
        if (number > 1)
            name.append("-").append(std::to_string(number));
        if (backup.unnamed) {
            if (Calls().linkat(AT_FDCWD, ProcPath(backup.file.Get()).c_str(), where, name.c_str(), AT_SYMLINK_FOLLOW) !=
                0) {
                if (errno == EEXIST)
                    continue;
                return;
            }
        } else {
            SystemFile copy(
                Calls().openat(where, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!copy.IsOpen()) {
                if (errno == EEXIST)
                    continue;
                return;
            }
            bool copied = false;
            try {
                copied = (!copy_.Copy(backup.file.Get(), 0, oldLength, copy.Get(), 0) ||
                          Calls().ftruncate(copy.Get(), static_cast<off_t>(oldLength)) == 0) &&
                         Calls().fsync(copy.Get()) == 0;
            } catch (...) {
            }
            if (!copied) {
                (void)Calls().unlinkat(where, name.c_str(), 0);
                return;
            }
        }
        const SystemFile listing(Calls().openat(where, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (listing.IsOpen())
            (void)Calls().fsync(listing.Get());
        ThrowFileError(messages::OldContentsKeptAs, shownFolder / name);
    }
}

}  // namespace morvane::save
