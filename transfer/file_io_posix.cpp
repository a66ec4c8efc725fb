#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "file_error.h"
#include "file_io.h"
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

[[noreturn]] void Fail(std::string_view pattern, const fs::path& path)
{
    throw FileError(messages::WithPath(pattern, path));
}

[[noreturn]] void Fail(std::string_view text) { throw FileError(std::string(text)); }

FirmwareImage AllocateImage(std::size_t length)
{
    try {
        FirmwareImage image;
        if (length > image.max_size())
            throw std::bad_alloc();
        image.resize(length);
        return image;
    } catch (const std::bad_alloc&) {
        Fail(messages::StreamOutOfMemory);
    }
}

// A symbolic link at the output path stays a link: the file it leads to is replaced.
fs::path ResolveLinks(fs::path path, const fs::path& outputPath)
{
    constexpr int maxLinks = 40;
    for (int links = 0;; ++links) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error)))
            return path;
        if (links == maxLinks)
            Fail(messages::CannotCreate, outputPath);
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            Fail(messages::CannotCreate, outputPath);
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
            Fail(messages::WriteFailed);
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

}  // namespace

FirmwareImage ReadWholeFile(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps a FIFO from blocking the open; anything but a regular file is refused
    // right after, before a read could wait forever.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!fd.IsOpen() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        Fail(messages::CannotOpen, path);

    FirmwareImage image = AllocateImage(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < image.size()) {
        const ssize_t got = ::read(fd.Get(), image.data() + done, image.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            Fail(messages::ReadFailed);
        done += static_cast<std::size_t>(got);
    }
    return image;
}

void ReplaceFileAtomically(const std::filesystem::path& outputPath, const FirmwareImage& contents)
{
    const fs::path target = ResolveLinks(outputPath, outputPath);
    struct stat existing {};
    const bool targetExists = ::stat(target.c_str(), &existing) == 0;
    // A file the user may not write is not replaced behind their back by a rename.
    if (targetExists && (!S_ISREG(existing.st_mode) || ::access(target.c_str(), W_OK) != 0))
        Fail(messages::CannotCreate, outputPath);

    // The temporary lives beside the target: a rename within one file system is atomic.
    const mode_t mode = targetExists ? (existing.st_mode & 07777) : 0666;
    std::random_device entropy;
    fs::path temporary;
    int rawFd = -1;
    for (int attempt = 0; attempt < 100 && rawFd < 0; ++attempt) {
        temporary = target.parent_path() / TemporaryName(target.filename(), entropy());
        rawFd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (rawFd < 0 && errno != EEXIST)
            break;
    }
    FileDescriptor fd(rawFd);
    if (!fd.IsOpen())
        Fail(messages::CannotCreate, outputPath);

    try {
        // The creation mask may have cleared bits the existing file had.
        if (targetExists && ::fchmod(fd.Get(), mode) != 0)
            Fail(messages::CannotCreate, outputPath);
        WriteAll(fd.Get(), contents);
        if (::fsync(fd.Get()) != 0 || !fd.Close())
            Fail(messages::WriteFailed);
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            Fail(messages::CannotCreate, outputPath);
    } catch (...) {
        fd.Close();
        ::unlink(temporary.c_str());
        throw;
    }
    SyncFolder(target.parent_path());
}

}  // namespace morvane
