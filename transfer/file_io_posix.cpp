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

FileStamp StampOf(const SystemFile& file)
{
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0)
        ThrowFileError(messages::ReadFailed);
    // Any write moves the change time, which no program can set back.
    return {static_cast<std::uint64_t>(status.st_size),
            static_cast<std::uint64_t>(status.st_ctim.tv_sec) * 1'000'000'000u +
                static_cast<std::uint64_t>(status.st_ctim.tv_nsec)};
}

InputFile::InputFile(const std::filesystem::path& path) : state_(std::make_unique<State>())
{
    struct stat status {};
    state_->file.Reset(OpenRegularFileForReading(path, status));
    if (!state_->file.IsOpen())
        ThrowFileError(messages::CannotOpen, path);
    state_->opened = StampOf(state_->file);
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
    bool madePlaceholder = false;  // an empty file created at a dangling link's target
    std::string temporaryName;  // empty while the new file has no name at all

    ~State();

    void Locate();
    void LocateByDescriptor(int fd, bool outputIsLink);
    void RefuseAppendOnlyFolder() const;
    void RemoveLeftoverTemporaries() const;
    void CreateNewFile();
    void TakeOwnerAndRights();
    void KeepAccessListAndAttributes();
    bool GiveTemporaryName(const std::string& source, int flags);
    void CopyRange(int input, std::uint64_t offset, std::uint64_t length);
    void CopyThroughBuffer(int input, std::uint64_t offset, std::uint64_t length);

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
void OutputReplacement::State::RefuseAppendOnlyFolder() const
{
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    const SystemFile listing(::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    if (listing.IsOpen() && ::ioctl(listing.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0)
        CannotCreate();
#endif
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

void OutputReplacement::State::CreateNewFile()
{
    const mode_t mode = exists ? (existing.st_mode & 0777) : mode_t{0666};
#ifdef O_TMPFILE
    // Where Linux allows, the new contents have no name until they are whole and on the disk,
    // so a run killed while writing leaves nothing behind.
    file.Reset(::openat(folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    // Locked too, for the moment it has a temporary name before the rename.
    if (file.IsOpen() && ::access(ProcPath(file.Get()).c_str(), F_OK) == 0 && ::flock(file.Get(), LOCK_EX) == 0)
        return;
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
    if (temporaryName.empty())
        CannotCreate();
}

// The replaced file's owner and group stay, where the process may set them (root may). Where
// it may not, set-user-ID and set-group-ID are never carried over to a file that someone
// else now owns: that would hand out their rights.
void OutputReplacement::State::TakeOwnerAndRights()
{
    struct stat created {};
    if (::fstat(file.Get(), &created) != 0)
        CannotCreate();
    if (!exists)
        return;  // a new output has 0666 less the creation mask, as open() gave it
    if (created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) {
        // Changing the owner clears the set-ID bits, so it comes before the mode.
        if (::fchown(file.Get(), existing.st_uid, existing.st_gid) != 0)
            (void)::fchown(file.Get(), static_cast<uid_t>(-1), existing.st_gid);
        if (::fstat(file.Get(), &created) != 0)
            CannotCreate();
    }
    mode_t wanted = existing.st_mode & 07777;
    if (created.st_uid != existing.st_uid)
        wanted &= static_cast<mode_t>(~S_ISUID);
    if (created.st_gid != existing.st_gid)
        wanted &= static_cast<mode_t>(~S_ISGID);
    // Some file systems refuse chmod altogether; the mode is changed only when it differs.
    if ((created.st_mode & 07777) != wanted && ::fchmod(file.Get(), wanted) != 0)
        CannotCreate();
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
void OutputReplacement::State::KeepAccessListAndAttributes()
{
#ifdef __linux__
    if (!exists)
        return;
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
            CannotCreate();
    }
#endif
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

OutputReplacement::OutputReplacement(const std::filesystem::path& outputPath) : state_(std::make_unique<State>())
{
    state_->outputPath = outputPath;
    state_->Locate();
    state_->RefuseAppendOnlyFolder();
    state_->RemoveLeftoverTemporaries();
    state_->CreateNewFile();
    state_->TakeOwnerAndRights();
    state_->KeepAccessListAndAttributes();
}

OutputReplacement::~OutputReplacement() = default;

void OutputReplacement::Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    const int fd = state_->file.Get();
    WriteInPieces(bytes, [fd, offset, start = bytes.data()](const std::uint8_t* at, std::size_t length) {
        const auto position = static_cast<off_t>(offset + static_cast<std::uint64_t>(at - start));
        ssize_t written;
        while ((written = ::pwrite(fd, at, length, position)) < 0 && errno == EINTR) {
        }
        return written;
    });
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

// A sparse image's holes stay holes: only the regions that hold data are copied, and the new
// file is as long as the old.
void OutputReplacement::AppendFrom(const InputFile& input, std::uint64_t offset, std::uint64_t length)
{
    State& state = *state_;
    const int from = input.state_->file.Get();
    const std::uint64_t end = offset + length;
    // Past the input's end there are no holes to keep, only bytes missing.
    struct stat source {};
    if (::fstat(from, &source) != 0 || end > static_cast<std::uint64_t>(source.st_size))
        ThrowFileError(messages::ReadFailed);
    while (offset < end) {
        std::uint64_t dataStart = offset;
        std::uint64_t dataEnd = end;
#ifdef SEEK_DATA
        // Where the system cannot tell, the whole range counts as data.
        const off_t data = ::lseek(from, static_cast<off_t>(offset), SEEK_DATA);
        if (data >= 0) {
            dataStart = std::min(static_cast<std::uint64_t>(data), end);
            const off_t hole = ::lseek(from, data, SEEK_HOLE);
            dataEnd = hole >= 0 ? std::min(static_cast<std::uint64_t>(hole), end) : end;
        } else if (errno == ENXIO) {
            dataStart = end;  // nothing but a hole to the end of the file
        }
#endif
        if (dataStart > offset && ::lseek(state.file.Get(), static_cast<off_t>(dataStart - offset), SEEK_CUR) < 0)
            ThrowFileError(messages::WriteFailed);
        if (dataStart < end)
            state.CopyRange(from, dataStart, dataEnd - dataStart);
        offset = std::max(dataEnd, dataStart);
    }
    // A hole at the end is made by setting the length.
    const off_t written = ::lseek(state.file.Get(), 0, SEEK_CUR);
    struct stat status {};
    if (written < 0 || ::fstat(state.file.Get(), &status) != 0 ||
        (status.st_size < written && ::ftruncate(state.file.Get(), written) != 0))
        ThrowFileError(messages::WriteFailed);
}

void OutputReplacement::Commit()
{
    State& state = *state_;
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
