// SPDX-License-Identifier: GPL-3.0-or-later
#include "range_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "background_digest.h"
#include "file_layer_shared.h"
#include "system_calls.h"

namespace morvane::save {
namespace {

// The most zeros Clear writes in one call, 1 MiB, so that clearing a long range takes no more
// memory than this.
constexpr std::size_t BufferSize = 1u << 20;

// Errors that mean "this kernel or file system cannot copy these two files", not a failure.
bool KernelCannotCopy(int error)
{
    // A real fault that shares one of these codes, such as a bad descriptor, is not hidden: the
    // buffered copy that follows meets it again in its own pread or pwrite.
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP ||
           error == EBADF || error == EPERM;
}

}  // namespace

void ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> into)
{
    // Each pread carries its position, so the descriptor's own offset, which DataRegions moves
    // with lseek, plays no part.
    ReadInPieces(offset, into, [fd](std::uint64_t at, std::uint8_t* bytes, std::size_t length) {
        ssize_t got;
        while ((got = Calls().pread(fd, bytes, length, static_cast<off_t>(at))) < 0 && errno == EINTR) {
        }
        return got;
    });
}

void WriteAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    WriteInPieces(bytes, [fd, offset, start = bytes.data()](const std::uint8_t* at, std::size_t length) {
        // The position comes from how far `at` has moved within `bytes`: with `offset` 4096 and
        // 1000 bytes written, the next piece goes to 5096.
        const auto position = static_cast<off_t>(offset + static_cast<std::uint64_t>(at - start));
        ssize_t written;
        while ((written = Calls().pwrite(fd, at, length, position)) < 0 && errno == EINTR) {
        }
        return written;
    });
}

DataRegions::DataRegions(int fd) : fd_(fd)
{
    struct stat status {};
    // st_blocks counts units of 512 bytes: a 1 MiB file with 8 of them holds 4096 bytes and must
    // have holes or be compressed. A failed fstat counts as "may have holes", which costs only the
    // lseek calls.
    mayHaveHoles_ = Calls().fstat(fd, &status) != 0 ||
                    static_cast<std::uint64_t>(status.st_blocks) * 512 < static_cast<std::uint64_t>(status.st_size);
}

// The next stretch of data at or after `offset`, clipped to `end`; {end, end} where only a hole is
// left. Where holes cannot be asked for, the whole range counts as data.
std::pair<std::uint64_t, std::uint64_t> DataRegions::Next(std::uint64_t offset, std::uint64_t end) const
{
#ifdef SEEK_DATA
    if (!mayHaveHoles_)
        return {offset, end};
    const off_t data = Calls().lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    // ENXIO: no data from `offset` to the end of the file.
    if (data < 0 && errno == ENXIO)
        return {end, end};
    if (data >= 0) {
        // Data may begin past the range: asked for 0 to 100 with data at 4096, both ends are
        // clipped to 100, which reads as a hole.
        const std::uint64_t start = std::min(static_cast<std::uint64_t>(data), end);
        const off_t hole = Calls().lseek(fd_, data, SEEK_HOLE);
        return {start, hole >= 0 ? std::min(static_cast<std::uint64_t>(hole), end) : end};
    }
#endif
    return {offset, end};
}

// True where the range ends in a hole: nothing was written for it, so the caller must set the
// target's length itself, as KeepOldAside does with ftruncate. `toLength` is how far the target
// may hold old bytes, which would otherwise show through the holes.
bool RangeCopy::Copy(int from, std::uint64_t offset, std::uint64_t length, int to, std::uint64_t at,
                     std::uint64_t toLength, CopyDigests digests)
{
    const std::uint64_t first = offset;
    const std::uint64_t end = offset + length;
    bool endsInHole = false;
    const DataRegions regions(from);
    while (offset < end) {
        const auto [dataStart, dataEnd] = regions.Next(offset, end);
        const std::uint64_t holeAt = at + (offset - first);
        // Past `toLength` there is nothing to clear, and the check keeps the subtraction from
        // wrapping. A hole going to 4096 up to 12288 with `toLength` 8192 clears 4096 bytes.
        if (dataStart > offset && holeAt < toLength)
            Clear(to, holeAt, std::min(dataStart - offset, toLength - holeAt));
        endsInHole = dataStart == end;
        if (dataStart < end)
            CopyData(from, dataStart, dataEnd - dataStart, to, at + (dataStart - first), digests);
        offset = std::max(dataEnd, dataStart);
    }
    return endsInHole;
}

void RangeCopy::CopyData(int from, std::uint64_t offset, std::uint64_t length, int to, std::uint64_t at,
                         CopyDigests digests)
{
    std::uint64_t done = 0;
    // With no digest wanted the bytes need not pass through this process, so the kernel gets the
    // whole stretch at once.
    if (!digests.seen && !digests.placed)
        done = KernelCopy(from, offset, length, to, at);
    if (!digests.seen && digests.placed) {
        BackgroundDigest digest;
        while (done < length) {
            const std::span<std::uint8_t> buffer = digest.NextBuffer();
            const std::span<std::uint8_t> bytes =
                buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size())));
            // One buffer at a time, so that what the kernel copied can then be read from the
            // source and digested at its place in the target.
            const std::uint64_t copied = KernelCopy(from, offset + done, bytes.size(), to, at + done);
            // Zero comes only once the kernel has refused; the buffered copy below takes the rest
            // and adds its own digest to `placed`.
            if (copied == 0)
                break;
            ReadAt(from, offset + done, bytes.first(static_cast<std::size_t>(copied)));
            digest.Add(at + done, bytes.first(static_cast<std::size_t>(copied)));
            done += copied;
        }
        digests.placed->Add(digest.Total());
    }
    CopyThroughBuffer(from, offset + done, length - done, to, at + done, digests);
}

// Returns how much was copied from the start on, less than `length` only where the kernel refused.
// The refusal is remembered in kernelCopies_, so later calls return 0 at once. If 1 GiB of 3 went
// through before it, the caller copies the other 2.
std::uint64_t RangeCopy::KernelCopy(int from, std::uint64_t offset, std::uint64_t length, int to, std::uint64_t at)
{
    std::uint64_t done = 0;
    while (done < length && kernelCopies_) {
        auto fromOffset = static_cast<off_t>(offset + done);
        auto toOffset = static_cast<off_t>(at + done);
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, std::uint64_t{1} << 30));
        const ssize_t copied = Calls().copyFileRange(from, &fromOffset, to, &toOffset, piece, 0);
        if (copied < 0 && errno == EINTR)
            continue;
        // A copy of zero bytes means the source ended before the range did; taken as progress, it
        // would repeat for ever.
        if (copied < 0 && KernelCannotCopy(errno))
            kernelCopies_ = false;
        else if (copied < 0)
            ThrowFileError(messages::WriteFailed);
        else if (copied == 0)
            ThrowFileError(messages::ReadFailed);
        else
            done += static_cast<std::uint64_t>(copied);
    }
    return done;
}

// Digested as the bytes go through, when they are.
void RangeCopy::CopyThroughBuffer(int from, std::uint64_t offset, std::uint64_t length, int to, std::uint64_t at,
                                  CopyDigests digests)
{
    BackgroundDigest digest;
    ContentDigest* const into = digests.seen ? digests.seen : digests.placed;
    while (length > 0) {
        // The digest lends its buffers even where nothing is digested.
        const std::span<std::uint8_t> buffer = digest.NextBuffer();
        const std::span<std::uint8_t> bytes =
            buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())));
        ReadAt(from, offset, bytes);
        // `seen` counts positions in the source, `placed` in the target: bytes from 4096 going to
        // 0 are added at 4096 or at 0.
        if (into)
            digest.Add(digests.seen ? offset : at, bytes);
        WriteAt(to, at, bytes);
        offset += bytes.size();
        at += bytes.size();
        length -= bytes.size();
    }
    if (into)
        into->Add(digest.Total());
}

// Zeros where the file had bytes: a hole where the file system can make one.
void RangeCopy::Clear(int to, std::uint64_t at, std::uint64_t length)
{
#ifdef FALLOC_FL_PUNCH_HOLE
    // Any failure here, not only a missing feature, falls through to writing the zeros out.
    if (Calls().fallocate(to, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                          static_cast<off_t>(length)) == 0)
        return;
#endif
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min<std::uint64_t>(length, BufferSize)));
    for (std::uint64_t done = 0; done < length;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, zeros.size()));
        WriteAt(to, at + done, std::span(zeros.data(), piece));
        done += piece;
    }
}

// The digest of `length` bytes of `fd` from `offset` on, as if they lay from `placedAt` on,
// its holes skipped; none where they cannot all be read.
std::optional<ContentDigest> DigestOf(int fd, std::uint64_t offset, std::uint64_t length, std::uint64_t placedAt)
{
    BackgroundDigest digest;
    const std::uint64_t first = offset;
    const std::uint64_t end = offset + length;
    try {
        const DataRegions regions(fd);
        while (offset < end) {
            const auto [dataStart, dataEnd] = regions.Next(offset, end);
            if (dataStart == end)
                break;  // holes to the end of the file, which the length was checked to reach
            offset = dataStart;
            while (offset < dataEnd) {
                const std::span<std::uint8_t> buffer = digest.NextBuffer();
                const std::span<std::uint8_t> bytes =
                    buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(dataEnd - offset, buffer.size())));
                ReadAt(fd, offset, bytes);
                // Skipped holes still count towards the position: from `offset` 4096 placed at 0,
                // data found at 8192 is added at 4096.
                digest.Add(placedAt + (offset - first), bytes);
                offset += bytes.size();
            }
        }
    } catch (const FileError&) {
        // Only a file error gives none; others, such as memory running out, go on to the caller.
        return std::nullopt;
    }
    return digest.Total();
}

}  // namespace morvane::save
