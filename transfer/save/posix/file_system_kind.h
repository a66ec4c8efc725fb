// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace morvane::save {

// What the Linux file layer needs to know of the file system a file or folder lies on.

// Eight answers about the file system a file or folder lies on. Where the system cannot tell,
// each is yes.
struct FileSystemAnswers {
    // Whether other machines may write there (NFS, SMB, sshfs and the other FUSE file systems
    // that reach another machine): what this machine cached may be out of date.
    bool reachesAnotherMachine = true;
    // Whether a write there may leave a file's length and change time as they were: stamps
    // coarse (FAT: 2 s, exFAT: 10 ms) or cached for a while (FUSE, network file systems).
    bool stampsMayMissChanges = true;
    // Whether the mode a file is given there may not be the one its server keeps, nor the one
    // shown here: SMB servers make modes of their own (a new file 0744 on Samba, whatever was
    // asked), and the clients show one for every file (cifs' file_mode=) or what they made up.
    bool modesMayNotHold = true;
    // Whether a file's first write may give it a copy of its own, leaving its other names with
    // the old one: overlayfs (and its FUSE twin) copies a file of its lower layer up so.
    bool writeMayBreakLinks = true;
    // Whether the kernel's copy between files there may share their extents rather than copy
    // bytes (CopiesMayShareExtents).
    bool copiesMayShareExtents = true;
    // Whether each read there is a request to a daemon or a server (FUSE, network file systems):
    // every open costs a round trip, and reads through the cache go several at a time, read
    // ahead, where direct ones wait for each other.
    bool readsAreRequests = true;
    // Whether a file renamed there must be flushed again under its new name to be found whole
    // after a power cut, its folder's flush not enough: btrfs logs an fsync by name, and FAT
    // keeps a file's length and first cluster in its folder entry. Not where the folder's flush
    // carries the rename of a file flushed before (ext2, ext3, ext4, XFS), or where nothing
    // outlasts a power cut (tmpfs).
    bool renamedFileNeedsFlush = true;
    // Whether files and folders there may have extended attributes, an access list or flags
    // (chattr's append-only): not on the kernel's FAT and exFAT, nor through sshfs, which asks
    // its server for none.
    bool keepsAttributes = true;
    bool operator==(const FileSystemAnswers&) const = default;
};

// Asks the system once (statfs, and for FUSE the mount table) about the file system of `fd`.
FileSystemAnswers JudgeFileSystemOf(int fd);

// The answers about the file system of a file held open, told again to every other holder of a
// file on that device for as long as this one lives: a file system stays mounted while a file
// of it is open (lazily unmounted at most), so no other can take its device number meanwhile.
// So one conversion asks each file system once for its inputs, its output and the new file,
// each a round trip or two on a share. Lives no longer than a file of that file system held
// open: the one it was made for, or the folder that one lies in.
class HeldFileSystem {
public:
    // Of `fd`, which lies on `device` (its st_dev; none where unknown, and then not shared).
    HeldFileSystem(int fd, std::optional<dev_t> device);
    HeldFileSystem(const HeldFileSystem&) = delete;
    HeldFileSystem& operator=(const HeldFileSystem&) = delete;
    ~HeldFileSystem();

    const FileSystemAnswers& Answers() const { return answers_; }

private:
    std::optional<dev_t> device_;
    FileSystemAnswers answers_;
};

// Whether the kernel's copy between files of the file system with this magic number may share
// their extents instead of copying bytes (btrfs, XFS, bcachefs, ZFS, OCFS2): a copy costs there by
// the call, not by the byte. Yes where the system cannot tell (none).
bool CopiesMayShareExtents(std::optional<unsigned long> type);

// What the answers are decided from: the file system's magic number as statfs gives it (none:
// the system cannot tell) and, for FUSE, the mount's type and source as /proc/self/mountinfo
// names them ("fuse.sshfs", "user@host:/folder"; empty: not known).
struct FileSystemFacts {
    std::optional<unsigned long> type;
    std::string mountType;
    std::string mountSource;
};
FileSystemAnswers JudgeFileSystem(const FileSystemFacts& facts);

// A mount as /proc/self/mountinfo names it: its type ("fuseblk", "fuse.sshfs") and source
// ("/dev/sdb1", "user@host:/folder").
struct MountEntry {
    std::string type;
    std::string source;
    bool operator==(const MountEntry&) const = default;
};
// The mount of the device MAJOR:MINOR in `table`, a mountinfo text; empty where none is.
MountEntry MountInTable(std::string_view table, unsigned major, unsigned minor);

}  // namespace morvane::save
