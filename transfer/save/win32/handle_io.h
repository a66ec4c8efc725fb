// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading and writing through a Windows handle, as both of the Windows writers need it.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "retry_while_busy.h"

namespace morvane::save {

// ReadFile and WriteFile take a 32-bit length; bytes move in pieces of at most this size.
inline constexpr std::size_t CopyChunk = 1u << 20;

// Where in a file a read or write goes.
OVERLAPPED At(std::uint64_t position);

// Fills `into` from `offset` on. Throws FileError "Ошибка чтения потока" when the file ends
// first or cannot be read.
void ReadAt(HANDLE file, std::uint64_t offset, std::span<std::uint8_t> into);
// Writes all of `bytes` at `offset`, or where the file pointer stands. Throws FileError
// "Ошибка записи потока".
void WriteAt(HANDLE file, std::uint64_t offset, std::span<const std::uint8_t> bytes);
void WriteAtEnd(HANDLE file, std::span<const std::uint8_t> bytes);

// Makes the file `length` bytes long; false where the system refuses.
bool SetLength(HANDLE file, std::uint64_t length);

// Marks an open file to be deleted when its last handle closes, or takes the mark away.
bool MarkForDeletion(HANDLE file, bool deleted);

// Gives an open file (opened with DELETE access) the name `target` on its own volume, over a
// file of that name only where `replaceExisting` says so.
bool RenameByHandle(HANDLE file, const std::wstring& target, bool replaceExisting);

}  // namespace morvane::save
