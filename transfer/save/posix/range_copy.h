// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "content_digest.h"
#include "file_layer_shared.h"

namespace morvane::save {

// The digest of `length` bytes of `fd` from `offset` on, as if they lay from `placedAt` on, its
// holes skipped; none where they cannot all be read.
std::optional<ContentDigest> DigestOf(int fd, std::uint64_t offset, std::uint64_t length, std::uint64_t placedAt);

// Copies ranges from one open file to another, keeping holes: the regions that hold data go by
// the kernel's copy where it can (which shares extents on btrfs and XFS), else through a 1 MiB
// buffer. One object per run: it remembers when the kernel cannot copy between these files.
class RangeCopy {
public:
    // `length` bytes of `from` at `offset` to `to` at `at`. A hole in `from` stays a hole; where
    // `to` has bytes of its own there (below `toLength`) they are cleared. Throws FileError
    // "Ошибка чтения потока" when `from` ends first, "Ошибка записи потока" when a write fails.
    // Returns whether the range ends in a hole, which only setting `to`'s length can make.
    // With `seen`, the bytes go through the buffer, and every one copied is added to it.
    bool Copy(int from, std::uint64_t offset, std::uint64_t length, int to, std::uint64_t at,
              std::uint64_t toLength = 0, ContentDigest* seen = nullptr);

private:
    void CopyData(int from, std::uint64_t offset, std::uint64_t length, int to, std::uint64_t at,
                  ContentDigest* seen);
    void CopyThroughBuffer(int from, std::uint64_t offset, std::uint64_t length, int to, std::uint64_t at,
                           ContentDigest* seen);
    void Clear(int to, std::uint64_t at, std::uint64_t length);

    bool kernelCopies_ = true;
};

}  // namespace morvane::save
