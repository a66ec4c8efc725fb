// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_system_kind.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "system_calls.h"

namespace morvane::save {
namespace {

// The mount `fd` lies on; empty where the system cannot tell.
MountEntry MountOf(int fd)
{
    struct stat status {};
    if (Calls().fstat(fd, &status) != 0)
        return {};
    std::ifstream mounts("/proc/self/mountinfo");
    std::stringstream table;
    table << mounts.rdbuf();
    return MountInTable(table.str(), major(status.st_dev), minor(status.st_dev));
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
    std::istringstream lines{std::string(table)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, majorMinor;
        fields >> id >> parent >> majorMinor;
        const std::size_t separator = line.find(" - ");
        if (majorMinor != device || separator == std::string::npos)
            continue;
        MountEntry mount;
        std::istringstream(line.substr(separator + 3)) >> mount.type >> mount.source;
        return mount;
    }
    return {};
}

}  // namespace morvane::save
