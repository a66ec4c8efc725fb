// SPDX-License-Identifier: GPL-3.0-or-later
// What the Linux file layer makes of each kind of file system, without mounting any: the
// kernel's own FAT, exFAT and network file systems, and FUSE mounts by their type and source.
#include "file_system_kind.h"

#include <gtest/gtest.h>

namespace morvane::save {
namespace {

TEST(FileSystemKind, EachKindGivesItsAnswers)
{
    constexpr unsigned long fuse = 0x65735546;
    const struct {
        const char* name;
        FileSystemFacts facts;
        // reaches another machine, stamps may miss changes, modes may not hold, a write may break links
        FileSystemAnswers answers;
        bool readsAreRequests;  // to a daemon or a server
        bool renamedFileNeedsFlush;
        bool keepsAttributes = true;
    } cases[] = {
        {"ext4", {0xEF53, "", ""}, {false, false, false, false}, false, false},
        {"XFS", {0x58465342, "", ""}, {false, false, false, false}, false, false},
        {"tmpfs", {0x01021994, "", ""}, {false, false, false, false}, false, false},
        {"btrfs: an fsync logged by name", {0x9123683E, "", ""}, {false, false, false, false}, false, true},
        {"the kernel's vfat: 2-second stamps", {0x4D44, "", ""}, {false, true, false, false}, false, true, false},
        {"the kernel's exFAT", {0x2011BAB0, "", ""}, {false, true, false, false}, false, true, false},
        {"NFS", {0x6969, "", ""}, {true, true, false, false}, true, true},
        {"CIFS", {0xFF534D42, "", ""}, {true, true, true, false}, true, true},
        {"SMB2", {0xFE534D42, "", ""}, {true, true, true, false}, true, true},
        {"SMB", {0x517B, "", ""}, {true, true, true, false}, true, true},
        {"9P", {0x01021997, "", ""}, {true, true, false, false}, true, true},
        {"a stick through FUSE", {fuse, "fuseblk", "/dev/sdb1"}, {false, true, false, false}, true, true},
        {"exFAT through FUSE", {fuse, "fuse.exfat", "/dev/loop3"}, {false, true, false, false}, true, true},
        {"sshfs", {fuse, "fuse.sshfs", "user@host:/folder"}, {true, true, false, false}, true, true, false},
        {"sshfs with -o subtype=other", {fuse, "fuse.other", "user@host:/folder"}, {true, true, false, false}, true, true},
        {"sshfs with -o fsname=share", {fuse, "fuse.sshfs", "share"}, {true, true, false, false}, true, true, false},
        {"smbnetfs", {fuse, "fuse.smbnetfs", "smbnetfs"}, {true, true, true, false}, true, true},
        {"a FUSE type not listed, a source without ':'", {fuse, "fuse.mystery", "mystery"}, {false, true, false, false}, true, true},
        {"a FUSE type not listed, a source with ':'", {fuse, "fuse.mystery", "https://server/share"}, {true, true, false, false}, true, true},
        {"overlayfs: a lower file copied up when written", {0x794C7630, "", ""}, {false, false, false, true}, false, true},
        {"fuse-overlayfs", {fuse, "fuse.fuse-overlayfs", "fuse-overlayfs"}, {false, true, false, true}, true, true},
        {"FUSE with /proc hidden", {fuse, "", ""}, {true, true, true, true}, true, true},
        {"a file system statfs cannot tell", {std::nullopt, "", ""}, {true, true, true, true}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileSystemAnswers answers = JudgeFileSystem(c.facts);
        EXPECT_EQ(answers.reachesAnotherMachine, c.answers.reachesAnotherMachine);
        EXPECT_EQ(answers.stampsMayMissChanges, c.answers.stampsMayMissChanges);
        EXPECT_EQ(answers.modesMayNotHold, c.answers.modesMayNotHold);
        EXPECT_EQ(answers.writeMayBreakLinks, c.answers.writeMayBreakLinks);
        EXPECT_EQ(answers.readsAreRequests, c.readsAreRequests);
        EXPECT_EQ(answers.renamedFileNeedsFlush, c.renamedFileNeedsFlush);
        EXPECT_EQ(answers.keepsAttributes, c.keepsAttributes);
    }
}

// Where the kernel's copy may share extents, a copy costs by the call: a range is copied whole.
TEST(FileSystemKind, CopiesShareExtentsOnlyWhereTheFileSystemCan)
{
    const struct {
        const char* name;
        std::optional<unsigned long> type;
        bool shares;
    } cases[] = {
        {"ext4", 0xEF53, false},       {"tmpfs", 0x01021994, false}, {"btrfs", 0x9123683E, true},
        {"XFS", 0x58465342, true},     {"bcachefs", 0xCA451A4E, true}, {"ZFS", 0x2FC12FC1, true},
        {"a file system statfs cannot tell", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CopiesMayShareExtents(c.type), c.shares);
    }
}

// The type alone does not tell a FUSE mount that reaches another machine: its line in the
// mount table does, found by the device, past any number of optional fields.
TEST(FileSystemKind, MountIsFoundInTheTableByItsDevice)
{
    const std::string table =
        "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "61 29 8:17 / /media/user/STICK rw,nosuid shared:33 master:1 - fuseblk /dev/sdb1 rw,user_id=0\n"
        "75 29 0:52 / /home/user/work\\040share rw,nosuid - fuse.sshfs user@host:/srv/fw rw,user_id=1000\n"
        "80 29 0:60 / /mnt/odd rw\n"
        "81 29 0:61 / /mnt/none rw propagate_from:2 - fuse.smbnetfs smbnetfs rw\n"
        "82 29 0:62 / /mnt/last rw - fuse.rclone remote:firmware rw";
    const struct {
        const char* name;
        unsigned major;
        unsigned minor;
        MountEntry found;
    } cases[] = {
        {"two optional fields", 8, 17, {"fuseblk", "/dev/sdb1"}},
        {"none, a space in the mount point", 0, 52, {"fuse.sshfs", "user@host:/srv/fw"}},
        {"a line without its separator", 0, 60, {}},
        {"a field that names another mount", 0, 61, {"fuse.smbnetfs", "smbnetfs"}},
        {"the last line, with no end of line", 0, 62, {"fuse.rclone", "remote:firmware"}},
        {"no such device", 0, 99, {}},
        {"a minor that begins another's", 0, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MountInTable(table, c.major, c.minor), c.found);
    }
}

}  // namespace
}  // namespace morvane::save
