// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "file_layer_shared.h"
#include "range_copy.h"

namespace morvane::save {

// A staging file, and where it lies: `folder` empty beside the output, else that folder;
// `unnamed` where it never had a name (O_TMPFILE), so that a name can still be given to it.
struct StagedFile {
    SystemFile file;
    std::string folder;
    bool unnamed = false;
};

// An output written over in place, as an editor does, where a new file could not be the old
// one to everyone who uses it. The new contents are put together in a staging file first, so
// nothing of the output changes before both inputs were read whole and checked; at the commit
// the old contents are kept aside, and put back should writing them over fail.
class InPlaceRewrite {
public:
    // `output` is the existing file as it was looked at, open for reading and writing; `folder`
    // is where it lies, held by the caller. Throws FileError "Не могу создать файл %s" (with
    // `outputPath`) when no staging file can be made.
    InPlaceRewrite(SystemFile output, int folder, std::filesystem::path outputPath);
    // The same with the new contents already whole in `staging`, open for reading.
    InPlaceRewrite(SystemFile output, int folder, std::filesystem::path outputPath, SystemFile staging);

    // Where the new contents are written.
    int Staging() const { return staging_.Get(); }

    // Writes the new contents, as long as `expected` says, from the staging file over the
    // output, flushes it and reads it back from the disk, taking turns with other runs writing
    // it. Throws FileError "Ошибка чтения потока", "Ошибка записи
    // потока" or "Не могу создать файл %s"; the output then holds its old contents again.
    // Where putting them back failed too, the text names the file that holds them, which stays.
    void Commit(const ExpectedContents& expected);

private:
    void TakeTurns();
    void Reserve(std::uint64_t oldLength, std::uint64_t newLength);
    // Gives the output `mode` again where writing cleared its set-ID bits; false where the
    // user's own file cannot have them back.
    bool KeepMode(mode_t mode);
    bool PutBack(int backup, const struct stat& old, std::uint64_t oldDigest);
    void KeepForTheUser(const StagedFile& backup, std::uint64_t oldLength);

    SystemFile output_;
    int folder_;
    std::filesystem::path outputPath_;
    SystemFile staging_;
    RangeCopy copy_;
};

}  // namespace morvane::save
