// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading and writing ranges through a Windows handle, as both of the Windows writers need it
// (ReadAt and WriteAt are declared with the save's shared rooms).

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "file_layer_shared.h"

namespace morvane::save {

// ReadFile and WriteFile take a 32-bit length; bytes move in pieces of at most this size.
inline constexpr std::size_t CopyChunk = 1u << 20;

// Where in a file a read or write goes.
OVERLAPPED At(std::uint64_t position);

// Makes the file `length` bytes long; false where the system refuses.
bool SetLength(HANDLE file, std::uint64_t length);

}  // namespace morvane::save
