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
// one to everyone who uses it. Its old contents are kept aside first, under a lock that makes
// runs writing it take turns, and put back should anything fail before its new contents read
// back from the disk. The new contents go straight over it, in file order; or, where it is one
// of the inputs (which must stay as they were until checked), they are put together whole in a
// staging file first and copied over it at the commit.
class InPlaceRewrite {
public:
    // Written straight over: `output` is the existing file as it was looked at, open for
    // reading and writing; `folder` is where it lies, held by the caller; `readsAreRequests`
    // where each read of it goes to a daemon or a server (FileSystemAnswers). Takes turns and
    // keeps the old contents aside. Throws FileError "Ошибка чтения потока", "Ошибка записи
    // потока" or "Не могу создать файл %s" (with `outputPath`), the output as it was.
    InPlaceRewrite(SystemFile output, int folder, std::filesystem::path outputPath, bool readsAreRequests);
    // Staged: the new contents go into `staging` (open for reading and writing), to be copied
    // over `output` at the commit; none given, a staging file is made. Throws FileError
    // "Не могу создать файл %s" when none can be.
    InPlaceRewrite(SystemFile output, int folder, std::filesystem::path outputPath, bool readsAreRequests,
                   SystemFile staging);
    InPlaceRewrite(const InPlaceRewrite&) = delete;
    InPlaceRewrite& operator=(const InPlaceRewrite&) = delete;
    // Without Commit() or Abandon(), the old contents go back as best they can.
    ~InPlaceRewrite();

    // Where the new contents are written: the output itself, or the staging file.
    int NewContents() const { return staging_.IsOpen() ? staging_.Get() : output_.Get(); }
    // Written straight over, these come before bytes are written to the output. SetLength
    // makes it `length` bytes long, room reserved first; WillWrite makes it reach `end` at
    // least. Throw FileError "Ошибка записи потока".
    void SetLength(std::uint64_t length);
    void WillWrite(std::uint64_t end);
    // Up to where the output may still hold bytes of its own, to be cleared where holes go.
    std::uint64_t OldBytesEnd() const;
    bool WritesOverTheOutput() const { return !staging_.IsOpen(); }

    // Copies staged contents over the output (taking turns and keeping the old contents aside
    // then), gives the output its length and mode, flushes it and reads it back from the disk
    // as `expected`. Throws FileError "Ошибка чтения потока", "Ошибка записи потока" or "Не могу
    // создать файл %s"; the output then holds its old contents again. Where putting them back
    // failed too, the text names the file that holds them, which stays.
    void Commit(const ExpectedContents& expected);
    // After a failure elsewhere: the old contents go back. Throws FileError naming the file
    // that holds them where they cannot.
    void Abandon();

private:
    void KeepOldAside();
    void TakeTurns();
    void Reserve(std::uint64_t oldLength, std::uint64_t newLength);
    // Gives the output `mode` again where writing cleared its set-ID bits; false where the
    // user's own file cannot have them back.
    bool KeepMode(mode_t mode);
    bool PutBack();
    void KeepForTheUser();

    SystemFile output_;
    int folder_;
    std::filesystem::path outputPath_;
    bool readsAreRequests_;
    SystemFile staging_;
    RangeCopy copy_;
    // Once the old contents are kept aside:
    struct stat old_ {};
    StagedFile backup_;
    std::uint64_t length_ = 0;  // the output's, as set
    bool touched_ = false;      // the output changed since, to be put back on failure
};

}  // namespace morvane::save
