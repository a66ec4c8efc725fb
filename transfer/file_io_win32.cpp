#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "file_error.h"
#include "input_file.h"
#include "messages.h"
#include "output_replacement.h"
#include "temporary_name.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// ReadFile and WriteFile take a 32-bit length; the bytes move through a buffer of this size.
constexpr std::size_t CopyChunk = 1u << 20;

class FileHandle {
public:
    explicit FileHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }

    HANDLE Get() const { return handle_; }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle)
    {
        Close();
        handle_ = handle;
    }
    HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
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

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// The path as the system is asked for it: absolute paths in their extended form ("\\?\C:\…",
// "\\?\UNC\server\share\…"), which works beyond MAX_PATH without the system-wide switch.
// Devices (NUL, COM1, "\\.\…") stay as given; messages always show the path as given.
std::wstring SystemPath(const fs::path& path)
{
    const std::wstring& given = path.native();
    if (given.empty() || StartsWith(given, L"\\\\?\\") || StartsWith(given, L"\\\\.\\"))
        return given;
    const DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return given;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return given;
    full.resize(length);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return L"\\\\?\\" + full;
    if (StartsWith(full, L"\\\\") && !StartsWith(full, L"\\\\.\\") && !StartsWith(full, L"\\\\?\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return given;
}

bool SameName(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// An antivirus scan, the search indexer, OneDrive or a backup agent may hold the previous
// result for a moment; such a failure is tried again for about a second before it counts.
template <typename Attempt>
bool RetryWhileBusy(Attempt attempt)
{
    for (DWORD pause = 10;; pause *= 2) {
        if (attempt())
            return true;
        const DWORD error = ::GetLastError();
        const bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                          error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                          error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
        if (!busy || pause > 640)
            return false;
        ::Sleep(pause);
    }
}

// Whether the target may be replaced now. Asked before each try, because a ReplaceFileW that
// fails on a held file may leave a file of its own in the folder (Wine's does).
bool TargetIsFree(const std::wstring& target)
{
    const HANDLE probe = ::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(probe);
    return true;
}

void WriteAll(HANDLE file, const std::uint8_t* bytes, std::size_t length)
{
    while (length > 0) {
        const auto piece = static_cast<DWORD>(std::min(CopyChunk, length));
        DWORD written = 0;
        if (!::WriteFile(file, bytes, piece, &written, nullptr) || written == 0)
            ThrowFileError(messages::WriteFailed);
        bytes += written;
        length -= written;
    }
}

// Marks an open file to be deleted when its last handle closes, or takes the mark away.
bool MarkForDeletion(HANDLE file, bool deleted)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Wine's ReplaceFileW first moves the replaced file out of the way: a program killed in between
// leaves no file at the output at all. Under Wine the rename alone is the one atomic step.
bool RunsUnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

bool RenameByHandle(HANDLE file, const std::wstring& target)
{
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, target.c_str(), nameBytes);
    return ::SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

}  // namespace

InputFile::InputFile(const std::filesystem::path& path)
{
    // Read sharing only: others may read the image while it is read, but not change it, and
    // an image that another program holds open for writing is refused.
    FileHandle file(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // A device such as NUL, CON or COM1 opens too; only a file on a disk is an image.
    LARGE_INTEGER size{};
    if (!file.IsOpen() || ::GetFileType(file.Get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file.Get(), &size))
        ThrowFileError(messages::CannotOpen, path);
    handle_ = file.Release();
    open_ = true;
    length_ = static_cast<std::uint64_t>(size.QuadPart);
}

InputFile::~InputFile() { Close(); }

void InputFile::Close()
{
    if (open_)
        ::CloseHandle(handle_);
    open_ = false;
}

void InputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const
{
    std::size_t done = 0;
    while (done < into.size()) {
        const std::uint64_t at = offset + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const auto piece = static_cast<DWORD>(std::min(CopyChunk, into.size() - done));
        DWORD got = 0;
        if (!::ReadFile(handle_, into.data() + done, piece, &got, &position) || got == 0)
            ThrowFileError(messages::ReadFailed);
        done += got;
    }
}

struct OutputReplacement::State {
    fs::path outputPath;     // as the user named it, for messages
    std::wstring target;     // the file to replace or create, links followed, in its system form
    bool exists = false;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;  // the new file's: the replaced file's own
    FileHandle file;         // the new contents
    std::wstring temporary;  // its name until it takes the target's place
    bool committed = false;
    std::vector<std::uint8_t> copyBuffer;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    [[noreturn]] void CannotCreate() const { ThrowFileError(messages::CannotCreate, outputPath); }
    void Locate();
    void CreateNewFile();
    bool RemoveTemporary();
};

// Also runs when the constructor throws.
OutputReplacement::State::~State()
{
    if (committed)
        return;
    // Closing the handle deletes the file, marked as it is; the name is removed as well in
    // case the mark could not be set or was already taken away.
    file.Close();
    if (!temporary.empty())
        RemoveTemporary();
}

bool OutputReplacement::State::RemoveTemporary()
{
    RetryWhileBusy([&] { return ::DeleteFileW(temporary.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND; });
    return ::GetFileAttributesW(temporary.c_str()) == INVALID_FILE_ATTRIBUTES;
}

void OutputReplacement::State::Locate()
{
    const std::wstring given = SystemPath(outputPath);
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(given.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // Nothing there yet; a missing folder, a bad name or no access is refused now.
        if (::GetLastError() != ERROR_FILE_NOT_FOUND)
            CannotCreate();
        target = given;
        return;
    }
    ::FindClose(search);
    // An 8.3 short name such as FIRM~DBS.bin may stand for a file of another long name: that
    // file is not the one the user named and is left alone.
    if (!SameName(found.cFileName, fs::path(given).filename().native()))
        CannotCreate();

    // The system follows a link to its final target, which is what gets replaced.
    FileHandle existing(::CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!existing.IsOpen() || !::GetFileInformationByHandle(existing.Get(), &information))
        CannotCreate();
    // A read-only file is one the user asked not to be overwritten; Windows itself refuses
    // to replace it, Wine does not, so it is refused here on both.
    if (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        CannotCreate();
    const DWORD needed = ::GetFinalPathNameByHandleW(existing.Get(), nullptr, 0, VOLUME_NAME_DOS);
    if (needed == 0)
        CannotCreate();
    target.assign(needed, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(existing.Get(), target.data(), needed, VOLUME_NAME_DOS);
    if (length == 0 || length >= needed)
        CannotCreate();
    target.resize(length);
    exists = true;
    // ReplaceFileW carries these over on Windows, Wine's does not; the new file has them from the start.
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (information.dwFileAttributes & kept)
        attributes = information.dwFileAttributes & kept;
}

void OutputReplacement::State::CreateNewFile()
{
    // Beside the target: a replace within one volume is a single step.
    const fs::path folder = fs::path(target).parent_path();
    std::random_device entropy;
    for (int attempt = 0; attempt < 100 && !file.IsOpen(); ++attempt) {
        temporary = (folder / TemporaryName(entropy())).native();
        file.Reset(::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, attributes, nullptr));
        if (!file.IsOpen() && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (!file.IsOpen()) {
        temporary.clear();
        CannotCreate();
    }
    // Deleted by the system however the program ends, until the mark is taken away just
    // before the file takes the target's place: a kill or Ctrl+C leaves nothing behind.
    MarkForDeletion(file.Get(), true);
}

OutputReplacement::OutputReplacement(const std::filesystem::path& outputPath) : state_(std::make_unique<State>())
{
    state_->outputPath = outputPath;
    state_->Locate();
    state_->CreateNewFile();
}

OutputReplacement::~OutputReplacement() = default;

void OutputReplacement::Append(std::span<const std::uint8_t> bytes)
{
    WriteAll(state_->file.Get(), bytes.data(), bytes.size());
}

void OutputReplacement::AppendFrom(const InputFile& input, std::uint64_t offset, std::uint64_t length)
{
    State& state = *state_;
    if (state.copyBuffer.empty())
        state.copyBuffer.resize(CopyChunk);
    while (length > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, state.copyBuffer.size()));
        input.ReadAt(offset, std::span(state.copyBuffer.data(), piece));
        WriteAll(state.file.Get(), state.copyBuffer.data(), piece);
        offset += piece;
        length -= piece;
    }
}

void OutputReplacement::Commit()
{
    State& state = *state_;
    if (!::FlushFileBuffers(state.file.Get()))
        ThrowFileError(messages::WriteFailed);
    if (!MarkForDeletion(state.file.Get(), false))
        state.CannotCreate();
    bool replaced = false;
    if (state.exists && !RunsUnderWine()) {
        // ReplaceFileW keeps what the replaced file carried: its ACL, owner where the process
        // may, attributes such as hidden or system, and its alternate streams.
        if (!state.file.Close())
            ThrowFileError(messages::WriteFailed);
        replaced = RetryWhileBusy([&] {
            return TargetIsFree(state.target) &&
                   ::ReplaceFileW(state.target.c_str(), state.temporary.c_str(), nullptr,
                                  REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr);
        });
    } else {
        replaced = RetryWhileBusy([&] { return RenameByHandle(state.file.Get(), state.target); });
        if (replaced)
            state.file.Close();  // flushed already: a late failure here changes nothing on the disk
    }
    if (!replaced) {
        state.file.Close();
        state.RemoveTemporary();
        state.CannotCreate();
    }
    state.committed = true;
}

}  // namespace morvane
