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
        FileSystemAnswers answers;  // reaches another machine, stamps may miss changes, modes may not hold
    } cases[] = {
        {"ext4", {0xEF53, "", ""}, {false, false, false}},
        {"XFS", {0x58465342, "", ""}, {false, false, false}},
        {"the kernel's vfat: 2-second stamps", {0x4D44, "", ""}, {false, true, false}},
        {"the kernel's exFAT", {0x2011BAB0, "", ""}, {false, true, false}},
        {"NFS", {0x6969, "", ""}, {true, true, false}},
        {"CIFS", {0xFF534D42, "", ""}, {true, true, true}},
        {"SMB2", {0xFE534D42, "", ""}, {true, true, true}},
        {"SMB", {0x517B, "", ""}, {true, true, true}},
        {"9P", {0x01021997, "", ""}, {true, true, false}},
        {"a stick through FUSE", {fuse, "fuseblk", "/dev/sdb1"}, {false, true, false}},
        {"exFAT through FUSE", {fuse, "fuse.exfat", "/dev/loop3"}, {false, true, false}},
        {"sshfs", {fuse, "fuse.sshfs", "user@host:/folder"}, {true, true, false}},
        {"sshfs with -o subtype=other", {fuse, "fuse.other", "user@host:/folder"}, {true, true, false}},
        {"sshfs with -o fsname=share", {fuse, "fuse.sshfs", "share"}, {true, true, false}},
        {"smbnetfs", {fuse, "fuse.smbnetfs", "smbnetfs"}, {true, true, true}},
        {"a FUSE type not listed, a source without ':'", {fuse, "fuse.mystery", "mystery"}, {false, true, false}},
        {"a FUSE type not listed, a source with ':'", {fuse, "fuse.mystery", "https://server/share"}, {true, true, false}},
        {"FUSE with /proc hidden", {fuse, "", ""}, {true, true, true}},
        {"a file system statfs cannot tell", {std::nullopt, "", ""}, {true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileSystemAnswers answers = JudgeFileSystem(c.facts);
        EXPECT_EQ(answers.reachesAnotherMachine, c.answers.reachesAnotherMachine);
        EXPECT_EQ(answers.stampsMayMissChanges, c.answers.stampsMayMissChanges);
        EXPECT_EQ(answers.modesMayNotHold, c.answers.modesMayNotHold);
    }
}

}  // namespace
}  // namespace morvane::save
