// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "content_digest.h"
#include "file_layer_shared.h"

namespace morvane::save {

// Finds the regions of a file that hold data, so that its holes are kept or skipped. A file whose
// blocks cover its length has none and is not searched: on tmpfs each search for a hole walked
// every page of the file, milliseconds for a long one.
class DataRegions {
public:
    explicit DataRegions(int fd);
    // From `offset` on, the first range before `end` that holds data; none (both `end`) where
    // only holes are left. Where the system cannot tell, the whole rest counts as data.
    std::pair<std::uint64_t, std::uint64_t> Next(std::uint64_t offset, std::uint64_t end) const;

private:
    int fd_;
    bool mayHaveHoles_;
};

// The digest of `length` bytes of `fd` from `offset` on, as if they lay from `placedAt` on, its
// holes skipped; none where they cannot all be read.
std::optional<ContentDigest> DigestOf(int fd, std::uint64_t offset, std::uint64_t length, std::uint64_t placedAt);

// How the bytes a RangeCopy copies are digested, if they are.
struct CopyDigests {
    // Every byte as it went through the buffer, which it then always does, as it lies in `from`.
    ContentDigest* seen = nullptr;
    // Every byte as it lies in `to`: read from `from` again right after the kernel copied it,
    // piece by piece, so that the digest of one piece overlaps the copy of the next.
    ContentDigest* placed = nullptr;
};

// Copies ranges from one open file to another, keeping holes: the regions that hold data go by
// the kernel's copy where it can (which shares extents on btrfs and XFS), else through a 1 MiB
// buffer. One object per run: it remembers when the kernel cannot copy between these files.
class RangeCopy {
public:
    // `length` bytes of `from` at `offset` to `to` at `at`. A hole in `from` stays a hole; where
    // `to` has bytes of its own there (below `toLength`) they are cleared. Throws FileError
    // "Ошибка чтения потока" when `from` ends first, "Ошибка записи потока" when a write fails.
    // Returns whether the range ends in a hole, which only setting `to`'s length can make.
    bool Copy(int from, std::uint64_t offset, std::uint64_t length, int to, std::uint64_t at,
              std::uint64_t toLength = 0, CopyDigests digests = {});

private:
    void CopyData(int from, std::uint64_t offset, std::uint64_t length, int to, std::uint64_t at, CopyDigests digests);
    // How much of the range the kernel copied before it turned the copy down (all of it, mostly).
    std::uint64_t KernelCopy(int from, std::uint64_t offset, std::uint64_t length, int to, std::uint64_t at);
    void CopyThroughBuffer(int from, std::uint64_t offset, std::uint64_t length, int to, std::uint64_t at,
                           CopyDigests digests);
    void Clear(int to, std::uint64_t at, std::uint64_t length);

    bool kernelCopies_ = true;
};

}  // namespace morvane::save
