// SPDX-License-Identifier: GPL-3.0-or-later
#include "read_back.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "background_digest.h"
#include "range_copy.h"
#include "system_calls.h"

namespace morvane::save {
namespace {

// O_DIRECT wants offsets and lengths aligned as the buffers are.
constexpr std::uint64_t Alignment = BackgroundDigest::Alignment;

// From this length on, reads through the file come faster than direct ones: the kernel reads
// ahead, several reads in flight, where each direct read waits for the one before. On the
// benchmarks' disk they were twice as fast from 32 MiB on, and slower below 16. Where each read
// is a request to a daemon or a server, they are no slower at any length, and the direct
// descriptor's open and close are two round trips more.
constexpr std::uint64_t ReadAheadFrom = std::uint64_t{16} << 20;

// Whether the cache holds none of the file's pages, so that each read through it comes from the
// disk. One the drop could not take (another program has the file mapped) would be read as the
// cache holds it. Unknown, so no, where the kernel cannot tell (before Linux 6.5). The first
// piece is asked about first: where nothing can be dropped (tmpfs), counting every page of a
// long file took milliseconds.
bool NoneCached(int fd)
{
    const auto noneIn = [fd](CacheRange range) {
        CacheStatus status{};
        return Calls().cachestat(fd, &range, &status, 0) == 0 && status.cached == 0;
    };
    return noneIn({0, BackgroundDigest::PieceSize}) && noneIn({0, 0});
}

// Reads through a descriptor that bypasses the cache where the file system gives one (ext4,
// XFS, btrfs, the kernel's FAT, exFAT and NTFS), else through the file itself, whose clean
// pages were dropped so that its reads too come from the disk (tmpfs, most of FUSE). A long
// file the cache was seen to hold none of is read through itself too, read ahead.
class DiskReader {
public:
    DiskReader(int fd, bool pagesDropped, bool direct)
        : fd_(fd),
          pagesDropped_(pagesDropped),
          direct_(direct ? Calls().openat(AT_FDCWD, ProcPath(fd).c_str(),
                                          O_RDONLY | O_DIRECT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0)
                         : -1)
    {
    }

    bool Usable() const { return direct_.IsOpen() || pagesDropped_; }
    int Descriptor() const { return direct_.IsOpen() ? direct_.Get() : fd_; }

    // As pread; a file system that turns down a direct read after all goes on through the file.
    ssize_t Read(std::uint8_t* into, std::size_t length, std::uint64_t offset)
    {
        for (;;) {
            const ssize_t got = Calls().pread(Descriptor(), into, length, static_cast<off_t>(offset));
            if (got >= 0)
                return got;
            if (errno == EINTR)
                continue;
            if (errno != EINVAL || !direct_.IsOpen() || !pagesDropped_)
                return -1;
            direct_.Close();
        }
    }

private:
    int fd_;
    bool pagesDropped_;
    SystemFile direct_;
};

}  // namespace

// Only the regions that hold data are read, from the block they start in: holes read as the
// zeros they are and add nothing to a digest.
bool ReadsBackAs(int fd, const ExpectedContents& expected, bool readsAreRequests)
{
    struct stat status {};
    if (Calls().fstat(fd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != expected.length)
        return false;
    // Clean once flushed, the file's pages can all go.
    const bool pagesDropped = Calls().posixFadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    const bool readAhead = pagesDropped && (readsAreRequests || expected.length >= ReadAheadFrom) && NoneCached(fd);
    DiskReader reader(fd, pagesDropped, !readAhead);
    if (!reader.Usable())
        return false;
    BackgroundDigest digest;
    std::uint64_t counted = 0;  // the bytes below this are in the digest
    const std::uint64_t end = expected.length;
    const DataRegions regions(fd);
    for (std::uint64_t offset = 0; offset < end;) {
        const auto [dataStart, dataEnd] = regions.Next(offset, end);
        if (dataStart == end)
            break;
        offset = dataStart;
        for (offset -= offset % Alignment; offset < dataEnd;) {
            const std::span<std::uint8_t> buffer = digest.NextBuffer();
            const ssize_t got = reader.Read(buffer.data(), buffer.size(), offset);
            if (got <= 0)
                return false;  // failed, or shorter than it said
            const std::uint64_t gotEnd = std::min(offset + static_cast<std::uint64_t>(got), end);
            if (gotEnd > counted) {
                const std::uint64_t from = std::max(offset, counted);
                digest.Add(from, buffer.subspan(static_cast<std::size_t>(from - offset),
                                                static_cast<std::size_t>(gotEnd - from)));
                counted = gotEnd;
            }
            offset += static_cast<std::uint64_t>(got);
        }
    }
    return digest.Total().Value() == expected.digest;
}

}  // namespace morvane::save
