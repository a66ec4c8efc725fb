#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_layer_shared.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Where the kernel's copy is missing, the bytes pass through a buffer of this size.
constexpr std::size_t CopyBufferSize = 1u << 20;

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A regular file opened for reading the normal way, so that the open waits for another
// holder's lease (Samba, NFS) to be broken as any program's would. What the path names is
// looked at first without opening it, so a FIFO or a device can never block the open.
int OpenRegularFileForReading(const fs::path& path, struct stat& status)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
#ifdef O_PATH
    SystemFile located(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!located.IsOpen() || ::fstat(located.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    // Reopened through the located file itself, so nothing swapped in at the path since counts.
    const int reopened = ::open(ProcPath(located.Get()).c_str(), flags);
    if (reopened >= 0 || errno != ENOENT)
        return reopened;
#endif
    // Without /proc: non-blocking, and checked once open.
    SystemFile fd(::open(path.c_str(), flags | O_NONBLOCK));
    if (!fd.IsOpen() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    return fd.Release();
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    WriteInPieces(bytes, [fd](const std::uint8_t* at, std::size_t length) {
        ssize_t written;
        while ((written = ::write(fd, at, length)) < 0 && errno == EINTR) {
        }
        return written;
    });
}

void ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> into)
{
    ReadInPieces(offset, into, [fd](std::uint64_t at, std::uint8_t* bytes, std::size_t length) {
        ssize_t got;
        while ((got = ::pread(fd, bytes, length, static_cast<off_t>(at))) < 0 && errno == EINTR) {
        }
        return got;
    });
}

// Errors that mean "this kernel or file system cannot copy these two files", not a failure.
bool KernelCannotCopy(int error)
{
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP ||
           error == EBADF || error == EPERM;
}

}  // namespace

// Any write moves the change time, which no program can set back.
FileStamp StampFrom(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_size),
            static_cast<std::uint64_t>(status.st_ctim.tv_sec) * 1'000'000'000u +
                static_cast<std::uint64_t>(status.st_ctim.tv_nsec)};
}

FileStamp StampOf(const SystemFile& file)
{
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0)
        ThrowFileError(messages::ReadFailed);
    return StampFrom(status);
}

InputFile::InputFile(const std::filesystem::path& path) : state_(std::make_unique<State>())
{
    // The stamp is of the file as it was looked at before it was opened, so a write in between
    // counts as a change too.
    struct stat status {};
    state_->file.Reset(OpenRegularFileForReading(path, status));
    if (!state_->file.IsOpen())
        ThrowFileError(messages::CannotOpen, path);
    state_->opened = StampFrom(status);
}

void InputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const
{
    morvane::ReadAt(state_->file.Get(), offset, into);
}

struct OutputReplacement::State : ReplacementCommon {
    SystemFile folder;          // where the output really lies
    std::string name;           // the output's name in that folder
    bool exists = false;
    struct stat existing {};    // the file to be replaced, when it exists
    struct stat created {};     // the new file, once KeepOwner() has given it what it could
    mode_t keptMode = 0;        // what KeepRights() gave it
    bool madePlaceholder = false;  // an empty file created at a dangling link's target
    std::string temporaryName;  // empty while the new file has no name at all

    // Rewriting the existing file in place, where a new file could not be it to everyone who
    // uses it. Nothing is written before Commit(), so the inputs are checked first.
    bool inPlace = false;
    struct PendingCopy {
        SystemFile from;  // the input's own descriptor, which outlives its InputFile
        FileStamp stamp;  // the input as it was read
        std::uint64_t offset;
        std::uint64_t length;
        std::uint64_t at;  // where it goes in the output
    };
    std::vector<PendingCopy> pendingCopies;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pendingWrites;
    std::uint64_t newLength = 0;

    ~State();

    void Prepare();
    void Locate();
    void LocateByDescriptor(int fd, bool outputIsLink);
    bool FolderIsAppendOnly() const;
    bool OthersMayWriteFolder() const;
    bool MayRewriteInPlace() const;
    void RemoveLeftoverTemporaries() const;
    bool CreateNewFile();
    void DropNewFile();
    bool KeepOwner();
    void KeepRights();
    bool KeepAccessListAndAttributes();
    void OpenInPlace();
    bool GiveTemporaryName(const std::string& source, int flags);
    bool CopyKeepingHoles(int input, std::uint64_t offset, std::uint64_t length);
    void CopyRange(int input, std::uint64_t offset, std::uint64_t length);
    void CopyThroughBuffer(int input, std::uint64_t offset, std::uint64_t length);
    void Clear(std::uint64_t at, std::uint64_t length);
    void WriteZeros(std::uint64_t at, std::uint64_t length);
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void Reserve();
    void CommitInPlace();

    bool kernelCopies = true;  // until the kernel says it cannot copy between these files
};

// The kernel follows any link at the output path, so its protections (fs.protected_symlinks
// among them) hold; the folder and name the new file goes to are then read off what it opened.
void OutputReplacement::State::Locate()
{
    struct stat linkStatus {};
    if (::lstat(outputPath.c_str(), &linkStatus) != 0) {
        // A name too long, a missing folder or no access: refused before anything is written.
        if (errno != ENOENT)
            CannotCreate();
        const fs::path parent = outputPath.parent_path();
        folder.Reset(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        name = outputPath.filename().native();
        if (!folder.IsOpen() || name.empty())
            CannotCreate();
        return;
    }

    SystemFile target(::open(outputPath.c_str(), O_PATH | O_CLOEXEC));
    // A dangling link: its target is created wherever, and only where, the kernel itself lets
    // an open create it. Only /proc tells where that was, so without it nothing is created.
    if (!target.IsOpen() && errno == ENOENT && S_ISLNK(linkStatus.st_mode) &&
        ::access("/proc/self/fd", F_OK) == 0) {
        target.Reset(::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
        madePlaceholder = target.IsOpen();
    }
    if (!target.IsOpen() || ::fstat(target.Get(), &existing) != 0 || !S_ISREG(existing.st_mode))
        CannotCreate();
    exists = !madePlaceholder;
    LocateByDescriptor(target.Get(), S_ISLNK(linkStatus.st_mode));
    // Once its place is known the empty file goes again, so that a run killed from here on
    // leaves the link dangling as it was; the rename creates the target.
    struct stat placed {};
    if (madePlaceholder && ::fstatat(folder.Get(), name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(placed, existing) && ::unlinkat(folder.Get(), name.c_str(), 0) == 0)
        madePlaceholder = false;
}

void OutputReplacement::State::LocateByDescriptor(int fd, bool outputIsLink)
{
    std::string real(4096, '\0');
    const ssize_t length = ::readlink(ProcPath(fd).c_str(), real.data(), real.size());
    if (length > 0 && static_cast<std::size_t>(length) < real.size() && real[0] == '/') {
        real.resize(static_cast<std::size_t>(length));
        const fs::path realPath(real);
        folder.Reset(::open(realPath.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        name = realPath.filename().native();
    } else if (!outputIsLink) {
        // Without /proc a link cannot be placed; a plain file lies where it was named.
        const fs::path parent = outputPath.parent_path();
        folder.Reset(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        name = outputPath.filename().native();
    }
    // The file must still be there, under that name, once the folder is held.
    struct stat there {};
    if (!folder.IsOpen() || name.empty() || ::fstatat(folder.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(there, existing))
        CannotCreate();
    // A file the user may not write is not replaced behind their back by a rename.
    if (exists && ::faccessat(folder.Get(), name.c_str(), W_OK, 0) != 0)
        CannotCreate();
}

// A folder marked append-only takes a new name but never gives one up: found out before
// anything is written, or every run would leave a whole temporary there.
bool OutputReplacement::State::FolderIsAppendOnly() const
{
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    const SystemFile listing(::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    return listing.IsOpen() && ::ioctl(listing.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
#else
    return false;
#endif
}

bool OutputReplacement::State::OthersMayWriteFolder() const
{
    struct stat status {};
    return ::fstat(folder.Get(), &status) != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Where another user may have left the name (a shared folder), a file's other names are never
// written through: the link may have been planted to make this run overwrite something else.
bool OutputReplacement::State::MayRewriteInPlace() const
{
    return exists && (existing.st_nlink <= 1 || !OthersMayWriteFolder());
}

// Runs that were killed where the new file must have a name from the start (no O_TMPFILE: FUSE
// sticks, or no /proc) left their temporaries. Each run holds a lock on its own while it
// writes, so what can be locked belongs to no live run and goes.
void OutputReplacement::State::RemoveLeftoverTemporaries() const
{
    const int listing = ::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (!IsTemporaryName(entry->d_name))
            continue;
        SystemFile leftover(::openat(folder.Get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        struct stat named {};
        if (leftover.IsOpen() && ::fstat(leftover.Get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(leftover.Get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder.Get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, opened))
            ::unlinkat(folder.Get(), entry->d_name, 0);
    }
    ::closedir(entries);
}

bool OutputReplacement::State::CreateNewFile()
{
    const mode_t mode = exists ? (existing.st_mode & 0777) : mode_t{0666};
#ifdef O_TMPFILE
    // Where Linux allows, the new contents have no name until they are whole and on the disk,
    // so a run killed while writing leaves nothing behind.
    file.Reset(::openat(folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    // Locked too, for the moment it has a temporary name before the rename.
    if (file.IsOpen() && ::access(ProcPath(file.Get()).c_str(), F_OK) == 0 && ::flock(file.Get(), LOCK_EX) == 0)
        return true;
    file.Close();
#endif
    temporaryName = WithFreshTemporaryName([&](const std::string& candidate) {
        file.Reset(::openat(folder.Get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!file.IsOpen())
            return errno == EEXIST ? NameAttempt::Taken : NameAttempt::Failed;
        // Locked before anything is written, and still under its name once locked: another
        // run's clean-up may have taken it in between, and then another name is tried.
        struct stat opened {};
        struct stat named {};
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(file.Get(), &opened) == 0 &&
            ::fstatat(folder.Get(), candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(named, opened))
            return NameAttempt::Made;
        file.Close();
        return NameAttempt::Taken;
    });
    return !temporaryName.empty();
}

void OutputReplacement::State::DropNewFile()
{
    file.Close();
    if (!temporaryName.empty())
        ::unlinkat(folder.Get(), temporaryName.c_str(), 0);
    temporaryName.clear();
}

// Gives the new file the replaced one's owner and group, where the process may (root may);
// false when it has another owner or group after all.
bool OutputReplacement::State::KeepOwner()
{
    if (!exists)
        return true;
    if (::fstat(file.Get(), &created) != 0)
        CannotCreate();
    if (created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) {
        if (::fchown(file.Get(), existing.st_uid, existing.st_gid) != 0)
            (void)::fchown(file.Get(), static_cast<uid_t>(-1), existing.st_gid);
        if (::fstat(file.Get(), &created) != 0)
            CannotCreate();
    }
    return created.st_uid == existing.st_uid && created.st_gid == existing.st_gid;
}

// The replaced file's mode, after the owner (changing the owner clears the set-ID bits). A new
// file that someone else now owns never gets set-user-ID or set-group-ID: that would hand out
// the old owner's rights.
void OutputReplacement::State::KeepRights()
{
    if (!exists)
        return;  // a new output has 0666 less the creation mask, as open() gave it
    mode_t wanted = existing.st_mode & 07777;
    if (created.st_uid != existing.st_uid)
        wanted &= static_cast<mode_t>(~S_ISUID);
    if (created.st_gid != existing.st_gid)
        wanted &= static_cast<mode_t>(~S_ISGID);
    // Some file systems refuse chmod altogether; the mode is changed only when it differs.
    if ((created.st_mode & 07777) != wanted && ::fchmod(file.Get(), wanted) != 0)
        CannotCreate();
    keptMode = wanted;
}

#ifdef __linux__
// The extended attributes `file` has by name: empty where the file system keeps none.
std::vector<std::string> AttributeNames(int file)
{
    for (;;) {
        const ssize_t size = ::flistxattr(file, nullptr, 0);
        if (size <= 0)
            return {};
        std::string list(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::flistxattr(file, list.data(), list.size());
        if (got < 0 && errno == ERANGE)
            continue;  // another process added one meanwhile
        if (got < 0)
            return {};
        std::vector<std::string> names;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += names.back().size() + 1)
            names.emplace_back(list.c_str() + at);
        return names;
    }
}

// The value of `file`'s attribute `name`; none where it is gone or unreadable.
std::optional<std::string> AttributeValue(int file, const std::string& name)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(file, name.c_str(), nullptr, 0);
        if (size < 0)
            return std::nullopt;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(file, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return std::nullopt;
        value.resize(static_cast<std::size_t>(got));
        return value;
    }
}
#endif

// What cp -p keeps beyond the mode: the access list, so that the new file gives no one more
// access than the old one did, and the user's own attributes. File capabilities are never
// carried over, as set-ID bits are not to a file of another owner, nor anything the system
// gives a new file itself (security labels).
bool OutputReplacement::State::KeepAccessListAndAttributes()
{
#ifdef __linux__
    if (!exists)
        return true;
    // The old file itself, as located; the access check above means it may be opened to write.
    constexpr int asIs = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    SystemFile old(::openat(folder.Get(), name.c_str(), O_RDONLY | asIs));
    if (!old.IsOpen())
        old.Reset(::openat(folder.Get(), name.c_str(), O_WRONLY | asIs));
    struct stat opened {};
    if (!old.IsOpen() || ::fstat(old.Get(), &opened) != 0 || !SameFile(opened, existing))
        CannotCreate();
    static constexpr std::string_view accessList = "system.posix_acl_access";
    for (const std::string& attribute : AttributeNames(old.Get())) {
        const bool isAccessList = attribute == accessList;
        if (!isAccessList && !attribute.starts_with("user."))
            continue;
        const std::optional<std::string> value = AttributeValue(old.Get(), attribute);
        if (!value)
            continue;
        // Without its access list the new file would give the old one's wider mask to all it names.
        if (::fsetxattr(file.Get(), attribute.c_str(), value->data(), value->size(), 0) != 0 && isAccessList)
            return false;
    }
#endif
    return true;
}

// The existing file itself, as located, opened to be written over.
void OutputReplacement::State::OpenInPlace()
{
    inPlace = true;
    file.Reset(::openat(folder.Get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!file.IsOpen() || ::fstat(file.Get(), &opened) != 0 || !SameFile(opened, existing) ||
        ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
        CannotCreate();
}

bool OutputReplacement::State::GiveTemporaryName(const std::string& source, int flags)
{
    temporaryName = WithFreshTemporaryName([&](const std::string& candidate) {
        if (::linkat(AT_FDCWD, source.c_str(), folder.Get(), candidate.c_str(), flags) == 0)
            return NameAttempt::Made;
        return errno == EEXIST ? NameAttempt::Taken : NameAttempt::Failed;
    });
    return !temporaryName.empty();
}

void OutputReplacement::State::CopyThroughBuffer(int input, std::uint64_t offset, std::uint64_t length)
{
    if (length > 0 && copyBuffer.empty())
        copyBuffer.resize(CopyBufferSize);
    while (length > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, copyBuffer.size()));
        const std::span<std::uint8_t> bytes(copyBuffer.data(), piece);
        ReadAt(input, offset, bytes);
        WriteAll(file.Get(), bytes);
        offset += piece;
        length -= piece;
    }
}

// Here rather than in ~OutputReplacement, so that it also runs when the constructor throws.
OutputReplacement::State::~State()
{
    if (committed)
        return;
    file.Close();
    if (!temporaryName.empty())
        ::unlinkat(folder.Get(), temporaryName.c_str(), 0);
    struct stat placeholder {};
    if (madePlaceholder && ::fstatat(folder.Get(), name.c_str(), &placeholder, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(placeholder, existing) && placeholder.st_size == 0)
        ::unlinkat(folder.Get(), name.c_str(), 0);
}

// A rename gives the output a new file. Where that new file could not be the old one to
// everyone who uses it (another owner or group, other names, an access list that cannot be
// set) or the folder refuses it, the existing file is written over instead, as an editor does.
void OutputReplacement::State::Prepare()
{
    Locate();
    const bool mayRewrite = MayRewriteInPlace();
    const bool appendOnly = FolderIsAppendOnly();
    if (mayRewrite && (existing.st_nlink > 1 || appendOnly))
        return OpenInPlace();
    if (appendOnly)
        CannotCreate();
    RemoveLeftoverTemporaries();
    // Only a folder that refuses the new name is a reason to write in place; a full disk or
    // a broken stick is not.
    if (!CreateNewFile()) {
        if (!mayRewrite || (errno != EACCES && errno != EPERM))
            CannotCreate();
        return OpenInPlace();
    }
    if (!KeepOwner() && mayRewrite) {
        DropNewFile();
        return OpenInPlace();
    }
    KeepRights();
    if (!KeepAccessListAndAttributes()) {
        DropNewFile();
        if (!mayRewrite)
            CannotCreate();
        OpenInPlace();
    }
}

OutputReplacement::OutputReplacement(const std::filesystem::path& outputPath) : state_(std::make_unique<State>())
{
    state_->outputPath = outputPath;
    state_->Prepare();
}

OutputReplacement::~OutputReplacement() = default;

void OutputReplacement::State::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    const int fd = file.Get();
    WriteInPieces(bytes, [fd, offset, start = bytes.data()](const std::uint8_t* at, std::size_t length) {
        const auto position = static_cast<off_t>(offset + static_cast<std::uint64_t>(at - start));
        ssize_t written;
        while ((written = ::pwrite(fd, at, length, position)) < 0 && errno == EINTR) {
        }
        return written;
    });
}

void OutputReplacement::Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    if (state_->inPlace)
        state_->pendingWrites.emplace_back(offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    else
        state_->WriteAt(offset, bytes);
}

void OutputReplacement::State::CopyRange(int input, std::uint64_t offset, std::uint64_t length)
{
#ifdef __linux__
    while (length > 0 && kernelCopies) {
        auto from = static_cast<off_t>(offset);
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, std::uint64_t{1} << 30));
        const ssize_t copied = ::copy_file_range(input, &from, file.Get(), nullptr, piece, 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 && KernelCannotCopy(errno)) {
            kernelCopies = false;
            break;
        }
        if (copied < 0)
            ThrowFileError(messages::WriteFailed);
        if (copied == 0)
            ThrowFileError(messages::ReadFailed);
        offset += static_cast<std::uint64_t>(copied);
        length -= static_cast<std::uint64_t>(copied);
    }
#endif
    CopyThroughBuffer(input, offset, length);
}

// Zeros where the existing file had bytes: a hole where the file system can make one.
void OutputReplacement::State::Clear(std::uint64_t at, std::uint64_t length)
{
    const auto oldLength = static_cast<std::uint64_t>(existing.st_size);
    length = at < oldLength ? std::min(length, oldLength - at) : 0;
    if (length == 0)
        return;
#ifdef FALLOC_FL_PUNCH_HOLE
    if (::fallocate(file.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                    static_cast<off_t>(length)) == 0)
        return;
#endif
    WriteZeros(at, length);
}

void OutputReplacement::State::WriteZeros(std::uint64_t at, std::uint64_t length)
{
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min<std::uint64_t>(length, CopyBufferSize)));
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, zeros.size()));
        WriteAt(at + done, std::span(zeros.data(), piece));
        done += piece;
    }
}

// Copies the regions of `input` that hold data to the new file's position; its holes stay
// holes (or are cleared, in a file written over). The position ends past the range. Returns
// whether the range ends in a hole, which only setting the length can make.
bool OutputReplacement::State::CopyKeepingHoles(int input, std::uint64_t offset, std::uint64_t length)
{
    bool endsInHole = false;
    const std::uint64_t end = offset + length;
    while (offset < end) {
        std::uint64_t dataStart = offset;
        std::uint64_t dataEnd = end;
#ifdef SEEK_DATA
        // Where the system cannot tell, the whole range counts as data.
        const off_t data = ::lseek(input, static_cast<off_t>(offset), SEEK_DATA);
        if (data >= 0) {
            dataStart = std::min(static_cast<std::uint64_t>(data), end);
            const off_t hole = ::lseek(input, data, SEEK_HOLE);
            dataEnd = hole >= 0 ? std::min(static_cast<std::uint64_t>(hole), end) : end;
        } else if (errno == ENXIO) {
            dataStart = end;  // nothing but a hole to the end of the file
        }
#endif
        if (dataStart > offset) {
            const off_t position = ::lseek(file.Get(), 0, SEEK_CUR);
            if (position < 0)
                ThrowFileError(messages::WriteFailed);
            if (inPlace)
                Clear(static_cast<std::uint64_t>(position), dataStart - offset);
            if (::lseek(file.Get(), static_cast<off_t>(dataStart - offset), SEEK_CUR) < 0)
                ThrowFileError(messages::WriteFailed);
        }
        endsInHole = dataStart == end;
        if (dataStart < end)
            CopyRange(input, dataStart, dataEnd - dataStart);
        offset = std::max(dataEnd, dataStart);
    }
    return endsInHole;
}

void OutputReplacement::AppendFrom(const InputFile& input, std::uint64_t offset, std::uint64_t length)
{
    State& state = *state_;
    const int from = input.state_->file.Get();
    // Past the input's end there are no holes to keep, only bytes missing.
    if (offset + length > input.Length())
        ThrowFileError(messages::ReadFailed);
    const std::uint64_t at = state.newLength;
    state.newLength += length;
    if (state.inPlace) {
        SystemFile own(::fcntl(from, F_DUPFD_CLOEXEC, 0));
        if (!own.IsOpen())
            ThrowFileError(messages::ReadFailed);
        state.pendingCopies.push_back({std::move(own), input.state_->opened, offset, length, at});
        return;
    }
    if (state.CopyKeepingHoles(from, offset, length) &&
        ::ftruncate(state.file.Get(), static_cast<off_t>(state.newLength)) != 0)
        ThrowFileError(messages::WriteFailed);
}

// Room for the whole new contents before a byte of the old is touched: a full disk is then
// found while the file is still as it was. Where the file system cannot reserve (FUSE sticks),
// zeros past the old end claim what the new contents need beyond it.
void OutputReplacement::State::Reserve()
{
#ifdef __linux__
    int result;
    while ((result = ::fallocate(file.Get(), 0, 0, static_cast<off_t>(newLength))) != 0 && errno == EINTR) {
    }
    if (result == 0)
        return;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        ThrowFileError(messages::WriteFailed);
#endif
    const auto oldLength = static_cast<std::uint64_t>(existing.st_size);
    if (newLength <= oldLength)
        return;
    try {
        WriteZeros(oldLength, newLength - oldLength);
    } catch (const FileError&) {
        // The old contents are untouched; their length is made what it was.
        (void)::ftruncate(file.Get(), static_cast<off_t>(oldLength));
        throw;
    }
}

void OutputReplacement::State::CommitInPlace()
{
    Reserve();
    for (const PendingCopy& copy : pendingCopies) {
        struct stat from {};
        if (::fstat(copy.from.Get(), &from) != 0)
            ThrowFileError(messages::ReadFailed);
        // The output is that input itself (the same file under another name): already there.
        if (SameFile(from, existing) && copy.offset == copy.at)
            continue;
        if (::lseek(file.Get(), static_cast<off_t>(copy.at), SEEK_SET) < 0)
            ThrowFileError(messages::WriteFailed);
        CopyKeepingHoles(copy.from.Get(), copy.offset, copy.length);
        // Read after the inputs were checked: checked again.
        if (StampOf(copy.from) != copy.stamp)
            ThrowFileError(messages::ReadFailed);
    }
    for (const auto& [offset, bytes] : pendingWrites)
        WriteAt(offset, bytes);
    if (::ftruncate(file.Get(), static_cast<off_t>(newLength)) != 0 || ::fsync(file.Get()) != 0 || !file.Close())
        ThrowFileError(messages::WriteFailed);
    committed = true;
}

void OutputReplacement::Commit()
{
    State& state = *state_;
    if (state.inPlace)
        return state.CommitInPlace();
    // Writing cleared the set-ID bits, unless the process may set any (root may): back on now
    // that the contents are whole.
    if ((state.keptMode & (S_ISUID | S_ISGID)) != 0 && ::fchmod(state.file.Get(), state.keptMode) != 0)
        state.CannotCreate();
    if (::fsync(state.file.Get()) != 0)
        ThrowFileError(messages::WriteFailed);
    if (state.temporaryName.empty() && !state.GiveTemporaryName(ProcPath(state.file.Get()), AT_SYMLINK_FOLLOW))
        state.CannotCreate();
    // The lock lives as long as any descriptor of the file: held through the rename, so that no
    // other run's clean-up takes the temporary, while the close still reports a late failure.
    const SystemFile lockHolder(::fcntl(state.file.Get(), F_DUPFD_CLOEXEC, 0));
    if (!state.file.Close())
        ThrowFileError(messages::WriteFailed);
    if (::renameat(state.folder.Get(), state.temporaryName.c_str(), state.folder.Get(), state.name.c_str()) != 0)
        state.CannotCreate();
    state.committed = true;
    // Without this a power cut right after the rename could leave the old file in the folder.
    SystemFile folder(::openat(state.folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsOpen())
        ::fsync(folder.Get());
}

}  // namespace morvane
