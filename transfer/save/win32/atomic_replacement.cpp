// SPDX-License-Identifier: GPL-3.0-or-later
#include "atomic_replacement.h"

#include <cstring>
#include <vector>

#include "range_copy.h"
#include "retry_while_busy.h"
#include "read_back.h"
#include "system_calls.h"

namespace morvane::save {

bool MarkForDeletion(HANDLE file, bool deleted)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return Calls().setFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

bool RenameByHandle(HANDLE file, const std::wstring& target, bool replaceExisting)
{
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replaceExisting ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, target.c_str(), nameBytes);
    return Calls().setFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

namespace {

namespace fs = std::filesystem;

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

// A run ended between creating its new file and marking it, or between taking the mark away
// and the rename, leaves the file under its temporary name. A live run holds its own open
// without sharing, also through a network share, so what opens unshared belongs to no run.
void RemoveLeftoverTemporaries(const fs::path& folder)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = Calls().findFirstFile((folder / L".morvane-*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            !IsTemporaryName(AsciiOnly(found.cFileName)))
            continue;
        const SystemFile leftover(Calls().createFile((folder / found.cFileName).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                                     0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        FILE_ATTRIBUTE_TAG_INFO kind{};
        if (leftover.IsOpen() &&
            Calls().getFileInformationByHandleEx(leftover.Get(), FileAttributeTagInfo, &kind, sizeof kind) &&
            (kind.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
            MarkForDeletion(leftover.Get(), true);
    } while (Calls().findNextFile(search, &found));
    Calls().findClose(search);
}

AtomicReplacement::AtomicReplacement(std::wstring target, std::filesystem::path outputPath)
    : target_(std::move(target)), outputPath_(std::move(outputPath))
{
}

AtomicReplacement::~AtomicReplacement()
{
    if (committed_)
        return;
    // Closing the handle deletes the file, marked as it is; the name is removed as well in
    // case the mark could not be set or was already taken away.
    file_.Close();
    if (!temporary_.empty())
        RemoveTemporary();
}

bool AtomicReplacement::Create(DWORD attributes)
{
    // Beside the target: a replace within one volume is a single step.
    const fs::path folder = fs::path(target_).parent_path();
    const std::string name = WithFreshTemporaryName([&](const std::string& candidate) {
        file_.Reset(Calls().createFile((folder / candidate).c_str(),
                                       GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_READ, nullptr,
                                       CREATE_NEW, attributes, nullptr));
        return file_.IsOpen() ? NameAttempt::Made
               : ::GetLastError() == ERROR_FILE_EXISTS ? NameAttempt::Taken
                                                      : NameAttempt::Failed;
    });
    if (name.empty())
        return false;
    temporary_ = (folder / name).native();
    // Deleted by the system however the program ends, until the mark is taken away just
    // before the file takes the target's place: a kill or Ctrl+C leaves nothing behind.
    // Unmarked, it would outlive a killed run, and the mark could not be taken away either.
    if (!MarkForDeletion(file_.Get(), true)) {
        file_.Close();
        RemoveTemporary();
        temporary_.clear();
        return false;
    }
    return true;
}

void AtomicReplacement::Commit(const ExpectedContents& expected)
{
    // A stick may lose or garble what it was given and still report it written: what is not on
    // the disk as meant never takes the output's place.
    if (!ReadsBackAs(expected))
        ThrowFileError(messages::WriteFailed);
    // One step, atomic on NTFS: the output is the old file or the whole new one, never neither.
    const bool replaced = RetryWhileBusy([&] { return RenameByHandle(file_.Get(), target_, true); });
    // Flushed already: a late failure of the close changes nothing on the disk.
    file_.Close();
    if (!replaced) {
        RemoveTemporary();
        ThrowFileError(messages::CannotCreate, outputPath_);
    }
    committed_ = true;
}

// A file marked for deletion opens to no one, so the mark goes first; a run ended now leaves
// the temporary for the next run's clean-up.
bool AtomicReplacement::ReadsBackAs(const ExpectedContents& expected)
{
    if (!MarkForDeletion(file_.Get(), false))
        ThrowFileError(messages::CannotCreate, outputPath_);
    return save::ReadsBackAs(file_.Get(), temporary_, expected);
}

void AtomicReplacement::Discard()
{
    file_.Close();
    RemoveTemporary();
    committed_ = true;
}

bool AtomicReplacement::RemoveTemporary()
{
    RetryWhileBusy(
        [&] { return Calls().deleteFile(temporary_.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND; });
    return Calls().getFileAttributes(temporary_.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace morvane::save
