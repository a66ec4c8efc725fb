// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>

#include <string>

#include "file_layer_shared.h"

namespace morvane::save {

// Whether the flushed file `written`, found at `path` (its system form), holds just what
// `expected` was taken of, read from the disk rather than from the system's cache: a stick
// that lost or garbled the writes and said nothing is caught here. `written` must let others
// read it; the file must not be marked for deletion. Every read goes through Calls().
bool ReadsBackAs(HANDLE written, const std::wstring& path, const ExpectedContents& expected);

}  // namespace morvane::save
