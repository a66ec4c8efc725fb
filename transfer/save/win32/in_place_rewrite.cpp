// SPDX-License-Identifier: GPL-3.0-or-later
#include "in_place_rewrite.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "atomic_replacement.h"
#include "range_copy.h"
#include "retry_while_busy.h"
#include "read_back.h"
#include "system_calls.h"

namespace morvane::save {
namespace {

namespace fs = std::filesystem;

bool AllZero(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

// A file that the system deletes when its handle closes, however the process ends, held
// unshared, so no other program reads the old contents from it meanwhile. Its deletion is a
// mark that can be taken away, so that a put-back that failed keeps it; a file that cannot be
// marked is not used.
KeptCopy BackupFileIn(const fs::path& folder)
{
    KeptCopy kept;
    WithFreshTemporaryName([&](const std::string& candidate) {
        kept.path = folder / candidate;
        kept.file.Reset(Calls().createFile(kept.path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr));
        return kept.file.IsOpen() ? NameAttempt::Made
               : ::GetLastError() == ERROR_FILE_EXISTS ? NameAttempt::Taken
                                                      : NameAttempt::Failed;
    });
    if (kept.file.IsOpen() && !MarkForDeletion(kept.file.Get(), true)) {
        kept.file.Close();
        (void)Calls().deleteFile(kept.path.c_str());
    }
    return kept;
}

// Reads the first `length` bytes of `from` a piece at a time through `buffer`, handing each to
// `use(offset, bytes)`.
template <typename Use>
void ForEachPiece(std::vector<std::uint8_t>& buffer, HANDLE from, std::uint64_t length, Use use)
{
    if (buffer.empty())
        buffer.resize(CopyChunk);
    for (std::uint64_t offset = 0; offset < length;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, buffer.size()));
        const std::span<std::uint8_t> bytes(buffer.data(), piece);
        ReadAt(from, offset, bytes);
        use(offset, bytes);
        offset += piece;
    }
}

fs::path TemporaryFolder()
{
    std::wstring path(MAX_PATH + 1, L'\0');
    const DWORD length = Calls().getTempPath(static_cast<DWORD>(path.size()), path.data());
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    return path;
}

}  // namespace

InPlaceRewrite::InPlaceRewrite(std::wstring target, const BY_HANDLE_FILE_INFORMATION& identity,
                               std::filesystem::path outputPath)
    : target_(std::move(target)), identity_(identity), outputPath_(std::move(outputPath))
{
}

// A failure no one caught in time still leaves the old contents, as far as they go back.
InPlaceRewrite::~InPlaceRewrite()
{
    try {
        Abandon();
    } catch (...) {
    }
}

void InPlaceRewrite::KeepOldAside()
{
    output_ = OpenOutput();
    LARGE_INTEGER oldSize{};
    if (!Calls().getFileInformationByHandleEx(output_.Get(), FileBasicInfo, &old_, sizeof old_) ||
        !Calls().getFileSizeEx(output_.Get(), &oldSize))
        ThrowFileError(messages::ReadFailed);
    oldLength_ = static_cast<std::uint64_t>(oldSize.QuadPart);
    backup_ = KeepAside(output_.Get(), oldLength_, kept_);
}

void InPlaceRewrite::SetLength(std::uint64_t length)
{
    ProveRoom(output_.Get(), length);
    touched_ = true;
    if (!save::SetLength(output_.Get(), 0))
        ThrowFileError(messages::WriteFailed);
}

void InPlaceRewrite::Finish(const ExpectedContents& expected)
{
    try {
        if (!Calls().flushFileBuffers(output_.Get()) || !ReadsBackAs(output_.Get(), target_, expected))
            ThrowFileError(messages::WriteFailed);
    } catch (...) {
        // Memory running out half-way counts too.
        Abandon();
        throw;
    }
    touched_ = false;
    output_.Close();
}

void InPlaceRewrite::Commit(HANDLE staging, const ExpectedContents& expected)
{
    KeepOldAside();
    try {
        SetLength(expected.length);
        ForEachPiece(buffer_, staging, expected.length, [this](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
            WriteAt(output_.Get(), offset, bytes);
        });
    } catch (...) {
        Abandon();
        throw;
    }
    Finish(expected);
}

void InPlaceRewrite::Abandon()
{
    if (!std::exchange(touched_, false))
        return;
    if (!PutBack())
        KeepForTheUser();
}

// Only the file that was looked at: a name that has come to stand for another file since (put
// there by someone else) is not written through. Others may read it meanwhile, as the
// read-back does, but not write it.
SystemFile InPlaceRewrite::OpenOutput() const
{
    SystemFile output;
    RetryWhileBusy([&] {
        output.Reset(Calls().createFile(target_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return output.IsOpen();
    });
    BY_HANDLE_FILE_INFORMATION opened{};
    if (!output.IsOpen() || !Calls().getFileInformationByHandle(output.Get(), &opened) || !SameFile(opened, identity_))
        ThrowFileError(messages::CannotCreate, outputPath_);
    return output;
}

// Beside the output, where the copy can be had quickest; where its folder refuses the file or
// has no room for it, in the temporary folder.
KeptCopy InPlaceRewrite::KeepAside(HANDLE output, std::uint64_t length, ContentDigest& kept)
{
    std::optional<FileError> failure;
    for (const fs::path& folder : {fs::path(target_).parent_path(), TemporaryFolder()}) {
        if (folder.empty())
            continue;
        // A power cut keeps a copy its mark should have deleted; beside the output the new
        // file's clean-up takes it, here no one else would.
        const bool besideOutput = folder == fs::path(target_).parent_path();
        if (!besideOutput)
            RemoveLeftoverTemporaries(folder);
        KeptCopy backup = BackupFileIn(folder);
        if (!backup.file.IsOpen())
            continue;
        backup.besideOutput = besideOutput;
        try {
            kept = ContentDigest();
            CopyContents(output, backup.file.Get(), length, &kept);
            return backup;
        } catch (const FileError& error) {
            failure = error;
        }
    }
    if (failure)
        throw *failure;
    ThrowFileError(messages::CannotCreate, outputPath_);
}

// The new contents need room beyond what the old ones take up on the disk (a sparse or
// compressed file takes less than its length); it is proven there before a byte changes.
void InPlaceRewrite::ProveRoom(HANDLE output, std::uint64_t newLength) const
{
    FILE_STANDARD_INFO standard{};
    if (!Calls().getFileInformationByHandleEx(output, FileStandardInfo, &standard, sizeof standard))
        ThrowFileError(messages::ReadFailed);
    const auto taken = static_cast<std::uint64_t>(std::max<LONGLONG>(standard.AllocationSize.QuadPart, 0));
    ULARGE_INTEGER available{};
    const std::wstring folder = fs::path(target_).parent_path().native() + L"\\";
    // Where the system cannot tell, the old contents kept aside cover a write that finds no room.
    if (newLength > taken && Calls().getDiskFreeSpaceEx(folder.c_str(), &available, nullptr, nullptr) &&
        available.QuadPart < newLength - taken)
        ThrowFileError(messages::WriteFailed);
}

// Whether the old contents are back, flushed and read back; the failure being reported is the
// first one. The times go back last, as writing sets them.
bool InPlaceRewrite::PutBack()
{
    try {
        const HANDLE output = output_.Get();
        if (!save::SetLength(output, 0))
            return false;
        CopyContents(backup_.file.Get(), output, oldLength_);
        FILE_BASIC_INFO old = old_;
        (void)Calls().setFileInformationByHandle(output, FileBasicInfo, &old, sizeof old);
        return Calls().flushFileBuffers(output) != FALSE && ReadsBackAs(output, target_, {oldLength_, kept_.Value()});
    } catch (...) {
        return false;
    }
}

// The old contents could not be put back, so their copy is the last whole one: it is not
// deleted but shown, given a name beside where it lies that no later run takes for a leftover,
// flushed, and the user is told where it is. Where even that fails, the first failure stands.
void InPlaceRewrite::KeepForTheUser()
{
    KeptCopy& backup = backup_;
    if (!MarkForDeletion(backup.file.Get(), false))
        return;
    FILE_BASIC_INFO visible{};
    if (Calls().getFileInformationByHandleEx(backup.file.Get(), FileBasicInfo, &visible, sizeof visible)) {
        visible.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        (void)Calls().setFileInformationByHandle(backup.file.Get(), FileBasicInfo, &visible, sizeof visible);
    }
    // Named for the user as they named the output, where it lies beside it.
    const fs::path shownFolder = backup.besideOutput ? outputPath_.parent_path() : backup.path.parent_path();
    fs::path shown = backup.path;
    for (int number = 1; number <= 100; ++number) {
        // Digits widened by hand: std::to_wstring would import wide printing from the C runtime.
        const std::string digits = number == 1 ? std::string() : "-" + std::to_string(number);
        const std::wstring name = outputPath_.filename().native() + L".old" + std::wstring(digits.begin(), digits.end());
        if (RenameByHandle(backup.file.Get(), (backup.path.parent_path() / name).native(), false)) {
            shown = shownFolder / name;
            break;
        }
    }
    (void)Calls().flushFileBuffers(backup.file.Get());
    ThrowFileError(messages::OldContentsKeptAs, shown);
}

// Into an empty file, whose length is set first, so that a disk without room for it says so at
// once. Only the pieces that are not all zeros are written: Windows gives every file system's
// extended part back as zeros, and a file that was sparse, whether or not the system says so
// (Wine's volumes report no sparse files), keeps its holes in the copy and when it is put back,
// taking no more room than its data.
void InPlaceRewrite::CopyContents(HANDLE from, HANDLE to, std::uint64_t length, ContentDigest* seen)
{
    if (!save::SetLength(to, length))
        ThrowFileError(messages::WriteFailed);
    ForEachPiece(buffer_, from, length, [to, seen](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        if (seen)
            seen->Add(offset, bytes);
        if (!AllZero(bytes))
            WriteAt(to, offset, bytes);
    });
}

}  // namespace morvane::save
