// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows file layer. An input is opened without write sharing; an output is saved in one
// of two ways, decided by DecideSave (save_method.cpp, shared with Linux) from what Locate and
// CreateNewFile find:
//
//   step                 atomic (atomic_replacement.cpp)         in place (in_place_rewrite.cpp)
//   find the output      Locate: a reparse point followed to its final path, a short name of
//                        another file refused
//   clean up             RemoveLeftoverTemporaries               -
//   the new file         Create: .morvane-XXXXXXXX.tmp beside    the same file, as the staging
//                        it, marked for deletion
//   keep what it had     KeepAccessAndTimes (access_list.cpp)    - (the file itself keeps it all)
//   write                AppendFrom, Overwrite: 1 MiB pieces (handle_io.cpp)
//   put it in place      Commit: flush, unmark, rename by        Commit: keep the old contents
//                        handle, retried while held              aside, prove the room, cut,
//                                                                write over, flush; put back
//                                                                on failure
//
// Every call that changes, reads or looks at a file goes through Calls() (system_calls.h), where
// tests make them fail.
#include "file_layer_shared.h"

#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access_list.h"
#include "atomic_replacement.h"
#include "handle_io.h"
#include "in_place_rewrite.h"
#include "save_method.h"
#include "system_calls.h"

namespace morvane {

// The file layer's own rooms are the save's.
using namespace save;

namespace {

namespace fs = std::filesystem;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// The path as the system is asked for it: absolute paths in their extended form ("\\?\C:\…",
// "\\?\UNC\server\share\…"), which works beyond MAX_PATH without the system-wide switch.
// Devices (NUL, COM1, "\\.\…") stay as given; messages always show the path as given.
std::wstring SystemPath(const fs::path& path)
{
    const std::wstring& given = path.native();
    if (given.empty() || StartsWith(given, L"\\\\?\\") || StartsWith(given, L"\\\\.\\"))
        return given;
    const DWORD needed = Calls().getFullPathName(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return given;
    std::wstring full(needed, L'\0');
    const DWORD length = Calls().getFullPathName(given.c_str(), needed, full.data(), nullptr);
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
    // A list that takes part in Windows' inheritance (or is protected from it), so that setting
    // it on another file in the folder means the same. Not so for a list made up from Unix mode
    // bits (Wine, Samba) or from before inheritance.
    bool followsInheritance = false;
    bool isOwn = false;  // such a list with entries set on the file itself
};

bool ReadAccessList(HANDLE file, AccessList& into)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (Calls().getSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &into.list, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return false;
    into.descriptor.reset(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(descriptor, &control, &revision))
        return false;
    into.isProtected = (control & SE_DACL_PROTECTED) != 0;
    into.followsInheritance = (control & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED)) != 0;
    into.isOwn = into.followsInheritance && HasEntriesOfItsOwn(into.list);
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
            Calls().getFinalPathNameByHandle(file, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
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

}  // namespace

FileStamp save::StampOf(const SystemFile& file)
{
    LARGE_INTEGER size{};
    FILE_BASIC_INFO times{};
    if (!Calls().getFileSizeEx(file.Get(), &size) ||
        !Calls().getFileInformationByHandleEx(file.Get(), FileBasicInfo, &times, sizeof times))
        ThrowFileError(messages::ReadFailed);
    return {static_cast<std::uint64_t>(size.QuadPart), static_cast<std::uint64_t>(times.ChangeTime.QuadPart)};
}

InputFile::InputFile(const std::filesystem::path& path) : state_(std::make_unique<State>())
{
    // Read sharing only: others may read the image while it is read, but not change it, and
    // an image that another program holds open for writing is refused.
    SystemFile file(Calls().createFile(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // A device such as NUL, CON or COM1 opens too; only a file on a disk is an image.
    LARGE_INTEGER size{};
    if (!file.IsOpen() || Calls().getFileType(file.Get()) != FILE_TYPE_DISK || !Calls().getFileSizeEx(file.Get(), &size))
        ThrowFileError(messages::CannotOpen, path);
    state_->file.Reset(file.Release());
    state_->opened = StampOf(state_->file);
}

// An input is open without write sharing: no one can have changed it since.
bool save::ContentUnchanged(const SystemFile&, bool, const std::vector<UsedRange>&) { return true; }

void InputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const
{
    save::ReadAt(state_->file.Get(), offset, into);
}

struct OutputReplacement::State : ReplacementCommon {
    std::optional<AtomicReplacement> atomic;   // the new contents, in a file beside the output
    std::vector<std::uint8_t> copyBuffer;      // the bytes on their way, 1 MiB at a time
    std::wstring target;                       // the file to replace or create, links followed, in its system form
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;  // the new file's: the replaced file's own
    FILETIME created{};                        // the replaced file's
    BY_HANDLE_FILE_INFORMATION identity{};     // the replaced file's volume and file index
    std::optional<AccessList> access;          // the replaced file's DACL, where its volume keeps one
    SaveFacts facts;
    SaveMethod method = SaveMethod::Atomic;
    std::uint64_t newLength = 0;  // appended so far

    void Locate();
    void ReadAccessOf(HANDLE existing);
    NewFileFacts CreateNewFile();
    bool KeepAccessAndTimes();
    HANDLE NewContents() const { return atomic->File(); }
};

void OutputReplacement::State::Locate()
{
    const std::wstring given = SystemPath(outputPath);
    WIN32_FIND_DATAW found{};
    const HANDLE search = Calls().findFirstFile(given.c_str(), &found);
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
    SystemFile existing(Calls().createFile(given.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!existing.IsOpen() || !Calls().getFileInformationByHandle(existing.Get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        CannotCreate();
    // Only a link at the output itself needs its final target, which is what gets replaced;
    // a plain file is replaced under the name given (folders on the way may be links).
    target = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? FinalPathOf(existing.Get()) : given;
    if (target.empty())
        CannotCreate();
    facts.exists = true;
    // A read-only file is one the user asked not to be overwritten; Windows itself refuses
    // to replace it, Wine does not, so it is refused on both.
    facts.userMayWrite = !(information.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    facts.linkCount = information.nNumberOfLinks;
    // Who else may change a folder is not judged here: other names of a file are never written
    // through, as in a folder that anyone may change.
    facts.othersMayWriteFolder = true;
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
    if (!Calls().getVolumeInformationByHandle(existing, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
        !(flags & FILE_PERSISTENT_ACLS))
        return;
    access.emplace();
    if (!ReadAccessList(existing, *access))
        CannotCreate();
}

// A replaced file must give no one more access than it did; returns whether the new file gives
// no more. It has what the folder passes on (under Wine: what the umask leaves). Where the old
// file had entries of its own, its DACL is set on the new file, protected from the folder's
// inheritance where it was. Where the old file only inherited its list and the folder now
// passes on more, the old list is set as the new file's own, protected: the file keeps exactly
// its rights, and no longer takes on what the folder passes on later. A list made up from Unix
// mode bits cannot be given back by one set through Wine, which the new file then still
// widens. The creation time and the attributes go in one call: Wine drops the hidden attribute
// when the time is set alone.
bool OutputReplacement::State::KeepAccessAndTimes()
{
    bool keptAccess = true;
    if (access) {
        AccessList given;
        if (!ReadAccessList(NewContents(), given))
            CannotCreate();
        const auto set = [&](PACL list, SECURITY_INFORMATION protection) {
            if (Calls().setSecurityInfo(NewContents(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr,
                                        nullptr, list, nullptr) != ERROR_SUCCESS ||
                !ReadAccessList(NewContents(), given))
                CannotCreate();
        };
        if (access->isOwn && !SameAccess(given, *access)) {
            set(access->list,
                access->isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
        } else if (access->followsInheritance && access->list && GrantsMoreThan(given.list, access->list)) {
            std::vector<std::uint8_t> own = AsEntriesOfItsOwn(access->list);
            set(reinterpret_cast<PACL>(own.data()), PROTECTED_DACL_SECURITY_INFORMATION);
        }
        keptAccess = !GrantsMoreThan(given.list, access->list);
    }
    FILE_BASIC_INFO basic{};
    basic.CreationTime.LowPart = created.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(created.dwHighDateTime);
    basic.FileAttributes = attributes;
    if (!Calls().setFileInformationByHandle(NewContents(), FileBasicInfo, &basic, sizeof basic))
        CannotCreate();
    return keptAccess;
}

NewFileFacts OutputReplacement::State::CreateNewFile()
{
    RemoveLeftoverTemporaries(fs::path(target).parent_path());
    atomic.emplace(target, outputPath);
    NewFileFacts made;
    if (!atomic->Create(attributes)) {
        made.made = NewFileFacts::Made::Failed;
        atomic.reset();
        return made;
    }
    if (facts.exists)
        made.kept.accessList = KeepAccessAndTimes();
    return made;
}

OutputReplacement::OutputReplacement(const std::filesystem::path& outputPath) : state_(std::make_unique<State>())
{
    State& state = *state_;
    state.outputPath = outputPath;
    state.Locate();
    if (DecideSave(state.facts) == SaveMethod::Refuse)
        state.CannotCreate();
    state.facts.newFile = state.CreateNewFile();
    state.method = DecideSave(state.facts);
    if (state.method == SaveMethod::Refuse)
        state.CannotCreate();
}

OutputReplacement::~OutputReplacement() = default;

void OutputReplacement::Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    State& state = *state_;
    std::vector<std::uint8_t> before(bytes.size());
    ReadAt(state.NewContents(), offset, before);
    state.result.Remove(offset, before);
    state.result.Add(offset, bytes);
    WriteAt(state.NewContents(), offset, bytes);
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
        WriteAtEnd(state.NewContents(), bytes);
        state.result.Add(state.newLength, bytes);
        state.newLength += piece;
        offset += piece;
        length -= piece;
    }
}

void OutputReplacement::Commit()
{
    State& state = *state_;
    if (!Calls().flushFileBuffers(state.NewContents()))
        ThrowFileError(messages::WriteFailed);
    const ExpectedContents expected{state.newLength, state.result.Value()};
    if (state.method == SaveMethod::InPlace) {
        InPlaceRewrite(state.target, state.identity, state.outputPath).Commit(state.NewContents(), expected);
        state.atomic->Discard();
    } else {
        state.atomic->Commit(expected);
    }
    state.committed = true;
}

}  // namespace morvane
