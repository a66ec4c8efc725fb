// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_system_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_calls.h"
#include "system_file.h"

namespace morvane::save {
namespace {

// All of a file the kernel makes as it is read, as /proc's are; empty where it cannot be read.
// Not through a stream of the C++ library: its first use builds the locale, a tenth of a
// millisecond of a run on a stick.
std::string TextOf(const char* path)
{
    std::string text;
    const SystemFile file(Calls().openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0));
    if (!file.IsOpen())
        return text;
    char piece[8192];
    for (ssize_t got; (got = Calls().pread(file.Get(), piece, sizeof piece, static_cast<off_t>(text.size()))) > 0;)
        text.append(piece, static_cast<std::size_t>(got));
    return text;
}

// The mount `fd` lies on; empty where the system cannot tell.
MountEntry MountOf(int fd)
{
    struct stat status {};
    if (Calls().fstat(fd, &status) != 0)
        return {};
    return MountInTable(TextOf("/proc/self/mountinfo"), major(status.st_dev), minor(status.st_dev));
}

// The field of `line` that starts at or after `at`, up to the next space; `at` moves past it.
std::string_view NextField(std::string_view line, std::size_t& at)
{
    at = std::min(line.find_first_not_of(' ', at), line.size());
    const std::size_t end = std::min(line.find(' ', at), line.size());
    const std::string_view field = line.substr(at, end - at);
    at = end;
    return field;
}

// FUSE file systems that reach another machine, by their "fuse." names.
bool IsNetworkMount(const MountEntry& mount)
{
    static constexpr std::string_view remote[] = {
        "fuse.sshfs",  "fuse.rclone",    "fuse.s3fs",   "fuse.gcsfuse",  "fuse.davfs",       "fuse.curlftpfs",
        "fuse.smbnetfs", "fuse.glusterfs", "fuse.ceph-fuse", "fuse.juicefs", "fuse.gvfsd-fuse", "fuse.onedriver",
    };
    for (const std::string_view type : remote)
        if (mount.type == type)
            return true;
    // "host:/folder", "https://server/…": another machine's.
    return mount.source.find(':') != std::string::npos;
}

// The file system's magic number as statfs gives it; none where the system cannot tell.
std::optional<unsigned long> FileSystemType(int fd)
{
    struct statfs system {};
    if (Calls().fstatfs(fd, &system) != 0)
        return std::nullopt;
    return static_cast<unsigned long>(system.f_type);
}

constexpr unsigned long Fuse = 0x65735546;

// What is known of the file system `fd` lies on; the mounts are read only for FUSE.
FileSystemFacts FactsOf(int fd)
{
    FileSystemFacts facts;
    facts.type = FileSystemType(fd);
    if (facts.type == Fuse) {
        const MountEntry mount = MountOf(fd);
        facts.mountType = mount.type;
        facts.mountSource = mount.source;
    }
    return facts;
}

bool IsSmbShare(const FileSystemFacts& facts)
{
    switch (*facts.type) {
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
        return true;
    case Fuse:
        return facts.mountType.empty() || facts.mountType == "fuse.smbnetfs";
    default:
        return false;
    }
}

bool IsNetworkFileSystem(const FileSystemFacts& facts)
{
    switch (*facts.type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x786F4256:  // VirtualBox shared folders
        return true;
    case Fuse:  // sticks (ntfs-3g, exFAT), images, and network shares
        return facts.mountType.empty() || IsNetworkMount({facts.mountType, facts.mountSource});
    default:
        return false;
    }
}

bool CopiesUpOnWrite(const FileSystemFacts& facts)
{
    switch (*facts.type) {
    case 0x794C7630:  // overlayfs
        return true;
    case Fuse:
        return facts.mountType.empty() || facts.mountType == "fuse.fuse-overlayfs";
    default:
        return false;
    }
}

// Where a folder's flush alone keeps a file renamed in it after that file's own flush.
bool FolderFlushKeepsARename(unsigned long type)
{
    switch (type) {
    case 0xEF53:      // ext2, ext3, ext4: the journal commits the rename with all before it
    case 0x58465342:  // XFS: likewise
    case 0x01021994:  // tmpfs, which keeps nothing through a power cut
        return true;
    default:
        return false;
    }
}

bool KeepsAttributes(const FileSystemFacts& facts)
{
    switch (*facts.type) {
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
        return false;
    case Fuse:
        return facts.mountType != "fuse.sshfs";
    default:
        return true;
    }
}

}  // namespace

FileSystemAnswers JudgeFileSystem(const FileSystemFacts& facts)
{
    if (!facts.type)
        return {};
    FileSystemAnswers answers;
    answers.reachesAnotherMachine = IsNetworkFileSystem(facts);
    answers.modesMayNotHold = IsSmbShare(facts);
    answers.writeMayBreakLinks = CopiesUpOnWrite(facts);
    answers.copiesMayShareExtents = CopiesMayShareExtents(facts.type);
    answers.readsAreRequests = *facts.type == Fuse || answers.reachesAnotherMachine;
    answers.renamedFileNeedsFlush = !FolderFlushKeepsARename(*facts.type);
    answers.keepsAttributes = KeepsAttributes(facts);
    switch (*facts.type) {
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
    case Fuse:        // which keeps what its server said for a while
        answers.stampsMayMissChanges = true;
        break;
    default:
        answers.stampsMayMissChanges = answers.reachesAnotherMachine;
    }
    return answers;
}

FileSystemAnswers JudgeFileSystemOf(int fd) { return JudgeFileSystem(FactsOf(fd)); }

namespace {

// Every holder alive, in any thread's conversion.
std::mutex heldLock;
std::vector<const HeldFileSystem*> held;

}  // namespace

HeldFileSystem::HeldFileSystem(int fd, std::optional<dev_t> device) : device_(device)
{
    {
        const std::lock_guard lock(heldLock);
        const auto known = std::find_if(held.begin(), held.end(), [&](const HeldFileSystem* other) {
            return device && other->device_ == device;
        });
        if (known != held.end()) {
            answers_ = (*known)->answers_;
            held.push_back(this);
            return;
        }
    }
    // Asked outside the lock: a share may take a while to answer.
    answers_ = JudgeFileSystemOf(fd);
    const std::lock_guard lock(heldLock);
    if (device_)
        held.push_back(this);
}

HeldFileSystem::~HeldFileSystem()
{
    const std::lock_guard lock(heldLock);
    held.erase(std::remove(held.begin(), held.end(), this), held.end());
}

bool CopiesMayShareExtents(std::optional<unsigned long> type)
{
    if (!type)
        return true;
    switch (*type) {
    case 0x9123683E:  // btrfs
    case 0x58465342:  // XFS
    case 0xCA451A4E:  // bcachefs
    case 0x2FC12FC1:  // ZFS
    case 0x7461636F:  // OCFS2
        return true;
    default:
        return false;
    }
}

// Each line: ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL FIELDS...] - TYPE SOURCE
// SUPER-OPTIONS; the optional fields are any number, so the type is found after the " - ".
MountEntry MountInTable(std::string_view table, unsigned major, unsigned minor)
{
    const std::string device = std::to_string(major) + ":" + std::to_string(minor);
    while (!table.empty()) {
        const std::size_t lineEnd = std::min(table.find('\n'), table.size());
        const std::string_view line = table.substr(0, lineEnd);
        table.remove_prefix(std::min(lineEnd + 1, table.size()));
        std::size_t at = 0;
        NextField(line, at);  // its ID
        NextField(line, at);  // its parent's
        const std::size_t separator = line.find(" - ");
        if (NextField(line, at) != device || separator == std::string_view::npos)
            continue;
        at = separator + 3;
        MountEntry mount;
        mount.type = NextField(line, at);
        mount.source = NextField(line, at);
        return mount;
    }
    return {};
}

}  // namespace morvane::save
