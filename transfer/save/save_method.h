// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

namespace morvane::save {

// How an output is saved, on Linux and on Windows, decided in one place from what was found
// out about it. Windows finds fewer facts (it leaves the owner and mode as they are) and
// counts every folder as one that others may change.
enum class SaveMethod {
    Atomic,   // a new file, written beside it and renamed over it
    InPlace,  // the existing file written over, as an editor does, its old contents kept aside
    Refuse,   // "Не могу создать файл", before anything is written
};

// What a new file beside the output could be given of the old one's.
struct CarriedOver {
    bool ownerAndGroup = true;
    bool mode = true;
    bool accessList = true;

    bool All() const { return ownerAndGroup && mode && accessList; }
};

// How trying a new file beside the output went.
struct NewFileFacts {
    enum class Made { Yes, FolderRefused, Failed } made = Made::Yes;  // refused: EACCES, EPERM
    CarriedOver kept;  // when made, over an existing output
    // Found only at the rename: false where the file system renames no file over another
    // (EEXIST, as a FUSE FAT driver answers), nothing having changed.
    bool renameReplaces = true;
};

struct SaveFacts {
    bool exists = false;                // an output is there to be replaced
    bool userMayWrite = true;           // the process may write that output
    unsigned long linkCount = 1;        // its names
    bool othersMayWriteFolder = false;  // anyone but this user and root may change its folder
    bool ownedByAnother = false;        // its owner is neither this user nor the folder's owner
    bool folderIsAppendOnly = false;
    bool writeBreaksLinks = false;      // a write would give it a copy of its own (overlayfs)
    std::optional<NewFileFacts> newFile;  // none before one is tried
};

// Before a new file is tried, `Atomic` means: try one, and ask again with how it went.
SaveMethod DecideSave(const SaveFacts& facts);

}  // namespace morvane::save
