// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "file_layer_shared.h"

namespace morvane::save {

// An output written over in place, where a new file could not be given what the old one lets
// (a list made up from Unix mode bits: Wine, Samba). The old contents are kept aside first, in
// a file that the system deletes however the run ends, and the room for the new ones is proven;
// the old contents, length, attributes and times are put back should anything fail, and should
// that fail too, the copy stays, under a name the user is told. The new contents go straight
// over the output, in file order; or, where it is one of the inputs (open to no writer until
// they are read), they are put together whole in a staging file and copied over it at the end.
// The old contents' copy, and where it lies: beside the output, or in the temporary folder.
struct KeptCopy {
    SystemFile file;
    std::filesystem::path path;
    bool besideOutput = false;
};

class InPlaceRewrite {
public:
    // `target` is the existing file in its system form; `identity` its volume and index as it
    // was looked at, so that a name that has come to stand for another file is not written.
    InPlaceRewrite(std::wstring target, const BY_HANDLE_FILE_INFORMATION& identity,
                   std::filesystem::path outputPath);
    InPlaceRewrite(const InPlaceRewrite&) = delete;
    InPlaceRewrite& operator=(const InPlaceRewrite&) = delete;
    // Without Finish() or Abandon(), the old contents go back as best they can.
    ~InPlaceRewrite();

    // To be written straight over: opens the output, held so that no one else writes, renames or
    // deletes it meanwhile, and keeps its old contents aside. Throws FileError "Ошибка чтения
    // потока", "Ошибка записи потока" or "Не могу создать файл %s"; the output as it was.
    void KeepOldAside();
    HANDLE Output() const { return output_.Get(); }
    // Cuts the output to nothing once the room for `length` bytes is proven, so that a run ended
    // while it is written leaves it visibly shorter than a result, never old and new bytes
    // mixed at its length. Throws FileError "Ошибка записи потока".
    void SetLength(std::uint64_t length);
    // Flushes what was written over and reads it back from the disk as `expected`. Throws
    // FileError "Ошибка записи потока", the old contents put back.
    void Finish(const ExpectedContents& expected);
    // Staged: keeps the old contents aside, copies the new ones from `staging` over the output
    // and finishes. Throws FileError "Ошибка чтения потока", "Ошибка записи потока" or "Не могу
    // создать файл %s"; the output then holds what it held before. Where putting that back
    // failed too, the text names the file that holds the old contents, which stays.
    void Commit(HANDLE staging, const ExpectedContents& expected);
    // After a failure elsewhere: the old contents go back. Throws FileError naming the file that
    // holds them where they cannot.
    void Abandon();

private:
    SystemFile OpenOutput() const;
    KeptCopy KeepAside(HANDLE output, std::uint64_t length, ContentDigest& kept);
    void ProveRoom(HANDLE output, std::uint64_t newLength) const;
    bool PutBack();
    void KeepForTheUser();
    void CopyContents(HANDLE from, HANDLE to, std::uint64_t length, ContentDigest* seen = nullptr);

    std::wstring target_;
    BY_HANDLE_FILE_INFORMATION identity_;
    std::filesystem::path outputPath_;
    std::vector<std::uint8_t> buffer_;
    // Once the old contents are kept aside:
    SystemFile output_;
    FILE_BASIC_INFO old_{};
    std::uint64_t oldLength_ = 0;
    ContentDigest kept_;  // of the old contents, as copied, so that once put back they are read back
    KeptCopy backup_;
    bool touched_ = false;  // the output changed since, to be put back on failure
};

}  // namespace morvane::save
