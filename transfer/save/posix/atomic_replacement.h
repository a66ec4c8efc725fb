// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "file_layer_shared.h"
#include "file_system_kind.h"

namespace morvane::save {

// Runs that were killed where the new file must have a name from the start (no O_TMPFILE:
// FUSE sticks, network shares, or no /proc) left their temporaries in `folder`; those of this
// user's that no live run, here or on another machine, can still own go. `now` is the time of
// the folder's own clock: a share stamps files by the server's, which may be far from this one.
// `own` is this run's temporary, not looked at (empty: it has no name). `folder` is open to be
// read, and its names are read from where it stands.
void RemoveLeftoverTemporaries(int folder, time_t now, const std::string& own);

// The new contents of an output as a new file beside it, renamed over it once whole.
class AtomicReplacement {
public:
    // `folder` is held by the caller for this object's life, and so is `listing`, that folder
    // open to be read and flushed (-1: it cannot be read); `outputPath` is for messages.
    AtomicReplacement(int folder, int listing, std::string name, std::filesystem::path outputPath);
    AtomicReplacement(const AtomicReplacement&) = delete;
    AtomicReplacement& operator=(const AtomicReplacement&) = delete;
    // Without Commit() the new file goes again.
    ~AtomicReplacement();

    // Creates the new file, `mode` less the creation mask, unnamed where Linux allows, open to
    // be read back too. False with errno set where it cannot be made.
    bool Create(mode_t mode);
    int File() const { return file_.Get(); }
    // Its name in the folder; empty while it has none.
    const std::string& TemporaryName() const { return temporaryName_; }

    // Flushes the new file, gives it back the set-ID bits of `mode` that writing cleared, reads
    // it back from the disk as `expected`, and renames it over the output, then flushes the
    // folder, and the file again where `fileSystem` (the one it lies on) needs that. Throws FileError
    // "Ошибка записи потока" or "Не могу создать файл %s"; the output is then as it was, unless
    // a flush after the rename failed. False, the output as it was too, where the file
    // system renames no file over another: the whole new file is then still there to be read
    // through OpenWritten().
    bool Commit(mode_t mode, const ExpectedContents& expected, const FileSystemAnswers& fileSystem);
    // The new file as it was written, open for reading; none where it is gone or another
    // file has its name now.
    SystemFile OpenWritten() const;

private:
    bool CreateNamed(mode_t mode);
    bool GiveTemporaryName();
    bool Rename(SystemFile& lockHolder) const;
    SystemFile OpenWrittenAs(const std::string& name) const;
    bool FlushUnderNewName(const SystemFile& lockHolder) const;
    bool FlushFolder(int fileThere) const;

    int folder_;
    int listing_;
    std::string name_;
    std::filesystem::path outputPath_;
    SystemFile file_;
    std::string temporaryName_;  // empty while the new file has no name at all
    struct stat written_ {};     // the new file, once flushed
    bool committed_ = false;
};

}  // namespace morvane::save
