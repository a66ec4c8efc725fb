// SPDX-License-Identifier: GPL-3.0-or-later
// The file layer on the file systems where users keep firmware: XFS and btrfs desktops, and
// exFAT, NTFS and FAT32 sticks through FUSE. CTest mounts small images of them first
// (filesystems.sh) and names their folder in MORVANE_TEST_FILESYSTEMS.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extended_attributes.h"
#include "killed_runs.h"
#include "run_conversion.h"
#include "system_calls.h"
#include "test_support.h"

namespace morvane::save {
namespace {

namespace fs = std::filesystem;
using testing::AttributeOf;
using testing::MakeImage;
using testing::ReadFile;
using testing::WriteFile;

const FirmwareImage& PlusImage()
{
    static const FirmwareImage image = MakeImage(0x80001, 81);
    return image;
}
const FirmwareImage& Image72()
{
    static const FirmwareImage image = MakeImage(0x10000, 82);
    return image;
}
FirmwareImage Expected(TransferDirection direction)
{
    return direction == TransferDirection::From72PlusTo72
               ? testing::ExpectedTransfer(Image72(), 0x5F50, PlusImage(), 0x75F50)
               : testing::ExpectedTransfer(PlusImage(), 0x75F50, Image72(), 0x5F50);
}

// A fresh folder on the mounted file system the test is given, removed afterwards.
class OnFileSystem : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const char* mounts = std::getenv("MORVANE_TEST_FILESYSTEMS");
        if (!mounts)
            GTEST_SKIP() << "run through CTest, which mounts the file systems first";
        const fs::path mounted = fs::path(mounts) / GetParam();
        std::ifstream skipped(mounted.string() + ".skipped");
        if (skipped) {
            std::stringstream reason;
            reason << skipped.rdbuf();
            GTEST_SKIP() << reason.str();
        }
        std::random_device entropy;
        folder = mounted / ("test-" + std::to_string(entropy()));
        ASSERT_TRUE(fs::create_directory(folder)) << folder;
        WriteFile(plusPath(), PlusImage());
        WriteFile(path72(), Image72());
    }
    void TearDown() override
    {
        // A file removed while open lives on as .fuse_hidden* until the close reaches the FUSE
        // daemon, a moment after it returns, and may go while the folder is emptied.
        std::error_code failed;
        for (int tries = 0; !folder.empty() && tries < 50; ++tries) {
            fs::remove_all(folder, failed);
            if (!failed)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_FALSE(failed) << failed.message();
    }

    fs::path plusPath() const { return folder / "fw.img"; }
    fs::path path72() const { return folder / "t72.img"; }
    fs::path outputPath() const { return folder / "fw.img.bin"; }
    std::vector<std::string> Names() const { return testing::NamesIn(folder); }
    const std::vector<std::string> allThree{"fw.img", "fw.img.bin", "t72.img"};

    fs::path folder;
};

TEST_P(OnFileSystem, BothDirectionsMakeAndReplaceTheOutput)
{
    for (const TransferDirection direction : {TransferDirection::From72PlusTo72, TransferDirection::From72To72Plus})
        for (const char* run : {"a new output", "an output replaced"}) {
            SCOPED_TRACE(run);
            const ConversionOutcome outcome = RunConversion(plusPath(), path72(), direction);
            EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
            EXPECT_EQ(ReadFile(outputPath()), Expected(direction));
            EXPECT_EQ(Names(), allThree);
        }
}

// Whatever this file system lets the old file have, the new one has too.
TEST_P(OnFileSystem, ReplacedOutputKeepsWhatItHad)
{
    WriteFile(outputPath(), MakeImage(300, 83));
    // Each where the file system takes it; FUSE sticks show one owner and mode for all.
    (void)::chmod(outputPath().c_str(), 0640);
    (void)::chown(outputPath().c_str(), 12345, 23456);
    (void)::setxattr(outputPath().c_str(), "user.morvane.note", "kept", 4, 0);
    // Group 23456 may read and write, others nothing: the kernel's form of that access list.
    using namespace testing;
    const std::string accessList =
        AccessList({{UserObj, 6, NoId}, {GroupObj, 4, NoId}, {Group, 6, 23456}, {Mask, 6, NoId}, {Other, 0, NoId}});
    (void)::setxattr(outputPath().c_str(), "system.posix_acl_access", accessList.data(), accessList.size(), 0);
    struct stat before {};
    ASSERT_EQ(::stat(outputPath().c_str(), &before), 0);
    const auto note = AttributeOf(outputPath(), "user.morvane.note");
    const auto acl = AttributeOf(outputPath(), "system.posix_acl_access");

    const ConversionOutcome outcome = RunConversion(plusPath(), path72(), TransferDirection::From72PlusTo72);

    EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
    EXPECT_EQ(ReadFile(outputPath()), Expected(TransferDirection::From72PlusTo72));
    struct stat after {};
    ASSERT_EQ(::stat(outputPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(AttributeOf(outputPath(), "user.morvane.note"), note);
    EXPECT_EQ(AttributeOf(outputPath(), "system.posix_acl_access"), acl);
    std::cout << GetParam() << " keeps: mode " << std::oct << (before.st_mode & 07777) << std::dec << ", owner "
              << before.st_uid << ":" << before.st_gid << (note ? ", user attributes" : "")
              << (acl ? ", access lists" : "") << "\n";
    EXPECT_EQ(Names(), allThree);
}

// Whether another user could have left a name in `folder`: then a file's other names are
// never written through.
bool OthersMayWrite(const fs::path& folder)
{
    struct stat status {};
    return ::stat(folder.c_str(), &status) != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool HardLinksWork(const fs::path& folder)
{
    WriteFile(folder / "probe", {});
    std::error_code linked;
    fs::create_hard_link(folder / "probe", folder / "probe2", linked);
    fs::remove(folder / "probe");
    fs::remove(folder / "probe2");
    return !linked;
}

// A file with a second name is written over in place, so both names hold the result.
TEST_P(OnFileSystem, FileWithASecondNameIsWrittenInPlace)
{
    if (!HardLinksWork(folder))
        GTEST_SKIP() << GetParam() << " has no hard links";
    const FirmwareImage oldOutput = MakeImage(300, 84);
    WriteFile(outputPath(), oldOutput);
    fs::create_hard_link(outputPath(), folder / "second");

    const ConversionOutcome outcome = RunConversion(plusPath(), path72(), TransferDirection::From72To72Plus);

    EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
    EXPECT_EQ(ReadFile(outputPath()), Expected(TransferDirection::From72To72Plus));
    EXPECT_EQ(ReadFile(folder / "second"),
              OthersMayWrite(folder) ? oldOutput : Expected(TransferDirection::From72To72Plus));
}

// Fills the file system with one file, to the last few hundred bytes.
void FillUp(const fs::path& filler)
{
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> piece(1 << 20, 'f');
    for (std::size_t size = piece.size(); size >= 512; size /= 2)
        while (::write(fd, piece.data(), size) == static_cast<ssize_t>(size)) {
        }
    ::fsync(fd);
    ::close(fd);
}

TEST_P(OnFileSystem, FullDiskLeavesTheOldOutputAndNoTemporary)
{
    const FirmwareImage oldOutput = MakeImage(3000, 85);
    for (const bool secondName : {false, true}) {
        SCOPED_TRACE(secondName ? "an output with a second name" : "an output replaced");
        if (secondName && !HardLinksWork(folder))
            continue;
        WriteFile(outputPath(), oldOutput);
        std::vector<std::string> names{"filler", "fw.img", "fw.img.bin", "t72.img"};
        if (secondName) {
            fs::create_hard_link(outputPath(), folder / "second");
            names.insert(names.begin() + 3, "second");
        }
        FillUp(folder / "filler");

        const ConversionOutcome outcome = RunConversion(plusPath(), path72(), TransferDirection::From72To72Plus);

        // Where not even a name is left, the new file cannot be made at all.
        EXPECT_TRUE(outcome.text == "Ошибка записи потока" ||
                    outcome.text == "Не могу создать файл " + outputPath().string())
            << outcome.text;
        EXPECT_EQ(ReadFile(outputPath()), oldOutput);
        EXPECT_EQ(Names(), names);
        fs::remove(folder / "filler");
        fs::remove(folder / "second");
    }
}

// Another program's rewrite of the base while it is copied, of the same length and at once:
// where the file system stamps changes coarsely (exFAT, FAT) or caches them (FUSE), only the
// bytes themselves show it. The first write of the result is when it happens: written over in
// place, the old contents copied aside before it are not the result.
std::function<void()> rewriteBase;
ino_t keptAsideFrom = 0;         // the output written over in place, else 0
bool lastReadWasKeptAside = false;  // the buffer holds the output's old contents
bool IsOutput(int fd)
{
    struct stat status {};
    return keptAsideFrom != 0 && ::fstat(fd, &status) == 0 && status.st_ino == keptAsideFrom;
}
void RewriteBaseOnce()
{
    if (rewriteBase)
        std::exchange(rewriteBase, nullptr)();
}
ssize_t PreadNotingTheOutput(int fd, void* into, size_t length, off_t offset)
{
    lastReadWasKeptAside = IsOutput(fd);
    return RealCalls().pread(fd, into, length, offset);
}
ssize_t PwriteAfterRewrite(int fd, const void* bytes, size_t length, off_t offset)
{
    if (!lastReadWasKeptAside)
        RewriteBaseOnce();
    return RealCalls().pwrite(fd, bytes, length, offset);
}
ssize_t CopyAfterRewrite(int from, off_t* fromOffset, int to, off_t* toOffset, size_t length, unsigned flags)
{
    if (!IsOutput(from))
        RewriteBaseOnce();
    return RealCalls().copyFileRange(from, fromOffset, to, toOffset, length, flags);
}
// Rewrites the base at the result's first write, in a run on `output`.
void RewriteAtTheFirstWriteOfTheResult(const fs::path& output)
{
    struct stat status {};
    keptAsideFrom = ::stat(output.c_str(), &status) == 0 ? status.st_ino : 0;
    lastReadWasKeptAside = false;
    Calls().pread = PreadNotingTheOutput;
    Calls().pwrite = PwriteAfterRewrite;
    Calls().copyFileRange = CopyAfterRewrite;
}

TEST_P(OnFileSystem, InputRewrittenWhileItIsCopiedIsNeverSaved)
{
    const FirmwareImage oldOutput = MakeImage(3000, 84);
    for (const bool inPlace : {false, true})
        for (const bool rewritesTheBase : {true, false}) {
            SCOPED_TRACE(std::string(inPlace ? "written in place" : "replaced") +
                         (rewritesTheBase ? ", the base rewritten" : ", the 7.2 image rewritten after its block was read"));
            // Made anew: the FUSE FAT driver cannot cut a file short.
            fs::remove(plusPath());
            fs::remove(path72());
            fs::remove(outputPath());
            WriteFile(plusPath(), PlusImage());
            WriteFile(path72(), Image72());
            WriteFile(outputPath(), oldOutput);
            const fs::path secondName = folder / "second";
            std::error_code linked;
            if (inPlace) {
                fs::create_hard_link(outputPath(), secondName, linked);
                if (linked)
                    continue;  // no hard links here (FAT, exFAT)
            }
            rewriteBase = [&] {
                const fs::path rewritten = rewritesTheBase ? plusPath() : path72();
                std::fstream file(rewritten, std::ios::in | std::ios::out | std::ios::binary);
                const FirmwareImage other = MakeImage(static_cast<std::size_t>(fs::file_size(rewritten)), 85);
                file.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
            };
            RewriteAtTheFirstWriteOfTheResult(outputPath());

            const ConversionOutcome outcome = RunConversion(plusPath(), path72(), TransferDirection::From72To72Plus);
            Calls() = RealCalls();

            EXPECT_FALSE(rewriteBase) << "the result was never written";
            EXPECT_EQ(outcome.text, "Ошибка чтения потока");
            EXPECT_EQ(ReadFile(outputPath()), oldOutput);
            fs::remove(secondName);
        }
}

// Whether a file renamed over another replaces it here: Debian 13's FUSE FAT driver refuses
// (EEXIST), and a replaced output is then written in place.
bool RenameReplaces(const fs::path& folder)
{
    WriteFile(folder / "probe", {1});
    WriteFile(folder / "probe2", {2});
    const bool replaced = ::rename((folder / "probe").c_str(), (folder / "probe2").c_str()) == 0;
    fs::remove(folder / "probe");
    fs::remove(folder / "probe2");
    return replaced;
}

TEST_P(OnFileSystem, KilledRunsLeaveTheOldOutputOrTheWholeNewOne)
{
    if (!RenameReplaces(folder))
        GTEST_SKIP() << GetParam() << " renames no file over another: outputs are written in place, "
                     << "where a kill in the one copy leaves a mixed file";
    ASSERT_TRUE(fs::create_directory(folder / "killed"));
    testing::ExpectKilledRunsLeaveTheOldOutputOrTheWholeNewOne(folder / "killed", 8u << 20, 8);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OnFileSystem, ::testing::Values("xfs", "btrfs", "exfat", "ntfs", "vfat"),
                         [](const ::testing::TestParamInfo<const char*>& named) { return std::string(named.param); });

// A network share as this machine and the server see it: sshfs shows DIR/sshfs.remote
// through SFTP, and smbnetfs shows DIR/samba.remote through a Samba server as a Windows
// share. What a test does in the remote folder directly is what the server, or another
// machine, does to the share.
struct Share {
    const char* name;
    const char* here;    // the share's folder under DIR, as this machine has it
    const char* remote;  // the same folder as the server has it
    bool keepsAttributes;  // whether a file there may have extended attributes or an access list
};

void PrintTo(const Share& share, std::ostream* out) { *out << share.name; }

class OnNetworkShare : public ::testing::TestWithParam<Share> {
protected:
    void SetUp() override
    {
        const char* mounts = std::getenv("MORVANE_TEST_FILESYSTEMS");
        if (!mounts)
            GTEST_SKIP() << "run through CTest, which mounts the share first";
        std::ifstream skipped(fs::path(mounts) / (std::string(GetParam().name) + ".skipped"));
        if (skipped) {
            std::stringstream reason;
            reason << skipped.rdbuf();
            GTEST_SKIP() << reason.str();
        }
        std::random_device entropy;
        const std::string name = "test-" + std::to_string(entropy());
        remote = fs::path(mounts) / GetParam().remote / name;
        ASSERT_TRUE(fs::create_directory(remote)) << remote;
        here = fs::path(mounts) / GetParam().here / name;
        // The server's files: a Samba server stamps a file written through it a moment after the
        // last write, which a run on the server would rightly take for a rewrite.
        WriteFile(remote / "fw.img", PlusImage());
        WriteFile(remote / "t72.img", Image72());
    }
    void TearDown() override
    {
        Calls() = RealCalls();
        if (!remote.empty())
            fs::remove_all(remote);
    }

    static ConversionOutcome ConvertIn(const fs::path& folder, TransferDirection direction)
    {
        return RunConversion(folder / "fw.img", folder / "t72.img", direction);
    }
    // Stamps the file the server has at `path` as written two hours ago. A close through the
    // share reaches the server a moment after it returns, and the server then stamps the file
    // anew: stamped until the stamp stays.
    static void WrittenTwoHoursAgo(const fs::path& path)
    {
        const timespec when = {::time(nullptr) - 2 * 3600, 0};
        const timespec times[2] = {when, when};
        for (int stayed = 0, tries = 0; stayed < 3 && tries < 100; ++tries) {
            struct stat status {};
            ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
            if (status.st_mtime == when.tv_sec) {
                ++stayed;
            } else {
                stayed = 0;
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    fs::path here;    // the folder as this machine sees it
    fs::path remote;  // the same folder as the server has it
};

TEST_P(OnNetworkShare, BothDirectionsMakeAndReplaceTheOutput)
{
    for (const TransferDirection direction : {TransferDirection::From72PlusTo72, TransferDirection::From72To72Plus})
        for (const bool replaced : {false, true}) {
            SCOPED_TRACE(replaced ? "an output replaced" : "a new output");
            if (!replaced)
                fs::remove(here / "fw.img.bin");
            const ConversionOutcome outcome = ConvertIn(here, direction);
            EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
            EXPECT_EQ(ReadFile(remote / "fw.img.bin"), Expected(direction));
            EXPECT_EQ(testing::NamesIn(remote), (std::vector<std::string>{"fw.img", "fw.img.bin", "t72.img"}));
        }
}

// A replaced output has on the server the mode it had there, never a wider one: a Samba server
// gives a new file a mode of its own (0744), which its clients do not show.
TEST_P(OnNetworkShare, ReplacedOutputKeepsItsModeOnTheServer)
{
    for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0644)}) {
        SCOPED_TRACE(std::to_string(static_cast<unsigned>(mode)));
        // Written on the server, then waited for until this machine sees it: until then the
        // share answers from what it kept of the last run's result, and the run rightly
        // refuses a file that changed under it.
        fs::remove(remote / "fw.img.bin");
        WriteFile(remote / "fw.img.bin", MakeImage(3000, 88));
        fs::permissions(remote / "fw.img.bin", mode);
        const auto seenHere = [&] {
            try {
                return ReadFile(here / "fw.img.bin") == MakeImage(3000, 88);
            } catch (...) {
                return false;
            }
        };
        for (int tries = 0; tries < 100 && !seenHere(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));

        const ConversionOutcome outcome = ConvertIn(here, TransferDirection::From72To72Plus);

        EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
        EXPECT_EQ(ReadFile(remote / "fw.img.bin"), Expected(TransferDirection::From72To72Plus));
        EXPECT_EQ(fs::status(remote / "fw.img.bin").permissions(), mode);
    }
}

TEST_P(OnNetworkShare, AnotherMachinesRewriteOfAnInputIsNeverSaved)
{
    const FirmwareImage oldOutput = MakeImage(3000, 86);
    WriteFile(here / "fw.img.bin", oldOutput);
    rewriteBase = [&] {
        std::fstream plus(remote / "fw.img", std::ios::in | std::ios::out | std::ios::binary);
        const FirmwareImage other = MakeImage(PlusImage().size(), 87);
        plus.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
    };
    RewriteAtTheFirstWriteOfTheResult(here / "fw.img.bin");

    EXPECT_EQ(ConvertIn(here, TransferDirection::From72To72Plus).text, "Ошибка чтения потока");

    EXPECT_FALSE(rewriteBase) << "the result was never written";
    EXPECT_EQ(ReadFile(here / "fw.img.bin"), oldOutput);
}

// A flush failing once the new file is whole: the old output is as it was, and nothing of the
// run is left on the share.
TEST_P(OnNetworkShare, FailedSaveLeavesTheOldOutputAndNoTemporary)
{
    const FirmwareImage oldOutput = MakeImage(3000, 89);
    WriteFile(remote / "fw.img.bin", oldOutput);
    // Once: written over in place (Samba), the old contents' put-back is flushed again.
    Calls().fsync = [](int) {
        Calls().fsync = RealCalls().fsync;
        errno = EIO;
        return -1;
    };

    EXPECT_EQ(ConvertIn(here, TransferDirection::From72To72Plus).text, "Ошибка записи потока");

    Calls() = RealCalls();
    EXPECT_EQ(ReadFile(remote / "fw.img.bin"), oldOutput);
    EXPECT_EQ(testing::NamesIn(remote), (std::vector<std::string>{"fw.img", "fw.img.bin", "t72.img"}));
}

// Where the server swaps a link to another file in for the output once it was looked at: a
// file opened there by its path is then that other file, under the same node number here
// (Samba follows the link itself and shows a plain file). It is never written, and nothing of
// the run is left.
fs::path swappedOnServer;
int FolderLookedAtAfterSwap(int folder, const char* path, struct stat* status, int flags)
{
    // The folder's own look, which comes once the output was looked at.
    if (!swappedOnServer.empty() && (flags & AT_EMPTY_PATH) != 0) {
        fs::remove(swappedOnServer / "fw.img.bin");
        fs::create_symlink("victim", swappedOnServer / "fw.img.bin");
        swappedOnServer.clear();
    }
    return RealCalls().fstatat(folder, path, status, flags);
}

TEST_P(OnNetworkShare, LinkSwappedInOnTheServerIsNeverWrittenThrough)
{
    WriteFile(remote / "fw.img.bin", MakeImage(3000, 90));
    const FirmwareImage victim = MakeImage(5000, 91);
    WriteFile(remote / "victim", victim);
    fs::permissions(remote / "victim", fs::perms::owner_read | fs::perms::owner_write);
    swappedOnServer = remote;
    Calls().fstatat = FolderLookedAtAfterSwap;

    const ConversionOutcome outcome = ConvertIn(here, TransferDirection::From72To72Plus);

    Calls() = RealCalls();
    ASSERT_TRUE(swappedOnServer.empty()) << "never swapped";
    EXPECT_EQ(ReadFile(remote / "victim"), victim);
    EXPECT_EQ(testing::NamesIn(remote), (std::vector<std::string>{"fw.img", "fw.img.bin", "t72.img", "victim"}));
    // Refused, or the link's own name replaced by a new file.
    if (outcome.text == "Не могу создать файл " + (here / "fw.img.bin").string())
        EXPECT_TRUE(fs::is_symlink(remote / "fw.img.bin"));
    else
        EXPECT_EQ(ReadFile(remote / "fw.img.bin"), Expected(TransferDirection::From72To72Plus)) << outcome.text;
}

// Where the server cannot be asked afresh how the output looks, no open of it there can be
// shown to reach the file that was looked at, and none is made. Where its attributes must be
// read to be kept, the save is refused, the old output as it was; where the share keeps none
// (sshfs), the new file is renamed over it, which opens nothing there.
int StatxRefused(int, const char*, int, unsigned, struct statx*)
{
    errno = ENOSYS;
    return -1;
}

TEST_P(OnNetworkShare, OutputTheServerCannotBeAskedAboutIsNeverOpened)
{
    const FirmwareImage oldOutput = MakeImage(3000, 92);
    WriteFile(remote / "fw.img.bin", oldOutput);
    Calls().statx = StatxRefused;

    const ConversionOutcome outcome = ConvertIn(here, TransferDirection::From72To72Plus);

    Calls() = RealCalls();
    if (GetParam().keepsAttributes) {
        EXPECT_EQ(outcome.text, "Не могу создать файл " + (here / "fw.img.bin").string());
        EXPECT_EQ(ReadFile(remote / "fw.img.bin"), oldOutput);
    } else {
        EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
        EXPECT_EQ(ReadFile(remote / "fw.img.bin"), Expected(TransferDirection::From72To72Plus));
    }
    EXPECT_EQ(testing::NamesIn(remote), (std::vector<std::string>{"fw.img", "fw.img.bin", "t72.img"}));
}

// A lock taken on one machine is not seen on another, so a temporary that is being written
// may be another machine's live run, on either side of the share; one quiet for hours is a
// killed run's and goes.
TEST_P(OnNetworkShare, OnlyTemporariesLongQuietAreRemovedOnEitherSide)
{
    struct Case {
        const char* name;
        bool runHere;  // else on the server
        bool killed;   // else live: being written, and held open where it is written
    };
    const Case cases[] = {
        {"the server's live temporary, a run here", true, false},
        {"a live temporary here, a run on the server", false, false},
        {"a killed run's on the server, a run here", true, true},
        {"a killed run's here, a run on the server", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name of its own each: a share may keep for a while what it knew of a name's file.
        const std::string temporary = ".morvane-0000000" + std::to_string(&c - cases) + ".tmp";
        // Made on the other side from the run's.
        const fs::path made = (c.runHere ? remote : here) / temporary;
        WriteFile(made, MakeImage(1000, 88));
        int held = -1;
        if (c.killed) {
            WrittenTwoHoursAgo(remote / temporary);
        } else {
            held = ::open(made.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        }

        const ConversionOutcome outcome = ConvertIn(c.runHere ? here : remote, TransferDirection::From72PlusTo72);

        EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
        EXPECT_EQ(fs::exists(remote / temporary), !c.killed);
        EXPECT_EQ(ReadFile(remote / "fw.img.bin"), Expected(TransferDirection::From72PlusTo72));
        if (held >= 0)
            ::close(held);
        fs::remove(remote / temporary);
    }
}

// This machine and the server save the same output at the same moment, again and again:
// each run either succeeds or fails with its text, and what is left is one whole result.
TEST_P(OnNetworkShare, TwoMachinesAtOnceLeaveOneWholeResult)
{
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto there = std::async(std::launch::async,
                                [&] { return ConvertIn(remote, TransferDirection::From72To72Plus); });
        const ConversionOutcome local = ConvertIn(here, TransferDirection::From72To72Plus);
        const ConversionOutcome server = there.get();

        for (const ConversionOutcome* outcome : {&local, &server})
            EXPECT_TRUE(outcome->kind == OutcomeKind::Information ||
                        outcome->text == "Не могу создать файл " + (outcome == &local ? here : remote).string() +
                                             "/fw.img.bin")
                << (outcome == &local ? "here: " : "on the server: ") << outcome->text;
        EXPECT_EQ(ReadFile(remote / "fw.img.bin"), Expected(TransferDirection::From72To72Plus));
        EXPECT_EQ(testing::NamesIn(remote), (std::vector<std::string>{"fw.img", "fw.img.bin", "t72.img"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, OnNetworkShare,
                         ::testing::Values(Share{"sshfs", "sshfs", "sshfs.remote", false},
                                           Share{"samba", "samba/127.0.0.1/share", "samba.remote", true}),
                         [](const ::testing::TestParamInfo<Share>& share) { return std::string(share.param.name); });

}  // namespace
}  // namespace morvane::save
