// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows file layer: the inputs, and the steps of a save (OutputPlace, output_place.h)
// that output_replacement.cpp takes in one order on both platforms. DecideSave
// (save_method.cpp) chooses between the two ways from what the steps find:
//
//   step (OutputPlace)   atomic (atomic_replacement.cpp)         in place (in_place_rewrite.cpp)
//   find the output      the constructor (Locate): a reparse point followed to its final path,
//                        a short name of another file refused; what the old file had
//   its facts            Facts: read-only, names; every folder counted as one others may change
//   the new file         MakeNewFile: leftovers go; a new        StageForInPlace: the new file
//                        .morvane-XXXXXXXX.tmp beside it,        goes; the old one opened by
//                        marked for deletion; CarryOver          name, checked to be the one
//                        (carry_over.cpp, access_list.cpp)       looked at, its contents kept
//                                                                aside (an input: the new file
//                                                                stays, as the staging)
//   write                AppendFrom: 1 MiB pieces through a buffer (range_copy.cpp); in place,
//                        once the room is proven and the old file cut (ExpectLength)
//   put it in place      Rename: flush, unmark, read back        WriteOver: flush, read back;
//                        (read_back), rename by handle,          put back on failure (staged:
//                        retried while held                      kept aside and copied over
//                                                                first)
//
// What differs from Linux, and why: an input is opened without write sharing, so no one can
// change it while it is read and its bytes need no second look; the rename by handle replaces
// any file, so it never falls back to writing in place; only what a new file kept can send the
// save in place, so that file is there already: where the output is one of the inputs, which
// no one may open to write while they are read, it serves as the staging (marked for deletion,
// it opens to no one else), and the result is copied over the old file at the commit; the
// owner and mode stay with the folder's rules, so only the access list decides whether a new
// file keeps what the old one let.
//
// Every call that changes, reads or looks at a file goes through Calls() (system_calls.h), where
// tests make them fail.
#include "file_layer_shared.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "atomic_replacement.h"
#include "carry_over.h"
#include "range_copy.h"
#include "in_place_rewrite.h"
#include "output_place.h"
#include "save_method.h"
#include "system_calls.h"

namespace morvane {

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

struct OutputPlace::State {
    std::filesystem::path outputPath;  // as the user named it, for messages
    std::optional<AtomicReplacement> atomic;   // the new contents, in a file beside the output
    std::optional<InPlaceRewrite> inPlace;     // or written straight over the old file
    std::vector<std::uint8_t> copyBuffer;      // the bytes on their way, 1 MiB at a time
    std::wstring target;                       // the file to replace or create, links followed, in its system form
    BY_HANDLE_FILE_INFORMATION identity{};     // the replaced file's volume and file index
    OldFile old;                               // what the replaced file had
    SaveFacts facts;

    explicit State(const std::filesystem::path& path) : outputPath(path) {}
    [[noreturn]] void CannotCreate() const { ThrowFileError(messages::CannotCreate, outputPath); }
    void Locate();
};

void OutputPlace::State::Locate()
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
    Calls().findClose(search);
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
    identity = information;
    // Where the old file's access list cannot be read, it is not replaced.
    if (!LookAtOldFile(existing.Get(), information, old))
        CannotCreate();
}

OutputPlace::OutputPlace(const std::filesystem::path& outputPath) : state_(std::make_unique<State>(outputPath))
{
    state_->Locate();
}

OutputPlace::~OutputPlace() = default;

SaveFacts OutputPlace::Facts() const { return state_->facts; }

NewFileFacts OutputPlace::MakeNewFile()
{
    State& state = *state_;
    RemoveLeftoverTemporaries(fs::path(state.target).parent_path());
    state.atomic.emplace(state.target, state.outputPath);
    NewFileFacts made;
    if (!state.atomic->Create(state.old.attributes)) {
        made.made = NewFileFacts::Made::Failed;
        state.atomic.reset();
        return made;
    }
    if (state.facts.exists) {
        const std::optional<CarriedOver> kept = CarryOver(state.atomic->File(), state.old);
        if (!kept)
            state.CannotCreate();
        made.kept = *kept;
    }
    return made;
}

// Written straight over the old file, whose contents are kept aside first; where it is one of
// the inputs, it cannot be opened to be written until they are read, and the new file is the
// staging: written whole, it is copied over the old file at the commit.
void OutputPlace::StageForInPlace(const std::vector<const OpenInput*>& inputs)
{
    State& state = *state_;
    const bool isAnInput = std::any_of(inputs.begin(), inputs.end(), [&](const OpenInput* input) {
        BY_HANDLE_FILE_INFORMATION opened{};
        return !Calls().getFileInformationByHandle(input->file.Get(), &opened) || SameFile(opened, state.identity);
    });
    if (isAnInput)
        return;
    state.atomic->Discard();
    state.atomic.reset();
    state.inPlace.emplace(state.target, state.identity, state.outputPath);
    state.inPlace->KeepOldAside();
}

bool OutputPlace::WritesOverTheOutput() const { return state_->inPlace.has_value(); }

void OutputPlace::ExpectLength(std::uint64_t length)
{
    if (state_->inPlace)
        state_->inPlace->SetLength(length);
}

// Written straight over, the old contents go back; staged, nothing of the old file has changed
// before the commit.
void OutputPlace::Abandon()
{
    if (state_->inPlace)
        state_->inPlace->Abandon();
}

NativeFile OutputPlace::NewContents() const
{
    return state_->inPlace ? state_->inPlace->Output() : state_->atomic->File();
}

ContentDigest OutputPlace::AppendFrom(OpenInput& input, std::uint64_t offset, std::uint64_t length, std::uint64_t at)
{
    State& state = *state_;
    if (state.copyBuffer.empty())
        state.copyBuffer.resize(CopyChunk);
    ContentDigest copied;
    while (length > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, state.copyBuffer.size()));
        const std::span<std::uint8_t> bytes(state.copyBuffer.data(), piece);
        ReadAt(input.file.Get(), offset, bytes);
        WriteAt(NewContents(), at, bytes);
        copied.Add(at, bytes);
        at += piece;
        offset += piece;
        length -= piece;
    }
    return copied;
}

bool OutputPlace::Rename(const ExpectedContents& expected)
{
    if (!Calls().flushFileBuffers(NewContents()))
        ThrowFileError(messages::WriteFailed);
    state_->atomic->Commit(expected);
    return true;
}

void OutputPlace::WriteOver(const ExpectedContents& expected)
{
    State& state = *state_;
    if (state.inPlace) {
        state.inPlace->Finish(expected);
        return;
    }
    if (!Calls().flushFileBuffers(NewContents()))
        ThrowFileError(messages::WriteFailed);
    InPlaceRewrite(state.target, state.identity, state.outputPath).Commit(NewContents(), expected);
    state.atomic->Discard();
}

// Never asked for: a rename by handle replaces any file.
void OutputPlace::WriteOverFromNewFile(const ExpectedContents& expected) { WriteOver(expected); }

}  // namespace morvane
