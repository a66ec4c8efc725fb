// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An open file as Linux names it: a descriptor, closed through the call table.

#include <sys/stat.h>

#include <string>

#include "system_calls.h"
#include "unique_file.h"

namespace morvane::save {

using NativeFile = int;

struct SystemFileTraits {
    using Native = NativeFile;
    static constexpr Native Invalid() { return -1; }
    // A network or FUSE file system may report a write's failure only here.
    static bool Close(Native fd) { return Calls().close(fd) == 0; }
};
using SystemFile = UniqueFile<SystemFileTraits>;

// The name through which the kernel reopens an open file itself, whatever its path now names.
inline std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

inline bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace morvane::save
