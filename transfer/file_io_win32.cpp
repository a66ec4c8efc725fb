#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <random>

#include "file_error.h"
#include "file_io.h"
#include "image_buffer.h"
#include "messages.h"
#include "temporary_name.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// ReadFile and WriteFile take a 32-bit length; large images move in pieces of this size.
constexpr std::size_t MaxChunk = 64u << 20;

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }

    HANDLE Get() const { return handle_; }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Close()
    {
        if (handle_ == INVALID_HANDLE_VALUE)
            return true;
        const BOOL closed = ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed != FALSE;
    }

private:
    HANDLE handle_;
};

void WriteAll(HANDLE file, const FirmwareImage& contents)
{
    std::size_t done = 0;
    while (done < contents.size()) {
        const auto piece = static_cast<DWORD>(std::min(MaxChunk, contents.size() - done));
        DWORD written = 0;
        if (!::WriteFile(file, contents.data() + done, piece, &written, nullptr) || written == 0)
            ThrowFileError(messages::WriteFailed);
        done += written;
    }
}

}  // namespace

FirmwareImage ReadWholeFile(const std::filesystem::path& path)
{
    // Read sharing only: others may read the image while it is read, but not change it, and
    // an image that another program holds open for writing is refused.
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // A device such as NUL, CON or COM1 opens too; only a file on a disk is an image.
    LARGE_INTEGER size{};
    if (!file.IsOpen() || ::GetFileType(file.Get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file.Get(), &size))
        ThrowFileError(messages::CannotOpen, path);

    FirmwareImage image = AllocateImage(static_cast<std::uint64_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < image.size()) {
        const auto piece = static_cast<DWORD>(std::min(MaxChunk, image.size() - done));
        DWORD got = 0;
        if (!::ReadFile(file.Get(), image.data() + done, piece, &got, nullptr) || got == 0)
            ThrowFileError(messages::ReadFailed);
        done += got;
    }
    return image;
}

void ReplaceFileAtomically(const std::filesystem::path& outputPath, const FirmwareImage& contents)
{
    // A read-only file is one the user asked not to be overwritten; Windows itself refuses to
    // replace it, Wine does not, so it is refused here on both.
    const DWORD existing = ::GetFileAttributesW(outputPath.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        ThrowFileError(messages::CannotCreate, outputPath);

    // The temporary lives beside the target: a move within one volume replaces it in one step.
    std::random_device entropy;
    fs::path temporary;
    HANDLE rawHandle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && rawHandle == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = outputPath.parent_path() / TemporaryName(outputPath.filename(), entropy());
        rawHandle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (rawHandle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    FileHandle file(rawHandle);
    if (!file.IsOpen())
        ThrowFileError(messages::CannotCreate, outputPath);

    try {
        WriteAll(file.Get(), contents);
        if (!::FlushFileBuffers(file.Get()) || !file.Close())
            ThrowFileError(messages::WriteFailed);
        if (!::MoveFileExW(temporary.c_str(), outputPath.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            ThrowFileError(messages::CannotCreate, outputPath);
    } catch (...) {
        file.Close();
        ::DeleteFileW(temporary.c_str());
        throw;
    }
}

}  // namespace morvane
