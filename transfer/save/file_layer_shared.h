// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the two platforms' file layers share; included by them and by file_layer.cpp only. The
// save's rooms live in morvane::save, apart from the library's interface (file_layer.h).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "content_digest.h"
#include "file_error.h"
#include "file_layer.h"
#include "messages.h"
#include "system_file.h"
#include "temporary_name.h"
#ifndef _WIN32
#include "file_system_kind.h"
#endif

namespace morvane::save {

// What shows that a file was written: its length and the time the system last changed it.
struct FileStamp {
    std::uint64_t length = 0;
    std::uint64_t changeTime = 0;  // in the system's own units
    bool operator==(const FileStamp&) const = default;
};
// The stamp of an open file; per platform. Throws FileError "Ошибка чтения потока" when the
// system cannot tell.
FileStamp StampOf(const SystemFile& file);

// What new contents were meant to be, to be read back from the disk as.
struct ExpectedContents {
    std::uint64_t length = 0;
    std::uint64_t digest = 0;
};

// A range of an input that went into the result, and the digest of the bytes it had then.
struct UsedRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t digest = 0;
};

// Whether the ranges `used` of an input read now as they did when they were used, where
// stamps alone may not show a change (coarse or cached times); per platform.
bool ContentUnchanged(const SystemFile& file, bool onAnotherMachine, const std::vector<UsedRange>& used);

// Fills `into` from `file` at `offset`. Throws FileError "Ошибка чтения потока" when the file
// ends first or cannot be read. Per platform (range_copy.cpp).
void ReadAt(NativeFile file, std::uint64_t offset, std::span<std::uint8_t> into);
// Writes all of `bytes` to `file` at `offset`. Throws FileError "Ошибка записи потока".
void WriteAt(NativeFile file, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// An open input, as the save reads it.
struct OpenInput {
    SystemFile file;
    FileStamp opened;
    // Where another program may write the input meanwhile (Linux) and its stamps may not show
    // it: the ranges the result took from it.
    bool checksContent = false;
    // ...and where it lies on another machine, whose file system may serve an open file from
    // what it cached.
    bool onAnotherMachine = false;
    // Where the kernel's copy from it may share extents and so costs by the call (Linux).
    bool copiesMayShareExtents = false;
    std::vector<UsedRange> used;
#ifndef _WIN32
    // What its file system was found to be, told again to the output's files there while the
    // input is open (Linux). After `file`, so that it goes first.
    std::optional<HeldFileSystem> fileSystem;
#endif
};

// Fills `into` from `offset` on, a piece at a time: `readSome(offset, bytes, length)` returns
// how many bytes it read, 0 at the end of the file, or a negative number on failure. Throws
// FileError "Ошибка чтения потока" when the file ends first or a read fails.
template <typename ReadSome>
void ReadInPieces(std::uint64_t offset, std::span<std::uint8_t> into, ReadSome readSome)
{
    std::size_t done = 0;
    while (done < into.size()) {
        const auto got = readSome(offset + done, into.data() + done, into.size() - done);
        if (got <= 0)
            ThrowFileError(messages::ReadFailed);
        done += static_cast<std::size_t>(got);
    }
}

// Writes all of `bytes`, a piece at a time: `writeSome(bytes, length)` returns how many it
// wrote, or 0 or less on failure. Throws FileError "Ошибка записи потока" when a write fails.
template <typename WriteSome>
void WriteInPieces(std::span<const std::uint8_t> bytes, WriteSome writeSome)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = writeSome(bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            ThrowFileError(messages::WriteFailed);
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace morvane::save

namespace morvane {

struct InputFile::State : save::OpenInput {};

}  // namespace morvane
