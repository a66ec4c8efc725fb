// SPDX-License-Identifier: GPL-3.0-or-later
#include "range_copy.h"

#include <algorithm>
#include <vector>

#include "file_layer_shared.h"
#include "system_calls.h"

namespace morvane::save {

// Moves bytes at explicit 64-bit positions through a Windows handle, at most CopyChunk per system
// call. The lambdas passed to the shared piece loops report the count moved, or -1 on failure. At
// splits a position into 32-bit halves: 0x100000005 gives Offset 5, OffsetHigh 1.
OVERLAPPED At(std::uint64_t position)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(position);
    where.OffsetHigh = static_cast<DWORD>(position >> 32);
    return where;
}

void ReadAt(HANDLE file, std::uint64_t offset, std::span<std::uint8_t> into)
{
    ReadInPieces(offset, into, [file](std::uint64_t at, std::uint8_t* bytes, std::size_t length) {
        OVERLAPPED position = At(at);
        DWORD got = 0;
        const auto piece = static_cast<DWORD>(std::min(CopyChunk, length));
        return Calls().readFile(file, bytes, piece, &got, &position) ? static_cast<long long>(got) : -1;
    });
}

void WriteAt(HANDLE file, std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    WriteInPieces(bytes, [file, offset, start = bytes.data()](const std::uint8_t* at, std::size_t length) {
        // `at` points into `bytes`, so its distance from `start` gives the file position: 4096
        // bytes in, with `offset` 8192, is 12288.
        OVERLAPPED where = At(offset + static_cast<std::uint64_t>(at - start));
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min(CopyChunk, length));
        return Calls().writeFile(file, at, piece, &written, &where) ? static_cast<long long>(written) : -1;
    });
}

bool SetLength(HANDLE file, std::uint64_t length)
{
    // SetEndOfFile cuts or extends at the file pointer, so the pointer moves first and is left
    // there.
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    return Calls().setFilePointerEx(file, end, nullptr, FILE_BEGIN) && Calls().setEndOfFile(file);
}

}  // namespace morvane::save
