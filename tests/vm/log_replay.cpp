// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the log that device-mapper's log-writes target keeps of every write to a disk, in the
// order the writes reached it, and lays its first entries onto a copy of the disk as it was
// when the log began: the disk as a power cut at that moment would leave it; and puts such a
// disk back as it was. Usage:
//   log_replay LOG count             how many entries the log holds
//   log_replay LOG flushes           the entries that are flushes, one index a line
//   log_replay LOG mark NAME         the index of the mark NAME (dmsetup message ... mark NAME)
//   log_replay LOG replay DISK N     writes the first N entries onto DISK
//   log_replay LOG undo DISK N FROM  puts back on DISK, from FROM, what those entries changed
// The log: a super block in the first sector, then each entry as a sector of header (and a
// mark's name) followed by the data it wrote, in the data disk's sector size (the kernel's
// Documentation/admin-guide/device-mapper/log-writes.rst).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t LogMagic = 0x6a736677736872;
constexpr std::uint64_t FlushFlag = 1 << 0;
constexpr std::uint64_t FuaFlag = 1 << 1;
constexpr std::uint64_t DiscardFlag = 1 << 2;
constexpr std::uint64_t MarkFlag = 1 << 3;

struct Entry {
    std::uint64_t sector = 0;  // in the log's sectors
    std::uint64_t sectors = 0;
    std::uint64_t flags = 0;
    std::uint64_t dataLength = 0;
    std::uint64_t dataAt = 0;  // where its data is in the log, in bytes
    std::string mark;
};

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "log_replay: %s\n", why.c_str());
    std::exit(1);
}

std::uint64_t Little(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

void ReadAt(int fd, void* buffer, std::size_t length, std::uint64_t at)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t got = ::pread(fd, bytes, length, static_cast<off_t>(at));
        if (got <= 0)
            Fail("a read ends early");
        bytes += got;
        length -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
}

struct Log {
    int fd = -1;
    std::uint64_t sectorSize = 0;
    std::vector<Entry> entries;
};

Log Open(const char* path)
{
    Log log;
    log.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (log.fd < 0)
        Fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
    unsigned char super[28];
    ReadAt(log.fd, super, sizeof super, 0);
    if (Little(super, 8) != LogMagic)
        Fail("not a log-writes log");
    const std::uint64_t count = Little(super + 16, 8);
    log.sectorSize = Little(super + 24, 4);
    if (log.sectorSize < 512 || log.sectorSize % 512 != 0)
        Fail("a sector size of " + std::to_string(log.sectorSize));
    std::vector<unsigned char> header(log.sectorSize);
    std::uint64_t at = log.sectorSize;
    for (std::uint64_t i = 0; i < count; ++i) {
        ReadAt(log.fd, header.data(), header.size(), at);
        Entry entry;
        entry.sector = Little(header.data(), 8);
        entry.sectors = Little(header.data() + 8, 8);
        entry.flags = Little(header.data() + 16, 8);
        entry.dataLength = Little(header.data() + 24, 8);
        if ((entry.flags & MarkFlag) != 0)
            entry.mark.assign(reinterpret_cast<const char*>(header.data() + 32),
                              std::min<std::uint64_t>(entry.dataLength, log.sectorSize - 32));
        at += log.sectorSize;
        entry.dataAt = at;
        if ((entry.flags & (DiscardFlag | MarkFlag)) == 0)
            at += entry.sectors * log.sectorSize;
        log.entries.push_back(std::move(entry));
    }
    return log;
}

// The disk's cache is dropped too: the device-mapper devices laid over it next write past it.
void Flush(int disk)
{
    if (::fsync(disk) != 0 || ::posix_fadvise(disk, 0, 0, POSIX_FADV_DONTNEED) != 0 || ::close(disk) != 0)
        Fail(std::string("cannot flush the disk: ") + std::strerror(errno));
}

// A discard is written as zeros: what a disk that reads discarded sectors as zeros gives, and
// the old data could only hide a fault.
void Replay(const Log& log, const char* diskPath, std::uint64_t count)
{
    if (count > log.entries.size())
        Fail("the log holds " + std::to_string(log.entries.size()) + " entries");
    const int disk = ::open(diskPath, O_WRONLY | O_CLOEXEC);
    if (disk < 0)
        Fail(std::string("cannot open ") + diskPath + ": " + std::strerror(errno));
    std::vector<unsigned char> data;
    for (std::uint64_t i = 0; i < count; ++i) {
        const Entry& entry = log.entries[i];
        if ((entry.flags & MarkFlag) != 0 || entry.sectors == 0)
            continue;
        data.assign(entry.sectors * log.sectorSize, 0);
        if ((entry.flags & DiscardFlag) == 0)
            ReadAt(log.fd, data.data(), data.size(), entry.dataAt);
        if (::pwrite(disk, data.data(), data.size(), static_cast<off_t>(entry.sector * log.sectorSize)) !=
            static_cast<ssize_t>(data.size()))
            Fail(std::string("cannot write the disk: ") + std::strerror(errno));
    }
    Flush(disk);
}

// Every range that the first `count` entries wrote, copied from `fromPath` onto `diskPath`: a
// disk that was a copy of `fromPath` before those writes is one again.
void Undo(const Log& log, const char* diskPath, std::uint64_t count, const char* fromPath)
{
    if (count > log.entries.size())
        Fail("the log holds " + std::to_string(log.entries.size()) + " entries");
    const int disk = ::open(diskPath, O_WRONLY | O_CLOEXEC);
    const int from = ::open(fromPath, O_RDONLY | O_CLOEXEC);
    if (disk < 0 || from < 0)
        Fail(std::string("cannot open the disks: ") + std::strerror(errno));
    std::vector<unsigned char> data;
    for (std::uint64_t i = 0; i < count; ++i) {
        const Entry& entry = log.entries[i];
        if ((entry.flags & MarkFlag) != 0 || entry.sectors == 0)
            continue;
        data.resize(entry.sectors * log.sectorSize);
        const auto at = entry.sector * log.sectorSize;
        ReadAt(from, data.data(), data.size(), at);
        if (::pwrite(disk, data.data(), data.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(data.size()))
            Fail(std::string("cannot write the disk: ") + std::strerror(errno));
    }
    Flush(disk);
    ::close(from);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        Fail("usage: log_replay LOG count|flushes|mark NAME|replay DISK N|undo DISK N FROM");
    const Log log = Open(argv[1]);
    const std::string_view command = argv[2];
    if (command == "count" && argc == 3) {
        std::printf("%zu\n", log.entries.size());
    } else if (command == "flushes" && argc == 3) {
        for (std::size_t i = 0; i < log.entries.size(); ++i)
            if ((log.entries[i].flags & (FlushFlag | FuaFlag)) != 0)
                std::printf("%zu\n", i);
    } else if (command == "mark" && argc == 4) {
        for (std::size_t i = 0; i < log.entries.size(); ++i)
            if (log.entries[i].mark == argv[3]) {
                std::printf("%zu\n", i);
                return 0;
            }
        Fail(std::string("no mark ") + argv[3]);
    } else if (command == "replay" && argc == 5) {
        Replay(log, argv[3], std::strtoull(argv[4], nullptr, 10));
    } else if (command == "undo" && argc == 6) {
        Undo(log, argv[3], std::strtoull(argv[4], nullptr, 10), argv[5]);
    } else {
        Fail("usage: log_replay LOG count|flushes|mark NAME|replay DISK N|undo DISK N FROM");
    }
    return 0;
}
