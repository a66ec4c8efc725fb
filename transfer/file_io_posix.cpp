#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "file_error.h"
#include "file_io.h"
#include "image_buffer.h"
#include "messages.h"
#include "temporary_name.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Close(); }

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Returns false when the kernel reports a failure on close (a late write error).
    bool Close()
    {
        if (fd_ < 0)
            return true;
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_;
};

// Large pages for a large image, asked for before its memory is first touched: reading into
// it then takes a few hundred page faults instead of one for every 4 KiB.
void PreferLargePages(FirmwareImage& image)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t largePage = 2u << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(image.data());
    const std::uintptr_t alignedStart = (start + largePage - 1) & ~(largePage - 1);
    const std::uintptr_t alignedEnd = (start + image.size()) & ~(largePage - 1);
    if (alignedEnd > alignedStart)
        ::madvise(reinterpret_cast<void*>(alignedStart), alignedEnd - alignedStart, MADV_HUGEPAGE);
#else
    (void)image;
#endif
}

// A symbolic link at the output path stays a link: the file it leads to is replaced.
fs::path ResolveLinks(const fs::path& outputPath)
{
    constexpr int maxLinks = 40;
    fs::path path = outputPath;
    for (int links = 0;; ++links) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error)))
            return path;
        if (links == maxLinks)
            ThrowFileError(messages::CannotCreate, outputPath);
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            ThrowFileError(messages::CannotCreate, outputPath);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
}

void WriteAll(int fd, const FirmwareImage& contents)
{
    const std::uint8_t* next = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            ThrowFileError(messages::WriteFailed);
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Without this a power cut right after the rename could leave the old name in the folder.
void SyncFolder(const fs::path& folder)
{
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.IsOpen())
        ::fsync(fd.Get());
}

struct NewFile {
    const fs::path& target;      // the file to replace, links resolved
    const fs::path& outputPath;  // as the user named it, for messages
    mode_t mode;
    bool keepsExistingMode;
};

// Fills a new file and makes sure its bytes are on the disk before it takes the target's place.
void WriteDurably(int fd, const FirmwareImage& contents, const NewFile& newFile)
{
    // The creation mask may have cleared bits the existing file had.
    if (newFile.keepsExistingMode && ::fchmod(fd, newFile.mode) != 0)
        ThrowFileError(messages::CannotCreate, newFile.outputPath);
    WriteAll(fd, contents);
    if (::fsync(fd) != 0)
        ThrowFileError(messages::WriteFailed);
}

// Gives a file a fresh temporary name beside the target, through `makeName`, which returns
// false with errno set. Empty when it cannot, for a reason other than names already taken.
template <typename MakeName>
fs::path NameTemporary(const NewFile& newFile, MakeName makeName)
{
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path temporary = newFile.target.parent_path() / TemporaryName(newFile.target.filename(), entropy());
        if (makeName(temporary))
            return temporary;
        if (errno != EEXIST)
            break;
    }
    return {};
}

void RenameOverTarget(const fs::path& temporary, const NewFile& newFile)
{
    if (::rename(temporary.c_str(), newFile.target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        ThrowFileError(messages::CannotCreate, newFile.outputPath);
    }
}

// Where Linux allows, the new contents have no name until they are whole and on the disk, so a
// run killed while writing leaves nothing behind. Returns false where that cannot be done.
bool ReplaceThroughUnnamedFile(const NewFile& newFile, const FirmwareImage& contents)
{
#ifdef O_TMPFILE
    const fs::path folder = newFile.target.parent_path();
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, newFile.mode));
    if (!fd.IsOpen())
        return false;
    WriteDurably(fd.Get(), contents, newFile);
    const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
    const fs::path temporary = NameTemporary(newFile, [&](const fs::path& name) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    if (temporary.empty())
        return false;
    if (!fd.Close()) {
        ::unlink(temporary.c_str());
        ThrowFileError(messages::WriteFailed);
    }
    RenameOverTarget(temporary, newFile);
    return true;
#else
    (void)newFile;
    (void)contents;
    return false;
#endif
}

// Elsewhere the temporary has its name from the start; a killed run may leave it behind.
void ReplaceThroughNamedFile(const NewFile& newFile, const FirmwareImage& contents)
{
    int rawFd = -1;
    const fs::path temporary = NameTemporary(newFile, [&](const fs::path& name) {
        rawFd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFile.mode);
        return rawFd >= 0;
    });
    FileDescriptor fd(rawFd);
    if (temporary.empty() || !fd.IsOpen())
        ThrowFileError(messages::CannotCreate, newFile.outputPath);

    try {
        WriteDurably(fd.Get(), contents, newFile);
        if (!fd.Close())
            ThrowFileError(messages::WriteFailed);
    } catch (...) {
        fd.Close();
        ::unlink(temporary.c_str());
        throw;
    }
    RenameOverTarget(temporary, newFile);
}

}  // namespace

FirmwareImage ReadWholeFile(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps a FIFO from blocking the open; anything but a regular file is refused
    // right after, before a read could wait forever.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!fd.IsOpen() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        ThrowFileError(messages::CannotOpen, path);

    FirmwareImage image = AllocateImage(static_cast<std::uint64_t>(status.st_size));
    PreferLargePages(image);
    std::size_t done = 0;
    while (done < image.size()) {
        const ssize_t got = ::read(fd.Get(), image.data() + done, image.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            ThrowFileError(messages::ReadFailed);
        done += static_cast<std::size_t>(got);
    }
    return image;
}

void ReplaceFileAtomically(const std::filesystem::path& outputPath, const FirmwareImage& contents)
{
    const fs::path target = ResolveLinks(outputPath);
    struct stat existing {};
    const bool targetExists = ::stat(target.c_str(), &existing) == 0;
    // A file the user may not write is not replaced behind their back by a rename.
    if (targetExists && (!S_ISREG(existing.st_mode) || ::access(target.c_str(), W_OK) != 0))
        ThrowFileError(messages::CannotCreate, outputPath);

    const NewFile newFile{target, outputPath, targetExists ? (existing.st_mode & 07777) : mode_t{0666},
                          targetExists};
    if (!ReplaceThroughUnnamedFile(newFile, contents))
        ReplaceThroughNamedFile(newFile, contents);
    SyncFolder(target.parent_path());
}

}  // namespace morvane
