#include "file_layer_shared.h"

#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access_list_win32.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// ReadFile and WriteFile take a 32-bit length; the bytes move through a buffer of this size.
constexpr std::size_t CopyChunk = 1u << 20;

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
        const bool busy =
            error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (!busy || pause > 640)
            return false;
        ::Sleep(pause);
    }
}

// Where in a file a read or write goes.
OVERLAPPED At(std::uint64_t position)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(position);
    where.OffsetHigh = static_cast<DWORD>(position >> 32);
    return where;
}

void WriteAll(HANDLE file, std::span<const std::uint8_t> bytes)
{
    WriteInPieces(bytes, [file](const std::uint8_t* at, std::size_t length) {
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min(CopyChunk, length));
        return ::WriteFile(file, at, piece, &written, nullptr) ? static_cast<long long>(written) : -1;
    });
}

// Marks an open file to be deleted when its last handle closes, or takes the mark away.
bool MarkForDeletion(HANDLE file, bool deleted)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// What GetSecurityInfo hands out, freed with LocalFree.
struct LocalMemoryFree {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalMemoryFree>;

// An open file's DACL, as the system reports it.
struct AccessList {
    SecurityDescriptor descriptor;
    PACL list = nullptr;       // inside `descriptor`; null: no DACL, everyone may do everything
    bool isProtected = false;  // not inherited from the folder
    // Entries set on the file itself, in a list that takes part in Windows' inheritance (or
    // is protected from it), so that setting it on another file in the folder means the same.
    // Not so for a list made up from Unix mode bits (Wine, Samba) or from before inheritance.
    bool isOwn = false;
};

bool ReadAccessList(HANDLE file, AccessList& into)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &into.list, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return false;
    into.descriptor.reset(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(descriptor, &control, &revision))
        return false;
    into.isProtected = (control & SE_DACL_PROTECTED) != 0;
    into.isOwn = (control & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED)) != 0 && HasEntriesOfItsOwn(into.list);
    return true;
}

bool SameAccess(const AccessList& a, const AccessList& b)
{
    return a.isProtected == b.isProtected && !GrantsMoreThan(a.list, b.list) && !GrantsMoreThan(b.list, a.list);
}

// The path of an open file with every link resolved, or empty when the system cannot say.
// The size asked for first is only a guess: a path can be longer than it reported (Wine
// reports too little beyond MAX_PATH), so the answer is taken only once it fits.
std::wstring FinalPathOf(HANDLE file)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
        if (length == 0 && ::GetLastError() != ERROR_MORE_DATA && ::GetLastError() != ERROR_NOT_ENOUGH_MEMORY)
            return {};
        if (length != 0 && length < path.size()) {
            path.resize(length);
            return path;
        }
        path.assign(std::max<std::size_t>(length + 1, path.size() * 2), L'\0');
    }
    return {};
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

// The name in one-byte characters, or empty where it has any other.
std::string AsciiOnly(const wchar_t* name)
{
    std::string narrow;
    for (; *name != L'\0'; ++name) {
        if (*name >= 0x80)
            return {};
        narrow.push_back(static_cast<char>(*name));
    }
    return narrow;
}

}  // namespace

FileStamp StampOf(const SystemFile& file)
{
    LARGE_INTEGER size{};
    FILE_BASIC_INFO times{};
    if (!::GetFileSizeEx(file.Get(), &size) ||
        !::GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &times, sizeof times))
        ThrowFileError(messages::ReadFailed);
    return {static_cast<std::uint64_t>(size.QuadPart), static_cast<std::uint64_t>(times.ChangeTime.QuadPart)};
}

InputFile::InputFile(const std::filesystem::path& path) : state_(std::make_unique<State>())
{
    // Read sharing only: others may read the image while it is read, but not change it, and
    // an image that another program holds open for writing is refused.
    SystemFile file(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // A device such as NUL, CON or COM1 opens too; only a file on a disk is an image.
    LARGE_INTEGER size{};
    if (!file.IsOpen() || ::GetFileType(file.Get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file.Get(), &size))
        ThrowFileError(messages::CannotOpen, path);
    state_->file.Reset(file.Release());
    state_->opened = StampOf(state_->file);
}

// An input is open without write sharing: no one can have changed it since.
bool ContentUnchanged(const SystemFile&, const std::vector<UsedRange>&) { return true; }

void InputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const
{
    const HANDLE file = state_->file.Get();
    ReadInPieces(offset, into, [file](std::uint64_t at, std::uint8_t* bytes, std::size_t length) {
        OVERLAPPED position = At(at);
        DWORD got = 0;
        const auto piece = static_cast<DWORD>(std::min(CopyChunk, length));
        return ::ReadFile(file, bytes, piece, &got, &position) ? static_cast<long long>(got) : -1;
    });
}

struct OutputReplacement::State : ReplacementCommon {
    SystemFile file;                           // the new contents
    std::vector<std::uint8_t> copyBuffer;      // the bytes on their way, 1 MiB at a time
    std::wstring target;                       // the file to replace or create, links followed, in its system form
    bool exists = false;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;  // the new file's: the replaced file's own
    FILETIME created{};                        // the replaced file's
    BY_HANDLE_FILE_INFORMATION identity{};     // the replaced file's volume and file index
    std::optional<AccessList> access;          // the replaced file's DACL, where its volume keeps one
    // The new file could not be given what the old one lets: its contents go over the old file.
    bool writeOverTarget = false;
    std::wstring temporary;                    // the new file's name until it takes the target's place

    ~State();

    void Locate();
    void ReadAccessOf(HANDLE existing);
    void RemoveLeftoverTemporaries() const;
    void CreateNewFile();
    void KeepAccessAndTimes();
    void WriteOverTarget();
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

    // The system follows a link to its final target.
    SystemFile existing(::CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!existing.IsOpen() || !::GetFileInformationByHandle(existing.Get(), &information))
        CannotCreate();
    // A read-only file is one the user asked not to be overwritten; Windows itself refuses
    // to replace it, Wine does not, so it is refused here on both.
    if (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        CannotCreate();
    // Only a link at the output itself needs its final target, which is what gets replaced;
    // a plain file is replaced under the name given (folders on the way may be links).
    target = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? FinalPathOf(existing.Get()) : given;
    if (target.empty())
        CannotCreate();
    exists = true;
    // The new file takes the old one's place by a rename, so it carries over itself what the
    // old file was: these attributes from the start, its creation time and its access list.
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (information.dwFileAttributes & kept)
        attributes = information.dwFileAttributes & kept;
    created = information.ftCreationTime;
    identity = information;
    ReadAccessOf(existing.Get());
}

// Where the volume keeps ACLs (not FAT or exFAT) and the old file's DACL cannot be read, the
// file is not replaced.
void OutputReplacement::State::ReadAccessOf(HANDLE existing)
{
    DWORD flags = 0;
    if (!::GetVolumeInformationByHandleW(existing, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
        !(flags & FILE_PERSISTENT_ACLS))
        return;
    access.emplace();
    if (!ReadAccessList(existing, *access))
        CannotCreate();
}

// A replaced file must give no one more access than it did. The new file has what the folder
// passes on (under Wine: what the umask leaves). Where the old file had entries of its own, its
// DACL is set on the new file, protected from the folder's inheritance where it was. Where the
// new file would still let anyone do more than the old one did (a list made up from Unix mode
// bits, which a list set through Wine cannot give back; a folder that now passes on more), the
// old file is written over in place instead and keeps its own. The creation time and the
// attributes go in one call: Wine drops the hidden attribute when the time is set alone.
void OutputReplacement::State::KeepAccessAndTimes()
{
    if (access) {
        AccessList given;
        if (!ReadAccessList(file.Get(), given))
            CannotCreate();
        if (access->isOwn && !SameAccess(given, *access)) {
            const SECURITY_INFORMATION what =
                DACL_SECURITY_INFORMATION |
                (access->isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
            if (::SetSecurityInfo(file.Get(), SE_FILE_OBJECT, what, nullptr, nullptr, access->list, nullptr) !=
                    ERROR_SUCCESS ||
                !ReadAccessList(file.Get(), given))
                CannotCreate();
        }
        writeOverTarget = GrantsMoreThan(given.list, access->list);
    }
    FILE_BASIC_INFO basic{};
    basic.CreationTime.LowPart = created.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(created.dwHighDateTime);
    basic.FileAttributes = attributes;
    if (!::SetFileInformationByHandle(file.Get(), FileBasicInfo, &basic, sizeof basic))
        CannotCreate();
}

// The whole new contents, flushed in the new file, copied over the old file itself, which so
// keeps its rights, names and times; a run ended while this copies leaves it partly written.
void OutputReplacement::State::WriteOverTarget()
{
    SystemFile old;
    RetryWhileBusy([&] {
        old.Reset(::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
        return old.IsOpen();
    });
    // Only the file that was looked at: a name that has come to stand for another file since
    // (put there by someone else) is not written through.
    BY_HANDLE_FILE_INFORMATION opened{};
    LARGE_INTEGER size{};
    if (!old.IsOpen() || !::GetFileInformationByHandle(old.Get(), &opened) ||
        opened.dwVolumeSerialNumber != identity.dwVolumeSerialNumber ||
        opened.nFileIndexHigh != identity.nFileIndexHigh || opened.nFileIndexLow != identity.nFileIndexLow ||
        !::GetFileSizeEx(file.Get(), &size))
        CannotCreate();
    if (copyBuffer.empty())
        copyBuffer.resize(CopyChunk);
    const HANDLE from = file.Get();
    for (std::uint64_t offset = 0, length = static_cast<std::uint64_t>(size.QuadPart); offset < length;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, copyBuffer.size()));
        const std::span<std::uint8_t> bytes(copyBuffer.data(), piece);
        ReadInPieces(offset, bytes, [from](std::uint64_t at, std::uint8_t* into, std::size_t count) {
            OVERLAPPED position = At(at);
            DWORD got = 0;
            return ::ReadFile(from, into, static_cast<DWORD>(count), &got, &position) ? static_cast<long long>(got)
                                                                                    : -1;
        });
        WriteAll(old.Get(), bytes);
        offset += piece;
    }
    if (!::SetEndOfFile(old.Get()) || !::FlushFileBuffers(old.Get()))
        ThrowFileError(messages::WriteFailed);
}

// A run ended between creating its new file and marking it, or between taking the mark away
// and the rename, leaves the file under its temporary name. A live run holds its own open
// without sharing, also through a network share, so what opens unshared belongs to no run.
void OutputReplacement::State::RemoveLeftoverTemporaries() const
{
    const fs::path folder = fs::path(target).parent_path();
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((folder / L".morvane-*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            !IsTemporaryName(AsciiOnly(found.cFileName)))
            continue;
        const SystemFile leftover(::CreateFileW((folder / found.cFileName).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        FILE_ATTRIBUTE_TAG_INFO kind{};
        if (leftover.IsOpen() &&
            ::GetFileInformationByHandleEx(leftover.Get(), FileAttributeTagInfo, &kind, sizeof kind) &&
            (kind.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
            MarkForDeletion(leftover.Get(), true);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

void OutputReplacement::State::CreateNewFile()
{
    // Beside the target: a replace within one volume is a single step.
    const fs::path folder = fs::path(target).parent_path();
    RemoveLeftoverTemporaries();
    const std::string name = WithFreshTemporaryName([&](const std::string& candidate) {
        file.Reset(::CreateFileW((folder / candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, 0,
                                 nullptr, CREATE_NEW, attributes, nullptr));
        return file.IsOpen() ? NameAttempt::Made
               : ::GetLastError() == ERROR_FILE_EXISTS ? NameAttempt::Taken
                                                      : NameAttempt::Failed;
    });
    if (name.empty())
        CannotCreate();
    temporary = (folder / name).native();
    // Deleted by the system however the program ends, until the mark is taken away just
    // before the file takes the target's place: a kill or Ctrl+C leaves nothing behind.
    MarkForDeletion(file.Get(), true);
    if (exists)
        KeepAccessAndTimes();
}

OutputReplacement::OutputReplacement(const std::filesystem::path& outputPath) : state_(std::make_unique<State>())
{
    state_->outputPath = outputPath;
    state_->Locate();
    state_->CreateNewFile();
}

OutputReplacement::~OutputReplacement() = default;

void OutputReplacement::Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    const HANDLE file = state_->file.Get();
    WriteInPieces(bytes, [file, offset, start = bytes.data()](const std::uint8_t* at, std::size_t length) {
        OVERLAPPED where = At(offset + static_cast<std::uint64_t>(at - start));
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min(CopyChunk, length));
        return ::WriteFile(file, at, piece, &written, &where) ? static_cast<long long>(written) : -1;
    });
}

void OutputReplacement::AppendFrom(const InputFile& input, std::uint64_t offset, std::uint64_t length)
{
    State& state = *state_;
    if (state.copyBuffer.empty())
        state.copyBuffer.resize(CopyChunk);
    while (length > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, state.copyBuffer.size()));
        const std::span<std::uint8_t> bytes(state.copyBuffer.data(), piece);
        input.ReadAt(offset, bytes);
        WriteAll(state.file.Get(), bytes);
        offset += piece;
        length -= piece;
    }
}

void OutputReplacement::Commit()
{
    State& state = *state_;
    if (!::FlushFileBuffers(state.file.Get()))
        ThrowFileError(messages::WriteFailed);
    if (state.writeOverTarget) {
        state.WriteOverTarget();
        state.file.Close();
        state.RemoveTemporary();
        state.committed = true;
        return;
    }
    if (!MarkForDeletion(state.file.Get(), false))
        state.CannotCreate();
    // One step, atomic on NTFS: the output is the old file or the whole new one, never neither.
    const bool replaced = RetryWhileBusy([&] { return RenameByHandle(state.file.Get(), state.target); });
    if (replaced)
        state.file.Close();  // flushed already: a late failure here changes nothing on the disk
    if (!replaced) {
        state.file.Close();
        state.RemoveTemporary();
        state.CannotCreate();
    }
    state.committed = true;
}

}  // namespace morvane
