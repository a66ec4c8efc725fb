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
// (a list made up from Unix mode bits: Wine, Samba). At the commit the old contents are kept
// aside in a file that the system deletes however the run ends, the room for the new ones is
// proven, and the old contents, length, attributes and times are put back should anything fail;
// should that fail too, the copy stays, under a name the user is told.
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

    // Writes the new contents, as long as `expected` says, from `staging` over the output,
    // flushes it and reads it back from the disk. Throws
    // FileError "Ошибка чтения потока", "Ошибка записи потока" or "Не могу создать файл %s";
    // the output then holds what it held before. Where putting that back failed too, the text
    // names the file that holds the old contents, which stays.
    void Commit(HANDLE staging, const ExpectedContents& expected);

private:
    SystemFile OpenOutput() const;
    KeptCopy KeepAside(HANDLE output, std::uint64_t length, ContentDigest& kept);
    void ProveRoom(HANDLE output, std::uint64_t newLength) const;
    void WriteOver(HANDLE output, HANDLE staging, const ExpectedContents& expected);
    bool PutBack(HANDLE output, HANDLE backup, const ExpectedContents& oldContents, FILE_BASIC_INFO old);
    void KeepForTheUser(KeptCopy& backup);
    void CopyContents(HANDLE from, HANDLE to, std::uint64_t length, ContentDigest* seen = nullptr);

    std::wstring target_;
    BY_HANDLE_FILE_INFORMATION identity_;
    std::filesystem::path outputPath_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace morvane::save
