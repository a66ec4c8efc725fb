// SPDX-License-Identifier: GPL-3.0-or-later
#include "atomic_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "read_back.h"
#include "retry_while_busy.h"
#include "system_calls.h"

namespace morvane::save {

// A live run writes its temporary until moments before the rename, and a lock shows a live run
// only to the machine that took it: another machine's run, through a share of this very folder,
// holds none seen here. So a leftover is one that can be locked here and was not written for
// an hour, by the folder's clock, before or after now: a time ahead (a clock set back since, a
// copied stamp) is no live run's either. And only this user's own: another's, of the same name,
// may be anything they keep.
constexpr time_t QuietForAnHour = 60 * 60;

namespace {

// Each name in the folder `listing` is open on, read through the call table: the C library's
// stream would look at the folder once more, a round trip on a share.
template <typename Visit>
void ForEachName(int listing, Visit visit)
{
    alignas(8) char entries[32768];
    for (ssize_t got; (got = Calls().getdents(listing, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            if (entry->d_reclen == 0)
                return;
            visit(entry->d_name);
            at += entry->d_reclen;
        }
    }
}

}  // namespace

void RemoveLeftoverTemporaries(int folder, time_t now, const std::string& own)
{
    ForEachName(folder, [&](const char* name) {
        // This run's own is live: opening it would only cost a round trip on a share.
        if (!IsTemporaryName(name) || name == own)
            return;
        // A temporary has its old output's mode: one of a file its owner may only write opens so.
        constexpr int asIs = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        SystemFile leftover(Calls().openat(folder, name, O_RDONLY | asIs, 0));
        if (!leftover.IsOpen() && errno == EACCES)
            leftover.Reset(Calls().openat(folder, name, O_WRONLY | asIs, 0));
        struct stat opened {};
        struct stat named {};
        if (leftover.IsOpen() && Calls().fstat(leftover.Get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
            opened.st_uid == ::geteuid() && (opened.st_mtime <= now - QuietForAnHour || opened.st_mtime >= now + QuietForAnHour) &&
            Calls().flock(leftover.Get(), LOCK_EX | LOCK_NB) == 0 &&
            Calls().fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, opened) &&
            Calls().unlinkat(folder, name, 0) != 0 && errno == EBUSY) {
            leftover.Close();
            RetryWhileBusy([&] { return Calls().unlinkat(folder, name, 0) == 0; });
        }
    });
}

AtomicReplacement::AtomicReplacement(int folder, int listing, std::string name, std::filesystem::path outputPath)
    : folder_(folder), listing_(listing), name_(std::move(name)), outputPath_(std::move(outputPath))
{
}

AtomicReplacement::~AtomicReplacement()
{
    if (committed_)
        return;
    file_.Close();
    if (!temporaryName_.empty())
        RetryWhileBusy([&] { return Calls().unlinkat(folder_, temporaryName_.c_str(), 0) == 0; });
}

bool AtomicReplacement::Create(mode_t mode)
{
#ifdef O_TMPFILE
    // Where Linux allows, the new contents have no name until they are whole and on the disk,
    // so a run killed while writing leaves nothing behind.
    file_.Reset(Calls().openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    // Locked too, for the moment it has a temporary name before the rename.
    if (file_.IsOpen() && Calls().faccessat(AT_FDCWD, ProcPath(file_.Get()).c_str(), F_OK, 0) == 0 &&
        Calls().flock(file_.Get(), LOCK_EX) == 0)
        return true;
    file_.Close();
#endif
    return CreateNamed(mode);
}

bool AtomicReplacement::CreateNamed(mode_t mode)
{
    temporaryName_ = WithFreshTemporaryName([&](const std::string& candidate) {
        file_.Reset(Calls().openat(folder_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!file_.IsOpen())
            return errno == EEXIST ? NameAttempt::Taken : NameAttempt::Failed;
        // Locked before anything is written, and still under its name once locked: another
        // run's clean-up may have taken it in between, and then another name is tried. Where
        // no lock can be had at all (an NFS client without its lock daemon), no run's clean-up
        // can lock it either, and it is kept unlocked.
        const bool locked = Calls().flock(file_.Get(), LOCK_EX | LOCK_NB) == 0;
        const bool lockable = locked || errno == EWOULDBLOCK;
        struct stat opened {};
        struct stat named {};
        if ((locked || !lockable) && Calls().fstat(file_.Get(), &opened) == 0 &&
            Calls().fstatat(folder_, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, opened))
            return NameAttempt::Made;
        file_.Close();
        return NameAttempt::Taken;
    });
    return !temporaryName_.empty();
}

bool AtomicReplacement::GiveTemporaryName()
{
    const std::string source = ProcPath(file_.Get());
    temporaryName_ = WithFreshTemporaryName([&](const std::string& candidate) {
        if (Calls().linkat(AT_FDCWD, source.c_str(), folder_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return NameAttempt::Made;
        return errno == EEXIST ? NameAttempt::Taken : NameAttempt::Failed;
    });
    return !temporaryName_.empty();
}

bool AtomicReplacement::Commit(mode_t mode, const ExpectedContents& expected, const FileSystemAnswers& fileSystem)
{
    // Writing cleared the set-ID bits, unless the process may set any (root may): back on now
    // that the contents are whole.
    if ((mode & (S_ISUID | S_ISGID)) != 0 && Calls().fchmod(file_.Get(), mode) != 0)
        ThrowFileError(messages::CannotCreate, outputPath_);
    if (Calls().fsync(file_.Get()) != 0 || Calls().fstat(file_.Get(), &written_) != 0)
        ThrowFileError(messages::WriteFailed);
    // A stick may lose or garble what it was given and still report it written: what is not on
    // the disk as meant never takes the output's place.
    if (!ReadsBackAs(file_.Get(), expected, fileSystem.readsAreRequests))
        ThrowFileError(messages::WriteFailed);
    if (temporaryName_.empty() && !GiveTemporaryName())
        ThrowFileError(messages::CannotCreate, outputPath_);
    // The lock lives as long as any descriptor of the file: held through the rename, so that no
    // other run's clean-up takes the temporary, while the close still reports a late failure.
    SystemFile lockHolder(Calls().fcntl(file_.Get(), F_DUPFD_CLOEXEC, 0));
    if (!file_.Close())
        ThrowFileError(messages::WriteFailed);
    if (!Rename(lockHolder)) {
        if (errno == EEXIST)
            return false;
        ThrowFileError(messages::CannotCreate, outputPath_);
    }
    committed_ = true;
    // Past the rename the old file is gone: a failed flush can no longer keep it, but it must
    // not end in "saved".
    if ((fileSystem.renamedFileNeedsFlush && !FlushUnderNewName(lockHolder)) || !FlushFolder(lockHolder.Get()))
        ThrowFileError(messages::WriteFailed);
    return true;
}

SystemFile AtomicReplacement::OpenWritten() const { return OpenWrittenAs(temporaryName_); }

SystemFile AtomicReplacement::OpenWrittenAs(const std::string& name) const
{
    SystemFile opened(Calls().openat(folder_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat status {};
    if (!opened.IsOpen() || Calls().fstat(opened.Get(), &status) != 0 || !SameFile(status, written_))
        return SystemFile();
    return opened;
}

// Where the server refuses to rename a file that is open, the lock goes first. The temporary
// is not an hour quiet, so no other run takes it in between.
bool AtomicReplacement::Rename(SystemFile& lockHolder) const
{
    const auto rename = [&] { return Calls().renameat(folder_, temporaryName_.c_str(), folder_, name_.c_str()) == 0; };
    if (rename())
        return true;
    if (errno != EBUSY || !lockHolder.IsOpen())
        return false;
    lockHolder.Close();
    return RetryWhileBusy(rename);
}

// The flush before the rename stored the file under its temporary name only. btrfs logs an
// fsync by name and kernel FAT keeps a file's size and first cluster in its folder entry: a
// power cut within the next half minute left the output empty there, or old. Flushed again
// under its new name, both keep it. On ext4 and XFS the folder's flush commits the rename with
// all before it, and this one cost a tenth of a small image's run.
bool AtomicReplacement::FlushUnderNewName(const SystemFile& lockHolder) const
{
    if (lockHolder.IsOpen())
        return Calls().fsync(lockHolder.Get()) == 0;
    // The lock went for a share's rename; another run may have put its own file there since.
    const SystemFile renamed = OpenWrittenAs(name_);
    return !renamed.IsOpen() || Calls().fsync(renamed.Get()) == 0;
}

// Without this a power cut right after the rename could leave the old file in the folder. A
// folder that may be written but not read (0333) cannot be opened to be flushed, and some file
// systems flush no folder (EINVAL): their whole file system is, then, through `fileThere`.
bool AtomicReplacement::FlushFolder(int fileThere) const
{
    if (listing_ >= 0 && Calls().fsync(listing_) == 0)
        return true;
    if (listing_ >= 0 && errno != EINVAL && errno != EROFS)
        return false;
    return fileThere < 0 || Calls().syncfs(fileThere) == 0;
}

}  // namespace morvane::save
