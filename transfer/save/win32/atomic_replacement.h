// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "file_layer_shared.h"

namespace morvane::save {

// Runs ended in the moment their new file bore its temporary name unmarked left it in
// `folder`; what no live run holds goes.
void RemoveLeftoverTemporaries(const std::filesystem::path& folder);

// Marks an open file to be deleted when its last handle closes, or takes the mark away.
bool MarkForDeletion(HANDLE file, bool deleted);

// Gives an open file (opened with DELETE access) the name `target` on its own volume, over a
// file of that name only where `replaceExisting` says so.
bool RenameByHandle(HANDLE file, const std::wstring& target, bool replaceExisting);

// The new contents of an output as a new file beside it, marked for deletion while they are
// written, and renamed over the output in one step once whole.
class AtomicReplacement {
public:
    // `target` is the file to replace or create, in its system form; `outputPath` is for
    // messages.
    AtomicReplacement(std::wstring target, std::filesystem::path outputPath);
    AtomicReplacement(const AtomicReplacement&) = delete;
    AtomicReplacement& operator=(const AtomicReplacement&) = delete;
    // Without Commit() the new file goes again.
    ~AtomicReplacement();

    // Creates the new file with `attributes`, marked to go with the run; false where it cannot
    // be made so.
    bool Create(DWORD attributes);
    HANDLE File() const { return file_.Get(); }

    // Takes the deletion mark away, reads the flushed new file back from the disk as
    // `expected` and renames it over the output, retried while another program holds the
    // output. Throws FileError "Ошибка записи потока" or "Не могу создать файл %s"; the output
    // is then as it was.
    void Commit(const ExpectedContents& expected);
    // Lets the new file go, once its contents were put elsewhere (over the old file itself).
    void Discard();

private:
    bool ReadsBackAs(const ExpectedContents& expected);
    bool RemoveTemporary();

    std::wstring target_;
    std::filesystem::path outputPath_;
    SystemFile file_;
    std::wstring temporary_;  // the new file's name until it takes the target's place
    bool committed_ = false;
};

}  // namespace morvane::save
