// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "save_method.h"

namespace morvane::save {

// What GetSecurityInfo hands out, freed with LocalFree.
struct LocalMemoryFree {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalMemoryFree>;

// An open file's DACL, as the system reports it.
struct AccessList {
    SecurityDescriptor descriptor;
    PACL list = nullptr;       // inside `descriptor`; null: no DACL, everyone may do everything
    bool isProtected = false;  // not inherited from the folder
    // A list that takes part in Windows' inheritance (or is protected from it), so that setting
    // it on another file in the folder means the same. Not so for a list made up from Unix mode
    // bits (Wine, Samba) or from before inheritance.
    bool followsInheritance = false;
    bool isOwn = false;  // such a list with entries set on the file itself
};

// What a replaced file had that its new file is given: attributes, creation time, access list.
struct OldFile {
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;  // the ones a new file keeps, else normal
    FILETIME created{};
    std::optional<AccessList> access;  // where its volume keeps access lists
};

// Reads what the open file `existing` has that a new file is to keep; false where its volume
// keeps access lists and its list cannot be read, or its volume cannot be asked.
bool LookAtOldFile(HANDLE existing, const BY_HANDLE_FILE_INFORMATION& information, OldFile& into);

// Gives the new file `to` what `old` had: its attributes and creation time, and its access
// list where the new one would differ. What was kept, or none where the system refused.
std::optional<CarriedOver> CarryOver(HANDLE to, const OldFile& old);

}  // namespace morvane::save
