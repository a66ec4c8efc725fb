// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An open file as Windows names it: a handle, closed through the call table.

#include <windows.h>

#include "system_calls.h"
#include "unique_file.h"

namespace morvane::save {

using NativeFile = HANDLE;

struct SystemFileTraits {
    using Native = NativeFile;
    static Native Invalid() { return INVALID_HANDLE_VALUE; }
    static bool Close(Native handle) { return Calls().closeHandle(handle) != FALSE; }
};
using SystemFile = UniqueFile<SystemFileTraits>;

// Whether two looks at files saw the same file: one volume, one index on it.
inline bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace morvane::save
