// SPDX-License-Identifier: GPL-3.0-or-later
// What only a POSIX system can show: special files, links, modes and resource limits.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "atomic_replacement.h"
#include "extended_attributes.h"
#include "file_error.h"
#include "file_layer.h"
#include "run_conversion.h"
#include "test_support.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::AttributeOf;
using testing::MakeImage;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

class PosixFileTest : public ::testing::Test, protected testing::ConversionFolder {
protected:
    void WriteInputs(std::size_t plusLength = 0x80001)
    {
        WriteFile(plusPath, MakeImage(plusLength, 21));
        WriteFile(path72, MakeImage(0x10000, 22));
    }
};

// A conversion run in a child process after `setUp`, so that resource limits, a dropped
// identity or a blocking open cannot reach the test runner itself.
class ChildConversion {
public:
    ChildConversion(const std::function<void()>& setUp, const std::function<ConversionOutcome()>& conversion)
    {
        if (::pipe(channel_) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(channel_[0]);
            setUp();
            const std::string text = conversion().text;
            const ssize_t written = ::write(channel_[1], text.data(), text.size());
            ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        ::close(channel_[1]);
    }

    // Waits for the child and returns the outcome's text.
    std::string Text()
    {
        if (child_ <= 0)
            return "fork failed";
        std::string text;
        char buffer[512];
        for (ssize_t got; (got = ::read(channel_[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        ::close(channel_[0]);
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "child failed: " + text;
        return text;
    }

private:
    int channel_[2] = {-1, -1};
    pid_t child_ = -1;
};

std::string TextInChild(const std::function<void()>& setUp, const std::function<ConversionOutcome()>& conversion)
{
    return ChildConversion(setUp, conversion).Text();
}

void LimitFileSize(rlim_t bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// A sparse file of `length` bytes: as long as asked, almost no disk used.
void WriteSparseFile(const fs::path& path, off_t length)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, length), 0);
    ::close(fd);
}

struct stat StatusOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

bool RunsAsRoot() { return ::geteuid() == 0; }

// The address space this process has mapped now, in bytes.
rlim_t AddressSpaceInUse()
{
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// For a child: from here on it is `user`, a member of `groups` only.
void BecomeUser(uid_t user, const std::vector<gid_t>& groups = {})
{
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
        ::_exit(2);
}

// The descriptors this process has open.
std::size_t OpenDescriptors()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(PosixFileTest, SpecialFilesAsInputsFailToOpenWithoutWaiting)
{
    WriteInputs();
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socketPath = folder / "socket";
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // A FIFO with no writer would block a plain open; /dev/zero would never end a read.
    for (const fs::path& special : {fifo, socketPath, fs::path("/dev/zero"), fs::path("/dev/null")}) {
        SCOPED_TRACE(special.string());
        EXPECT_EQ(RunConversion(special, path72, TransferDirection::From72To72Plus).text,
                  "Не могу открыть файл " + special.string());
        EXPECT_EQ(RunConversion(plusPath, special, TransferDirection::From72PlusTo72).text,
                  "Не могу открыть файл " + special.string());
    }
    ::close(socketFd);
    EXPECT_FALSE(fs::exists(outputPath));
}

TEST_F(PosixFileTest, SymbolicLinkAtTheOutputIsKeptAndItsTargetReplaced)
{
    WriteInputs();
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path target = elsewhere / "real.bin";
    WriteFile(target, MakeImage(10, 23));
    fs::create_symlink("elsewhere/real.bin", outputPath);

    ASSERT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);

    EXPECT_TRUE(fs::is_symlink(outputPath));
    EXPECT_EQ(fs::read_symlink(outputPath), "elsewhere/real.bin");
    EXPECT_EQ(fs::file_size(target), 0x10000u);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"elsewhere", "fw72plus.img", "fw72plus.img.bin", "template72.img"}));
    EXPECT_EQ(fs::directory_iterator(elsewhere)->path(), target);
}

std::string Octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

TEST_F(PosixFileTest, ExistingOutputKeepsItsPermissionBits)
{
    WriteInputs();
    // Each mode that came out otherwise, as "asked -> got".
    const auto modesLost = [&]() -> std::string {
        std::string lost;
        // 0666 and the set-ID bits are what the usual creation mask would clear on a new file.
        const mode_t previousMask = ::umask(022);
        // 0200: the user's own file that they may write but not read.
        for (const mode_t mode : {0666, 0640, 0604, 0755, 04755, 02750, 0200}) {
            fs::remove(outputPath);
            WriteFile(outputPath, MakeImage(5, 24));
            if (::chmod(outputPath.c_str(), mode) != 0 ||
                RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind != OutcomeKind::Information)
                return "a conversion failed";
            if (const mode_t got = StatusOf(outputPath).st_mode & 07777; got != mode)
                lost += Octal(mode) + " -> " + Octal(got) + "; ";
        }
        ::umask(previousMask);
        return lost;
    };
    EXPECT_EQ(modesLost(), "");
    // Writing a file clears its set-ID bits unless the writer may set any (root may).
    if (RunsAsRoot()) {
        constexpr uid_t user = 54321;
        ASSERT_EQ(::chown(folder.Path().c_str(), user, user), 0);
        fs::remove(outputPath);
        EXPECT_EQ(TextInChild([] { BecomeUser(user); },
                              [&] { return ConversionOutcome{OutcomeKind::Information, modesLost()}; }),
                  "");
    }
}

// A folder whose default access list lets another user read and write what is made in it: the
// new file would take that list on, though the old file it replaces had none.
TEST_F(PosixFileTest, ReplacedOutputTakesNoAccessListFromItsFolder)
{
    WriteInputs();
    WriteFile(outputPath, MakeImage(5, 29));
    fs::permissions(outputPath, fs::perms(0640));
    using namespace testing;
    const std::string passedOn =
        AccessList({{UserObj, 7, NoId}, {User, 6, 12345}, {GroupObj, 5, NoId}, {Mask, 7, NoId}, {Other, 5, NoId}});
    if (::setxattr(folder.Path().c_str(), "system.posix_acl_default", passedOn.data(), passedOn.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    ASSERT_EQ(AttributeOf(outputPath, "system.posix_acl_access"), std::nullopt);

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);

    EXPECT_EQ(StatusOf(outputPath).st_size, 0x80001);
    EXPECT_EQ(AttributeOf(outputPath, "system.posix_acl_access"), std::nullopt);
    EXPECT_EQ(StatusOf(outputPath).st_mode & 07777, 0640u);
    ::removexattr(folder.Path().c_str(), "system.posix_acl_default");
}

TEST_F(PosixFileTest, ReplacedOutputGivesNoOneMoreAccessThanItsAccessListDid)
{
    WriteInputs();
    WriteFile(outputPath, MakeImage(5, 28));
    // User 12345 denied what others may do, the owning group narrowed below the mask that lets
    // group 23456 write: without the list, 12345 could read and the owning group write.
    using namespace testing;
    const std::string list = AccessList(
        {{UserObj, 6, NoId}, {User, 0, 12345}, {GroupObj, 4, NoId}, {Group, 6, 23456}, {Mask, 6, NoId}, {Other, 4, NoId}});
    if (::setxattr(outputPath.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    ASSERT_EQ(::setxattr(outputPath.c_str(), "user.morvane.note", "kept", 4, 0), 0) << std::strerror(errno);
    // A file capability (version 2: raw sockets permitted), which only root may set.
    const std::uint32_t capability[5] = {0x02000000, 1u << 13, 0, 0, 0};
    const bool hadCapability =
        ::setxattr(outputPath.c_str(), "security.capability", capability, sizeof capability, 0) == 0;
    // The kernel itself strips a capability on the first write; an attribute of the trusted
    // space (root's only) shows whether a run would copy what is not the user's own.
    const bool hadTrusted = ::setxattr(outputPath.c_str(), "trusted.morvane", "root's", 6, 0) == 0;
    const std::optional<std::string> before = AttributeOf(outputPath, "system.posix_acl_access");
    const mode_t mode = StatusOf(outputPath).st_mode & 07777;

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);

    EXPECT_EQ(StatusOf(outputPath).st_size, 0x80001);
    EXPECT_EQ(AttributeOf(outputPath, "system.posix_acl_access"), before);
    EXPECT_EQ(StatusOf(outputPath).st_mode & 07777, mode);
    EXPECT_EQ(AttributeOf(outputPath, "user.morvane.note"), std::optional<std::string>("kept"));
    if (hadCapability) {
        EXPECT_EQ(AttributeOf(outputPath, "security.capability"), std::nullopt);
    }
    if (hadTrusted) {
        EXPECT_EQ(AttributeOf(outputPath, "trusted.morvane"), std::nullopt);
    }
}

// Another program's write of `path`, late enough to move its change time: older kernels stamp
// changes with a clock that ticks every few milliseconds.
void WriteAfterAMoment(const fs::path& path, const std::function<void(int fd)>& write)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int writer = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    write(writer);
    ::close(writer);
}

// `check` must report the input's change as a read failure.
void ExpectChangeSeen(const std::function<void()>& check)
{
    try {
        check();
        ADD_FAILURE() << "the change went unseen";
    } catch (const FileError& error) {
        EXPECT_STREQ(error.what(), "Ошибка чтения потока");
    }
}

// Linux lets another program write an image while it is read: a run that could have read a
// mix of old and new bytes says so rather than save it.
TEST_F(PosixFileTest, InputWrittenWhileItIsReadIsAReadFailure)
{
    WriteInputs();
    const struct {
        const char* name;
        std::function<void(int fd)> write;
    } cases[] = {
        {"the same length, one byte rewritten", [](int fd) { ASSERT_EQ(::pwrite(fd, "x", 1, 100), 1); }},
        {"grown", [](int fd) { ASSERT_EQ(::pwrite(fd, "x", 1, 0x80001), 1); }},
        {"cut short", [](int fd) { ASSERT_EQ(::ftruncate(fd, 0x80000), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteInputs();
        InputFile image(plusPath);
        EXPECT_NO_THROW(image.CheckUnchanged());
        WriteAfterAMoment(plusPath, c.write);
        ExpectChangeSeen([&] { image.CheckUnchanged(); });
    }
}

// Where the new file has a name from the start (no O_TMPFILE), a killed run leaves it behind;
// a later run in that folder removes it once no live run could still be writing it, and
// nothing else: every other file here is as old, so only the name, the kind and the owner keep it.
TEST_F(PosixFileTest, LeftoversOfKilledRunsGoButNotALiveRunsNorAnythingElse)
{
    WriteInputs();
    const auto writtenAgo = [](const fs::path& path, time_t seconds) {
        const timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    constexpr time_t twoHours = 2 * 3600;
    // A killed run's temporary by how long ago it was last written: another machine's live run,
    // through a share of this folder, holds no lock seen here but writes until its rename.
    const struct {
        const char* name;
        time_t age;
        bool removed;
    } ages[] = {
        {".morvane-00000001.tmp", 0, false},
        {".morvane-00000002.tmp", 59 * 60, false},
        {".morvane-00000003.tmp", 61 * 60, true},
        {".morvane-00000004.tmp", twoHours, true},
        // Ahead of now: a clock set back since, or a stamp copied from elsewhere.
        {".morvane-00000006.tmp", -59 * 60, false},
        {".morvane-00000007.tmp", -twoHours, true},
    };
    for (const auto& a : ages) {
        WriteFile(folder / a.name, MakeImage(1000, 29));
        writtenAgo(folder / a.name, a.age);
    }
    // Of an old output its owner may only write, the temporary can only be written too.
    const fs::path writeOnly = folder / ".morvane-00000005.tmp";
    WriteFile(writeOnly, MakeImage(1000, 29));
    fs::permissions(writeOnly, fs::perms::owner_write | fs::perms::group_write);
    writtenAgo(writeOnly, twoHours);
    // A run still writing here holds a lock on its temporary, even one stopped for hours.
    const fs::path live = folder / ".morvane-89abcdef.tmp";
    WriteFile(live, MakeImage(1000, 30));
    writtenAgo(live, twoHours);
    const int held = ::open(live.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Other names, some of the very same length, as a user's own files may have; the inputs.
    const fs::path others[] = {folder / ".morvane-0123ABCD.tmp", folder / ".morvane-0123abcd.tmp.keep",
                               folder / ".morvane-0123abc.tmp",  folder / "morvane-0123abcd.tmp",
                               folder / "firmware-20240607.tmp", folder / "xmorvane-0123abcd.tmp"};
    for (const fs::path& other : others) {
        WriteFile(other, MakeImage(10, 31));
        writtenAgo(other, twoHours);
    }
    writtenAgo(plusPath, twoHours);
    writtenAgo(path72, twoHours);
    // That name on what is not a regular file.
    const fs::path folderOfThatName = folder / ".morvane-deadbeef.tmp";
    fs::create_directory(folderOfThatName);
    const fs::path linkOfThatName = folder / ".morvane-cafebabe.tmp";
    fs::create_symlink(plusPath, linkOfThatName);
    const fs::path fifoOfThatName = folder / ".morvane-fedcba98.tmp";
    ASSERT_EQ(::mkfifo(fifoOfThatName.c_str(), 0600), 0);
    for (const fs::path& special : {folderOfThatName, linkOfThatName, fifoOfThatName})
        writtenAgo(special, twoHours);
    // Another user's file of that name, as old: whatever it is, it is theirs.
    const fs::path anothers = folder / ".morvane-0000000a.tmp";
    if (RunsAsRoot()) {
        WriteFile(anothers, MakeImage(1000, 36));
        ASSERT_EQ(::chown(anothers.c_str(), 12345, 12345), 0);
        writtenAgo(anothers, twoHours);
    }

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);

    for (const auto& a : ages)
        EXPECT_EQ(fs::exists(folder / a.name), !a.removed) << a.name << ", written " << a.age << " s ago";
    EXPECT_FALSE(fs::exists(writeOnly)) << "a 0220 leftover";
    EXPECT_EQ(ReadFile(live), MakeImage(1000, 30));
    for (const fs::path& other : others)
        EXPECT_TRUE(fs::exists(other)) << other;
    EXPECT_TRUE(fs::is_directory(folderOfThatName));
    EXPECT_TRUE(fs::is_symlink(linkOfThatName));
    EXPECT_TRUE(fs::is_fifo(fifoOfThatName));
    EXPECT_EQ(ReadFile(plusPath), MakeImage(0x80001, 21));
    EXPECT_EQ(ReadFile(path72), MakeImage(0x10000, 22));
    if (RunsAsRoot()) {
        EXPECT_EQ(ReadFile(anothers), MakeImage(1000, 36)) << "another user's file";
    }
    ::close(held);
}

// A share stamps its files by the server's clock, which may be far from this machine's: the
// clean-up goes by the time the folder gives the new file, never by this machine's own. The
// run's own temporary is never taken for a leftover, whatever its stamp.
TEST_F(PosixFileTest, LeftoversAreAgedByTheFolderClock)
{
    const time_t serverNow = ::time(nullptr) + 365 * 24 * 3600;
    const struct {
        const char* name;
        time_t stamped;
        bool removed;
    } cases[] = {
        {".morvane-00000011.tmp", serverNow - 30 * 60, false},  // a live run's, by the server's clock
        {".morvane-00000012.tmp", serverNow - 2 * 3600, true},
        {".morvane-00000013.tmp", ::time(nullptr) - 2 * 3600, true},  // old by either clock
        {".morvane-00000014.tmp", serverNow - 2 * 3600, false},  // this run's own
    };
    for (const auto& c : cases) {
        WriteFile(folder / c.name, MakeImage(100, 37));
        const timespec when[2] = {{c.stamped, 0}, {c.stamped, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / c.name).c_str(), when, 0), 0);
    }
    const int listed = ::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(listed, 0);
    save::RemoveLeftoverTemporaries(listed, serverNow, ".morvane-00000014.tmp");
    ::close(listed);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
}

// A large sparse 7.2+ image: the result keeps its holes, byte for byte the same.
TEST_F(PosixFileTest, SparseImageGivesASparseResult)
{
    constexpr std::uint64_t length = 64 << 20;
    const FirmwareImage tail = MakeImage(4096, 33);
    // Data in the middle too, between two holes.
    testing::WriteSparseFile(plusPath, length,
                             {{0, MakeImage(0x80000, 32)}, {length / 2, tail}, {length - tail.size(), tail}});
    const auto allocated = [](const fs::path& path) { return static_cast<std::uint64_t>(StatusOf(path).st_blocks) * 512; };
    if (allocated(plusPath) > length / 2)
        GTEST_SKIP() << "no holes on this file system";
    const FirmwareImage image72 = MakeImage(0x10000, 34);
    WriteFile(path72, image72);

    // The template's block goes into a copy of the image, holes and all.
    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);

    EXPECT_EQ(ReadFile(outputPath), testing::ExpectedTransfer(ReadFile(plusPath), 0x75F50, image72, 0x5F50));
    // What the image holds (half a MiB and two pages) and no more: its 1 MiB hole stays one.
    EXPECT_LT(allocated(outputPath), std::uint64_t{1} << 20);
    // And one whose end is a hole.
    ASSERT_EQ(::truncate(plusPath.c_str(), static_cast<off_t>(length + (1 << 20))), 0);
    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);
    EXPECT_EQ(fs::file_size(outputPath), length + (1 << 20));
    EXPECT_EQ(ReadFile(outputPath), testing::ExpectedTransfer(ReadFile(plusPath), 0x75F50, image72, 0x5F50));
    EXPECT_LT(allocated(outputPath), std::uint64_t{1} << 20);
    // Written in place over a file full of other bytes, the holes still read as zeros.
    WriteFile(outputPath, MakeImage(length + (2 << 20), 49));
    fs::create_hard_link(outputPath, folder / "second");
    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);
    EXPECT_EQ(ReadFile(folder / "second"), testing::ExpectedTransfer(ReadFile(plusPath), 0x75F50, image72, 0x5F50));
    // The old bytes under the holes are let go, not written over with zeros.
    EXPECT_LT(allocated(folder / "second"), std::uint64_t{1} << 20);
}

// Whether anyone but this user and root is in `group`, as a member or by their primary group.
bool GroupHasOthers(gid_t group)
{
    const struct group* found = ::getgrgid(group);
    if (found == nullptr)
        return true;
    for (char** member = found->gr_mem; *member != nullptr; ++member) {
        const struct passwd* user = ::getpwnam(*member);
        if (user == nullptr || (user->pw_uid != ::geteuid() && user->pw_uid != 0))
            return true;
    }
    bool others = false;
    ::setpwent();
    while (const struct passwd* user = ::getpwent())
        others = others || (user->pw_gid == group && user->pw_uid != ::geteuid() && user->pw_uid != 0);
    ::endpwent();
    return others;
}

// Debian gives each user a group of their own and a umask that lets it write: such a folder is
// the user's alone, so an output's other names get the result as in a 0755 folder.
TEST_F(PosixFileTest, SecondNameInAFolderOfTheUsersOwnGroupGetsTheResult)
{
    if (GroupHasOthers(::getegid()))
        GTEST_SKIP() << "this user's group has other members";
    WriteInputs();
    ASSERT_EQ(::chown(folder.Path().c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0775), 0);
    WriteFile(outputPath, MakeImage(5, 53));
    fs::create_hard_link(outputPath, folder / "second");

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);
    EXPECT_EQ(ReadFile(folder / "second"),
              testing::ExpectedTransfer(ReadFile(path72), 0x5F50, ReadFile(plusPath), 0x75F50));
}

// A folder that only takes new names (chattr +a) would keep every run's temporary: an
// existing output there is written over in place, and a new one is refused before anything
// is written.
TEST_F(PosixFileTest, AppendOnlyFolderKeepsNoTemporary)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "only root may mark a folder append-only";
    WriteInputs();
    const fs::path shut = folder / "append-only";
    fs::create_directory(shut);
    const fs::path existing = shut / "fw.img";
    const fs::path fresh = shut / "new.img";
    fs::copy_file(plusPath, existing);
    fs::copy_file(plusPath, fresh);
    WriteFile(shut / "fw.img.bin", MakeImage(300, 35));
    const int fd = ::open(shut.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || ::ioctl(fd, FS_IOC_SETFLAGS, &(flags |= FS_APPEND_FL)) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no append-only folders here: " << std::strerror(errno);
    }

    const ConversionOutcome rewritten = RunConversion(existing, path72, TransferDirection::From72PlusTo72);
    const ConversionOutcome refused = RunConversion(fresh, path72, TransferDirection::From72PlusTo72);
    const std::vector<std::string> names = testing::NamesIn(shut);
    flags &= ~FS_APPEND_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);

    EXPECT_EQ(rewritten.kind, OutcomeKind::Information) << rewritten.text;
    EXPECT_EQ(ReadFile(shut / "fw.img.bin"), testing::ExpectedTransfer(ReadFile(path72), 0x5F50, ReadFile(plusPath), 0x75F50));
    EXPECT_EQ(refused.text, "Не могу создать файл " + (shut / "new.img.bin").string());
    EXPECT_EQ(names, (std::vector<std::string>{"fw.img", "fw.img.bin", "new.img"}));
}

TEST_F(PosixFileTest, ReplacedOutputKeepsItsOwnerAndGroup)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "only root may give a file to another user";
    WriteInputs();
    const struct {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
    } cases[] = {
        {"another user's private file", 12345, 12345, 0600},
        {"a file shared with a group", 0, 23456, 0660},
        {"another user's set-user-ID program", 12345, 0, 04755},
        {"another user's set-group-ID program", 12345, 23456, 02755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(outputPath, MakeImage(5, 27));
        ASSERT_EQ(::chown(outputPath.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(outputPath.c_str(), c.mode), 0);
        const ino_t oldFile = StatusOf(outputPath).st_ino;
        // Held, so that its number cannot go to the new file.
        const int heldOld = ::open(outputPath.c_str(), O_RDONLY | O_CLOEXEC);

        EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);

        const struct stat status = StatusOf(outputPath);
        ::close(heldOld);
        // Replaced, not written over in place, which a kill could leave half-written.
        EXPECT_NE(status.st_ino, oldFile);
        EXPECT_EQ(status.st_uid, c.owner);
        EXPECT_EQ(status.st_gid, c.group);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        EXPECT_EQ(status.st_size, 0x10000);
    }
}

// Where a new file could not be the old one to everyone who uses it, or the folder refuses
// one, the existing file is written over: its owner, group, rights and every name stay.
TEST_F(PosixFileTest, OutputThatARenameCouldNotKeepIsWrittenInPlace)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "needs root to act as other users";
    WriteInputs();
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const FirmwareImage expected = testing::ExpectedTransfer(ReadFile(path72), 0x5F50, ReadFile(plusPath), 0x75F50);
    constexpr uid_t user = 54321;
    constexpr uid_t colleague = 12345;
    constexpr gid_t team = 23456;
    const struct {
        const char* name;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool secondName;  // beside it in the folder
        uid_t runAs;
        std::vector<gid_t> runGroups;
        mode_t modeAfter;
    } cases[] = {
        {"a colleague's file, writable by a group both are in", colleague, 02775, colleague, team, 0664, false, user,
         {team}, 0664},
        // The kernel itself clears set-ID bits when someone else writes the file.
        {"a set-ID program the user may write but not own", colleague, 0777, colleague, colleague, 06777, false, user,
         {}, 0777},
        {"the user's own file, of a group they are not in", user, 0755, user, team, 0640, false, user, {}, 0640},
        {"the user's own file in a folder they may not write", 0, 0555, user, user, 0640, false, user, {}, 0640},
        {"a file with a second name, run by its owner", user, 0755, user, user, 0644, true, user, {}, 0644},
        // Its owner's writing clears its set-ID bits too: given back once it is written.
        {"the user's own set-ID file with a second name", user, 0755, user, user, 06755, true, user, {}, 06755},
        {"a file with a second name, run by root", 0, 0700, colleague, colleague, 0600, true, 0, {}, 0600},
    };
    int place = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path there = folder / ("place" + std::to_string(++place));
        fs::create_directory(there);
        const fs::path plusThere = there / "fw.img";
        const fs::path output = there / "fw.img.bin";
        fs::copy_file(plusPath, plusThere);
        WriteFile(output, MakeImage(5, 28));
        ASSERT_EQ(::chown(output.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(output.c_str(), c.mode), 0);
        if (c.secondName)
            fs::create_hard_link(output, there / "second");
        ASSERT_EQ(::chown(there.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(there.c_str(), c.folderMode), 0);
        const auto names = testing::NamesIn(there);

        const std::string text = TextInChild([&] { if (c.runAs != 0) BecomeUser(c.runAs, c.runGroups); }, [&] {
            return RunConversion(plusThere, path72, TransferDirection::From72PlusTo72);
        });

        EXPECT_EQ(text.rfind("Результирующий файл сохранен как", 0), 0u) << text;
        EXPECT_EQ(ReadFile(output), expected);
        const struct stat status = StatusOf(output);
        EXPECT_EQ(status.st_uid, c.owner);
        EXPECT_EQ(status.st_gid, c.group);
        EXPECT_EQ(status.st_mode & 07777, c.modeAfter);
        if (c.secondName) {
            EXPECT_EQ(ReadFile(there / "second"), expected);
        }
        EXPECT_EQ(testing::NamesIn(there), names);
    }
}

// In a folder that others may change, what another user left at the output's name is never
// written: a symbolic link of theirs is not followed (nor a dangling one made to create its
// target), a hard link's other name keeps its contents, and a file of theirs is not filled with
// this user's result. A link of the user's own is followed as anywhere.
TEST_F(PosixFileTest, WhatAnotherUserLeftAtTheOutputInASharedFolderIsNeverWritten)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "needs root to act as other users";
    WriteInputs();
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    constexpr uid_t user = 54321;
    constexpr uid_t colleague = 12345;
    constexpr gid_t team = 23456;
    // The user's own file, in a folder of their own, which a planted link points at.
    const fs::path home = folder / "home";
    fs::create_directory(home);
    const fs::path victim = home / "mine.bin";
    const FirmwareImage victimContents = MakeImage(3000, 50);
    ASSERT_EQ(::chown(home.c_str(), user, user), 0);
    enum class Left { Symlink, DanglingSymlink, HardLink, OthersFile, OwnSymlink };
    const struct {
        const char* name;
        mode_t mode;
        gid_t group;
    } folders[] = {{"sticky", 01777, 0}, {"group-writable", 0775, team}, {"set-group-ID", 02775, team}};
    const struct {
        const char* name;
        Left left;
    } kinds[] = {{"a symbolic link of another's", Left::Symlink},
                 {"a dangling symbolic link of another's", Left::DanglingSymlink},
                 {"a hard link to the user's file", Left::HardLink},
                 {"another user's 0666 file", Left::OthersFile},
                 {"a symbolic link of the user's own", Left::OwnSymlink}};
    const FirmwareImage result = testing::ExpectedTransfer(ReadFile(path72), 0x5F50, ReadFile(plusPath), 0x75F50);
    int place = 0;
    for (const auto& f : folders)
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(k.name) + " in a " + f.name + " folder");
            const fs::path shared = folder / ("shared" + std::to_string(++place));
            fs::create_directory(shared);
            ASSERT_EQ(::chown(shared.c_str(), 0, f.group), 0);
            ASSERT_EQ(::chmod(shared.c_str(), f.mode), 0);
            const fs::path plus = shared / "stock.img";
            fs::copy_file(plusPath, plus);
            const fs::path output = shared / "stock.img.bin";
            fs::remove(victim);
            WriteFile(victim, victimContents);
            ASSERT_EQ(::chown(victim.c_str(), user, user), 0);
            const fs::path nowhere = home / "created.bin";
            fs::remove(nowhere);
            int othersFile = -1;  // another's file, held open to be read afterwards
            switch (k.left) {
            case Left::Symlink:
            case Left::OwnSymlink:
                fs::create_symlink(victim, output);
                break;
            case Left::DanglingSymlink:
                fs::create_symlink(nowhere, output);
                break;
            case Left::HardLink:
                fs::create_hard_link(victim, output);
                break;
            case Left::OthersFile:
                WriteFile(output, MakeImage(2000, 51));
                ASSERT_EQ(::chmod(output.c_str(), 0666), 0);
                othersFile = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
                break;
            }
            const uid_t leftBy = k.left == Left::OwnSymlink ? user : colleague;
            ASSERT_EQ(::lchown(output.c_str(), leftBy, leftBy), 0);

            const std::string text = TextInChild([&] { BecomeUser(user, {team}); }, [&] {
                return RunConversion(plus, path72, TransferDirection::From72PlusTo72);
            });

            if (k.left == Left::OwnSymlink) {
                EXPECT_EQ(text.rfind("Результирующий файл сохранен как", 0), 0u) << text;
                EXPECT_EQ(ReadFile(victim), result);
            } else {
                EXPECT_EQ(ReadFile(victim), victimContents);
            }
            if (k.left == Left::Symlink || k.left == Left::DanglingSymlink) {
                EXPECT_EQ(text, "Не могу создать файл " + output.string());
            }
            EXPECT_FALSE(fs::exists(nowhere));
            if (k.left == Left::OthersFile) {
                struct stat status {};
                EXPECT_EQ(::fstat(othersFile, &status), 0);
                EXPECT_EQ(status.st_size, 2000) << text;
                EXPECT_EQ(status.st_uid, colleague);
                ::close(othersFile);
            }
        }
}

// The output may be one of the inputs under another name: what it must hold is read before
// it is written over.
TEST_F(PosixFileTest, OutputThatIsAnInputUnderAnotherNameComesOutRight)
{
    const struct {
        const char* name;
        bool linkedToPlus;  // else to the 7.2 image
        TransferDirection direction;
    } cases[] = {
        {"the 7.2 image the block goes into", false, TransferDirection::From72PlusTo72},
        {"the 7.2 image the block comes from", false, TransferDirection::From72To72Plus},
        {"the 7.2+ image the block goes into", true, TransferDirection::From72To72Plus},
        {"the 7.2+ image the block comes from", true, TransferDirection::From72PlusTo72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteInputs();
        fs::remove(outputPath);
        fs::create_hard_link(c.linkedToPlus ? plusPath : path72, outputPath);
        const FirmwareImage plusImage = ReadFile(plusPath);
        const FirmwareImage image72 = ReadFile(path72);

        EXPECT_EQ(RunConversion(plusPath, path72, c.direction).kind, OutcomeKind::Information);

        EXPECT_EQ(ReadFile(outputPath), c.direction == TransferDirection::From72PlusTo72
                                            ? testing::ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50)
                                            : testing::ExpectedTransfer(plusImage, 0x75F50, image72, 0x5F50));
        EXPECT_EQ(ReadFile(c.linkedToPlus ? plusPath : path72), ReadFile(outputPath));
    }
}

TEST_F(PosixFileTest, OutputTheUserMayNotWriteIsNotReplaced)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "needs root to act as an ordinary user";
    WriteInputs();
    constexpr uid_t user = 54321;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
    const FirmwareImage previousOutput = MakeImage(5, 43);
    const struct {
        const char* name;
        uid_t owner;
        mode_t mode;
    } cases[] = {
        {"the user's own read-only file", user, 0444},
        {"another user's file", 12345, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(outputPath, previousOutput);
        ASSERT_EQ(::chown(outputPath.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(outputPath.c_str(), c.mode), 0);

        const std::string text = TextInChild([] { BecomeUser(user); }, [&] {
            return RunConversion(plusPath, path72, TransferDirection::From72PlusTo72);
        });

        EXPECT_EQ(text, "Не могу создать файл " + outputPath.string());
        EXPECT_EQ(ReadFile(outputPath), previousOutput);
        EXPECT_EQ(StatusOf(outputPath).st_mode & 07777, c.mode);
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw72plus.img", "fw72plus.img.bin", "template72.img"}));
    }
}

TEST_F(PosixFileTest, OutputThatIsNotARegularFileIsLeftAlone)
{
    WriteInputs();
    ASSERT_EQ(::mkfifo(outputPath.c_str(), 0600), 0);

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).text,
              "Не могу создать файл " + outputPath.string());

    EXPECT_TRUE(S_ISFIFO(StatusOf(outputPath).st_mode));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw72plus.img", "fw72plus.img.bin", "template72.img"}));
}

TEST_F(PosixFileTest, ConversionLeavesNoDescriptorOpen)
{
    WriteInputs();
    fs::create_directory(folder / "taken.img.bin");
    WriteFile(folder / "taken.img", MakeImage(0x80001, 44));
    const struct {
        const char* name;
        fs::path plus;
        fs::path image72;
        TransferDirection direction;
    } cases[] = {
        {"converted to 7.2", plusPath, path72, TransferDirection::From72PlusTo72},
        {"converted to 7.2+", plusPath, path72, TransferDirection::From72To72Plus},
        {"wrong length", path72, plusPath, TransferDirection::From72PlusTo72},
        {"output cannot be created", folder / "taken.img", path72, TransferDirection::From72PlusTo72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = OpenDescriptors();
        RunConversion(c.plus, c.image72, c.direction);
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

TEST_F(PosixFileTest, NewOutputFollowsTheCreationMask)
{
    WriteInputs();
    const struct {
        mode_t mask;
        mode_t mode;
    } cases[] = {{027, 0640}, {002, 0664}, {0, 0666}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        fs::remove(outputPath);
        const mode_t previous = ::umask(c.mask);
        const auto outcome = RunConversion(plusPath, path72, TransferDirection::From72To72Plus);
        ::umask(previous);

        ASSERT_EQ(outcome.kind, OutcomeKind::Information);
        EXPECT_EQ(StatusOf(outputPath).st_mode & 07777, c.mode);
    }
}

TEST_F(PosixFileTest, FullDiskLeavesTheExistingOutputUntouched)
{
    WriteInputs(0x100000);
    const FirmwareImage previousOutput = MakeImage(3000, 25);
    const struct {
        const char* name;
        TransferDirection direction;
        rlim_t limit;
    } cases[] = {
        // The limit stops the kernel's copy part-way in both; the table of calls fails each
        // other step on its own (save_failure_test.cpp).
        {"while the kernel copies a 7.2+ base", TransferDirection::From72To72Plus, 200000},
        {"while the kernel copies a 7.2 base", TransferDirection::From72PlusTo72, 30000},
    };
    const fs::path secondName = folder / "second";
    for (const bool inPlace : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + std::string(inPlace ? ", written in place" : ", replaced"));
            WriteFile(outputPath, previousOutput);
            // A second name has the file written over in place, after room for it is reserved.
            if (inPlace)
                fs::create_hard_link(outputPath, secondName);
            const auto names = folder.Names();

            const std::string text = TextInChild([&] { LimitFileSize(c.limit); },
                                                 [&] { return RunConversion(plusPath, path72, c.direction); });

            EXPECT_EQ(text, "Ошибка записи потока");
            EXPECT_EQ(ReadFile(outputPath), previousOutput);
            EXPECT_EQ(folder.Names(), names);
            fs::remove(secondName);
        }
}

// Memory running out anywhere in a conversion is its own outcome, the old output as it was:
// under limits a little above what a fresh process has, step by step, until one is enough.
// Each run is a process of its own (a death test run anew), whose memory no earlier test used.
int lastRunEnded = -1;
TEST_F(PosixFileTest, MemoryRunningOutIsItsOwnOutcome)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any such limit allows";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum Ended { Converted = 10, OutOfMemory, OldOutputChanged, OtherText };
    int outOfMemory = 0;
    bool converted = false;
    for (rlim_t extra = 0; !converted && extra < (rlim_t{64} << 20); extra += 128 << 10) {
        SCOPED_TRACE("address space above the start: " + std::to_string(extra));
        EXPECT_EXIT(
            {
                WriteInputs();
                const FirmwareImage previousOutput = MakeImage(3000, 46);
                WriteFile(outputPath, previousOutput);
                const rlim_t limit = AddressSpaceInUse() + extra;
                rlimit space{};
                ::getrlimit(RLIMIT_AS, &space);
                space.rlim_cur = limit;
                ::setrlimit(RLIMIT_AS, &space);
                const std::string text = RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).text;
                space.rlim_cur = space.rlim_max;
                ::setrlimit(RLIMIT_AS, &space);
                const int ended = text.rfind("Результирующий файл сохранен как", 0) == 0 ? Converted
                                  : text != "Не хватает памяти"                           ? OtherText
                                  : ReadFile(outputPath) != previousOutput               ? OldOutputChanged
                                                                                          : OutOfMemory;
                fs::remove_all(folder.Path());
                std::_Exit(ended);
            },
            [](int status) {
                lastRunEnded = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            "");
        // A process that could not even start its conversion under the limit ends otherwise.
        EXPECT_NE(lastRunEnded, OtherText);
        EXPECT_NE(lastRunEnded, OldOutputChanged);
        converted = lastRunEnded == Converted;
        outOfMemory += lastRunEnded == OutOfMemory ? 1 : 0;
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(converted);
    EXPECT_GT(outOfMemory, 0);
}

TEST_F(PosixFileTest, LargeImagesConvertUnderATightAddressSpaceLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    const FirmwareImage image72 = MakeImage(0x10000, 26);
    const FirmwareImage plusBlock = MakeImage(0x46AD, 29);
    WriteFile(path72, image72);
    const struct {
        const char* name;
        TransferDirection direction;
        off_t plusLength;
    } cases[] = {
        // Only the block is read from the image; its 64 GiB are never touched.
        {"to 7.2 from a 64 GiB image", TransferDirection::From72PlusTo72, off_t{64} << 30},
        // The whole image streams through, never held in memory.
        {"to a 7.2+ image of 384 MiB", TransferDirection::From72To72Plus, off_t{384} << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSparseFile(plusPath, c.plusLength);
        {
            std::fstream plus(plusPath, std::ios::in | std::ios::out | std::ios::binary);
            plus.seekp(0x75F50);
            plus.write(reinterpret_cast<const char*>(plusBlock.data()), static_cast<std::streamsize>(plusBlock.size()));
        }

        const std::string text = TextInChild(
            [] {
                const rlimit limit{rlim_t{128} << 20, rlim_t{128} << 20};
                ::setrlimit(RLIMIT_AS, &limit);
            },
            [&] { return RunConversion(plusPath, path72, c.direction); });

        ASSERT_NE(text.find("сохранен как " + outputPath.string()), std::string::npos) << text;
        std::ifstream output(outputPath, std::ios::binary);
        FirmwareImage block(0x46AD);
        if (c.direction == TransferDirection::From72PlusTo72) {
            EXPECT_EQ(ReadFile(outputPath), testing::ExpectedTransfer(image72, 0x5F50, plusBlock, 0));
        } else {
            EXPECT_EQ(fs::file_size(outputPath), static_cast<std::uintmax_t>(c.plusLength));
            output.seekg(0x75F50);
            output.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
            EXPECT_TRUE(std::equal(block.begin(), block.end(), image72.begin() + 0x5F50));
            // The rest is the image's own bytes, here the zeros of its holes.
            FirmwareImage tail(4096, 1);
            output.seekg(c.plusLength - 4096);
            output.read(reinterpret_cast<char*>(tail.data()), 4096);
            EXPECT_EQ(tail, FirmwareImage(4096, 0));
        }
        fs::remove(outputPath);
    }
}

TEST_F(PosixFileTest, InputsOnAnotherFileSystemAreCopiedToo)
{
    if (::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "/dev/shm is missing here, or cannot be written";
    // The kernel cannot copy between file systems: the bytes must go through the buffer.
    const fs::path other = fs::path("/dev/shm") / ("morvane-test-" + std::to_string(::getpid()));
    fs::create_directory(other);
    const FirmwareImage plusImage = MakeImage(0x180001, 30);
    const FirmwareImage image72 = MakeImage(0x10000, 31);
    WriteFile(plusPath, plusImage);
    WriteFile(other / "t72.img", image72);

    const auto to72 = RunConversion(plusPath, other / "t72.img", TransferDirection::From72PlusTo72);
    const FirmwareImage result72 = ReadFile(outputPath);
    // The base on the other side: the 7.2+ image, copied from /dev/shm to here.
    WriteFile(other / "plus.img", plusImage);
    fs::remove(plusPath);
    fs::create_symlink(other / "plus.img", plusPath);
    const auto toPlus = RunConversion(plusPath, other / "t72.img", TransferDirection::From72To72Plus);
    const FirmwareImage resultPlus = ReadFile(outputPath);
    fs::remove_all(other);

    EXPECT_EQ(to72.kind, OutcomeKind::Information) << to72.text;
    EXPECT_EQ(result72, testing::ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50));
    EXPECT_EQ(toPlus.kind, OutcomeKind::Information) << toPlus.text;
    EXPECT_EQ(resultPlus, testing::ExpectedTransfer(plusImage, 0x75F50, image72, 0x5F50));
}

TEST_F(PosixFileTest, OutputNamesUpToTheLongestTheSystemAllows)
{
    WriteFile(path72, MakeImage(0x10000, 32));
    const std::size_t nameMax = static_cast<std::size_t>(::pathconf(folder.Path().c_str(), _PC_NAME_MAX));
    ASSERT_GT(nameMax, 4u);

    // The longest output name there may be: the temporary's name must not be longer.
    const fs::path longest = folder / std::string(nameMax - 4, 'p');
    WriteFile(longest, MakeImage(0x80001, 33));
    const auto converted = RunConversion(longest, path72, TransferDirection::From72To72Plus);
    EXPECT_EQ(converted.kind, OutcomeKind::Information) << converted.text;
    EXPECT_TRUE(fs::exists(longest.string() + ".bin"));

    // One byte more is refused before any byte is written: under a file-size limit of zero,
    // a write would have been reported as such instead.
    const fs::path tooLong = folder / std::string(nameMax - 3, 'q');
    WriteFile(tooLong, MakeImage(0x80001, 34));
    const std::string text = TextInChild([] { LimitFileSize(0); },
                                         [&] { return RunConversion(tooLong, path72, TransferDirection::From72To72Plus); });
    EXPECT_EQ(text, "Не могу создать файл " + tooLong.string() + ".bin");
    EXPECT_EQ(folder.Names().size(), 4u);
}

// One of the kernel's protections (fs.protected_symlinks, fs.protected_hardlinks) set as the
// test needs it, and back as it was afterwards.
class KernelSetting {
public:
    KernelSetting(const char* name, int value)
        : path_(std::string("/proc/sys/fs/") + name),
          // Held while the setting is changed: other suites running at once change it too.
          lock_(::open("/run/morvane-kernel-settings.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        if (lock_ >= 0)
            ::flock(lock_, LOCK_EX);
        std::ifstream(path_) >> previous_;
        std::ofstream(path_) << value;
        int now = -1;
        std::ifstream(path_) >> now;
        holds_ = now == value;
    }
    KernelSetting(const KernelSetting&) = delete;
    KernelSetting& operator=(const KernelSetting&) = delete;
    ~KernelSetting()
    {
        if (previous_ >= 0)
            std::ofstream(path_) << previous_;
        if (lock_ >= 0)
            ::close(lock_);
    }
    bool Holds() const { return holds_; }

private:
    std::string path_;
    int lock_;
    int previous_ = -1;
    bool holds_ = false;
};

TEST_F(PosixFileTest, AnotherUsersLinkInASharedFolderIsNotFollowedItsOwnersIs)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "needs root to leave a link as another user";
    const KernelSetting protection("protected_symlinks", 1);
    if (!protection.Holds())
        GTEST_SKIP() << "fs.protected_symlinks cannot be set here";

    // A shared folder like /tmp, and root-only places that a planted link points at.
    const fs::path shared = folder / "shared";
    const fs::path rootOnly = folder / "root-only";
    fs::create_directory(shared);
    fs::create_directory(rootOnly);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
    const FirmwareImage secret = MakeImage(100, 35);
    WriteFile(rootOnly / "secret", secret);
    WriteFile(shared / "fw.img", MakeImage(0x80001, 36));
    WriteFile(path72, MakeImage(0x10000, 37));

    for (const fs::path& aim : {rootOnly / "secret", rootOnly / "created"}) {
        SCOPED_TRACE(aim.string());
        const fs::path planted = shared / "fw.img.bin";
        fs::create_symlink(aim, planted);
        ASSERT_EQ(::lchown(planted.c_str(), 12345, 12345), 0);

        EXPECT_EQ(RunConversion(shared / "fw.img", path72, TransferDirection::From72To72Plus).text,
                  "Не могу создать файл " + planted.string());

        fs::remove(planted);
        EXPECT_EQ(ReadFile(rootOnly / "secret"), secret);
        EXPECT_FALSE(fs::exists(rootOnly / "created"));
        EXPECT_EQ(testing::NamesIn(shared), (std::vector<std::string>{"fw.img"}));
    }

    // A link of the folder's own owner is followed, as the kernel's rule has it: whoever owns the
    // folder may put anything there anyway.
    ASSERT_EQ(::chown(shared.c_str(), 23456, 23456), 0);
    const fs::path kept = folder / "kept";
    fs::create_directory(kept);
    const fs::path aim = kept / "fw.img.bin";
    WriteFile(aim, MakeImage(100, 38));
    const fs::path link = shared / "fw.img.bin";
    fs::create_symlink(aim, link);
    ASSERT_EQ(::lchown(link.c_str(), 23456, 23456), 0);

    EXPECT_EQ(RunConversion(shared / "fw.img", path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::file_size(aim), 0x80001u);
    fs::remove(link);
}

// A hard link that another user left in a folder they may write is never written through,
// however the kernel let them make it (fs.protected_hardlinks off): in a shared, a group's, an
// others-writable or their own folder, run by root (who may write any file) or by an ordinary
// user (whose own private file the link names). The linked file stays as it was.
TEST_F(PosixFileTest, AnotherUsersHardLinkInAFolderTheyMayWriteIsNeverWrittenThrough)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "needs root to leave a link as another user";
    const KernelSetting unprotected("protected_hardlinks", 0);
    if (!unprotected.Holds())
        GTEST_SKIP() << "fs.protected_hardlinks cannot be set here";
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    constexpr uid_t planter = 12345;
    constexpr uid_t user = 54321;
    constexpr gid_t team = 23456;
    const FirmwareImage secret = MakeImage(100, 46);
    WriteFile(path72, MakeImage(0x10000, 48));
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;
        gid_t group;
    } folders[] = {
        {"a shared folder", 01777, 0, 0},
        {"a group's folder", 02770, 0, team},
        {"a folder only others may write", 0757, 0, 0},
        {"the other user's own folder", 0755, planter, planter},
    };
    for (const uid_t runner : {uid_t{0}, user})
        for (const auto& f : folders) {
            SCOPED_TRACE(std::string(f.name) + (runner == 0 ? ", run by root" : ", run by a user"));
            const fs::path home = folder / "home";
            fs::create_directory(home);
            ASSERT_EQ(::chown(home.c_str(), runner, runner), 0);
            const fs::path secretPath = home / "secret";
            WriteFile(secretPath, secret);
            ASSERT_EQ(::chown(secretPath.c_str(), runner, runner), 0);
            ASSERT_EQ(::chmod(secretPath.c_str(), 0600), 0);
            const fs::path shared = folder / "shared";
            fs::create_directory(shared);
            WriteFile(shared / "fw.img", MakeImage(0x80001, 47));
            ASSERT_EQ(::chown(shared.c_str(), f.owner, f.group), 0);
            ASSERT_EQ(::chmod(shared.c_str(), f.mode), 0);
            const fs::path planted = shared / "fw.img.bin";
            const std::string linked = TextInChild([] { BecomeUser(planter, {team}); }, [&] {
                return ConversionOutcome{OutcomeKind::Information,
                                         ::link(secretPath.c_str(), planted.c_str()) == 0 ? "linked" : "not"};
            });
            ASSERT_EQ(linked, "linked");

            const std::string text = TextInChild([&] { if (runner != 0) BecomeUser(runner, {team}); },
                                                 [&] { return RunConversion(shared / "fw.img", path72, TransferDirection::From72To72Plus); });

            // Replaced where this user may make a new file there, else refused.
            EXPECT_EQ(ReadFile(secretPath), secret) << text;
            if (text.rfind("Калибровки перенесены", 0) == 0) {
                EXPECT_EQ(StatusOf(secretPath).st_nlink, 1u);
                EXPECT_EQ(fs::file_size(planted), 0x80001u);
            } else {
                EXPECT_EQ(text, "Не могу создать файл " + planted.string());
            }
            fs::remove_all(shared);
            fs::remove_all(home);
        }
}

// A set-user-ID program of another user's, with a second name in a shared folder, is replaced by
// a file of the user who ran the conversion: never with the bit, which would hand out their
// rights to whoever runs it, but in the old file's group where the user may give it that.
TEST_F(PosixFileTest, ReplacedSetUserIdFileOfAnotherOwnerLosesTheBit)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "needs root to act as other users";
    WriteInputs();
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    // The owner changes, so set-user-ID goes; the group is one the user is in too and stays,
    // and with it set-group-ID, which the user may give a file of that group themselves.
    const struct {
        const char* name;
        mode_t mode;
        mode_t modeAfter;
    } cases[] = {
        {"set-user-ID", 04777, 0777},
        {"set-group-ID", 02777, 02777},
    };
    int place = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path shared = folder / ("shared" + std::to_string(++place));
        fs::create_directory(shared);
        // Not sticky: there the kernel would not let anyone replace another's file at all.
        ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
        fs::copy_file(plusPath, shared / "fw.img");
        const fs::path output = shared / "fw.img.bin";
        WriteFile(output, MakeImage(5, 49));
        fs::create_hard_link(output, shared / "second");
        // Of a group the user is in too: that much of the old file the new one can keep.
        ASSERT_EQ(::chown(output.c_str(), 12345, 23456), 0);
        ASSERT_EQ(::chmod(output.c_str(), c.mode), 0);

        const std::string text = TextInChild([] { BecomeUser(54321, {23456}); }, [&] {
            return RunConversion(shared / "fw.img", path72, TransferDirection::From72PlusTo72);
        });

        EXPECT_EQ(text.rfind("Результирующий файл сохранен как", 0), 0u) << text;
        const struct stat status = StatusOf(output);
        EXPECT_EQ(status.st_uid, 54321u);
        EXPECT_EQ(status.st_gid, 23456u);
        EXPECT_EQ(status.st_mode & 07777, c.modeAfter);
        EXPECT_EQ(StatusOf(shared / "second").st_mode & 07777, c.mode);
    }
}

// The user's own output that they may write but not read, with a second name: written in place
// it would have to be read to be kept aside, so it is refused before anything is written.
TEST_F(PosixFileTest, OwnUnreadableOutputWithASecondNameIsRefused)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "needs root to become an ordinary user, whom a 0200 file stops";
    WriteInputs();
    constexpr uid_t user = 54321;
    ASSERT_EQ(::chown(folder.Path().c_str(), user, user), 0);
    const FirmwareImage oldOutput = MakeImage(5, 52);
    WriteFile(outputPath, oldOutput);
    fs::create_hard_link(outputPath, folder / "second");
    ASSERT_EQ(::chown(outputPath.c_str(), user, user), 0);
    ASSERT_EQ(::chmod(outputPath.c_str(), 0200), 0);

    EXPECT_EQ(TextInChild([] { BecomeUser(user); },
                          [&] { return RunConversion(plusPath, path72, TransferDirection::From72PlusTo72); }),
              "Не могу создать файл " + outputPath.string());
    EXPECT_EQ(ReadFile(folder / "second"), oldOutput);
}

TEST_F(PosixFileTest, DanglingLinkGetsItsTargetCreated)
{
    WriteInputs(0x100000);
    fs::create_directory(folder / "elsewhere");
    fs::create_symlink("elsewhere/new.bin", outputPath);

    // A failed write leaves nothing at the target, not even an empty file.
    const std::string failed = TextInChild([] { LimitFileSize(200000); },
                                           [&] { return RunConversion(plusPath, path72, TransferDirection::From72To72Plus); });
    EXPECT_EQ(failed, "Ошибка записи потока");
    EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);
    EXPECT_TRUE(fs::is_symlink(outputPath));
    EXPECT_EQ(fs::file_size(folder / "elsewhere" / "new.bin"), 0x100000u);
}

TEST_F(PosixFileTest, LongChainOfRelativeLinksIsFollowedAsTheKernelDoes)
{
    WriteInputs();
    fs::create_directory(folder / "d");
    WriteFile(folder / "real.bin", MakeImage(10, 38));
    // Each link is a long detour to the next; together their texts are longer than PATH_MAX.
    std::string detour;
    while (detour.size() < 3000)
        detour += "d/../";
    fs::create_symlink(detour + "real.bin", folder / "link3");
    fs::create_symlink(detour + "link3", folder / "link2");
    fs::create_symlink(detour + "link2", outputPath);

    const auto outcome = RunConversion(plusPath, path72, TransferDirection::From72PlusTo72);

    EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
    EXPECT_EQ(fs::file_size(folder / "real.bin"), 0x10000u);
    EXPECT_TRUE(fs::is_symlink(outputPath));
}

TEST_F(PosixFileTest, InputUnderAWriteLeaseIsWaitedForNotRefused)
{
    WriteInputs();
    // This process holds a write lease, as Samba or an NFS server would for a client.
    const int holder = ::open(plusPath.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    sigset_t leaseBreak;
    sigemptyset(&leaseBreak);
    sigaddset(&leaseBreak, SIGIO);
    sigset_t previousMask;
    ::sigprocmask(SIG_BLOCK, &leaseBreak, &previousMask);
    if (::fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
        ::close(holder);
        ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        GTEST_SKIP() << "no leases on this file system: " << std::strerror(errno);
    }

    ChildConversion conversion([] {}, [&] { return RunConversion(plusPath, path72, TransferDirection::From72PlusTo72); });
    // The conversion's open asks for the lease back; it is given up, as a holder must.
    const timespec wait{10, 0};
    const bool asked = ::sigtimedwait(&leaseBreak, nullptr, &wait) == SIGIO;
    ::fcntl(holder, F_SETLEASE, F_UNLCK);
    ::close(holder);
    ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);

    EXPECT_TRUE(asked);
    const std::string text = conversion.Text();
    EXPECT_EQ(text.rfind("Результирующий файл сохранен как", 0), 0u) << text;
}

// For a child: a private view of the mounts without /proc, as in a bare container.
void HideProc()
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0)
        ::_exit(3);
}

// overlayfs copies a file of its lower layer up at its first open for writing, as a new file
// with one name: a second name would keep the old contents. Such an output is refused before
// anything opens it so, its names still one file; one of one name is saved as anywhere.
TEST_F(PosixFileTest, OverlayOutputWithTwoNamesIsRefusedBeforeItIsCopiedUp)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "needs root to mount an overlay in a mount namespace of its own";
    const fs::path lower = folder / "lower", upper = folder / "upper", work = folder / "work",
                   merged = folder / "merged";
    for (const fs::path& made : {lower, upper, work, merged})
        fs::create_directory(made);
    WriteFile(lower / "fw.img", MakeImage(0x80001, 21));
    WriteFile(lower / "template72.img", MakeImage(0x10000, 22));
    const FirmwareImage oldOutput = MakeImage(0x10000, 23);
    WriteFile(lower / "fw.img.bin", oldOutput);
    fs::create_hard_link(lower / "fw.img.bin", lower / "second.bin");
    WriteFile(lower / "one.img", MakeImage(0x80001, 24));
    WriteFile(lower / "one.img.bin", oldOutput);
    const std::string options = "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
    const auto mountOverlay = [&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0)
            ::_exit(3);
    };
    const auto convertInto = [&](const char* plusName) {
        return TextInChild(mountOverlay, [&] {
            return RunConversion(merged / plusName, merged / "template72.img", TransferDirection::From72PlusTo72);
        });
    };
    const std::string refused = convertInto("fw.img");
    if (refused.rfind("child failed", 0) == 0)
        GTEST_SKIP() << "no overlay mounts here";
    EXPECT_EQ(refused, "Не могу создать файл " + (merged / "fw.img.bin").string());
    EXPECT_EQ(testing::NamesIn(upper), std::vector<std::string>{}) << "copied up";
    EXPECT_EQ(StatusOf(lower / "fw.img.bin").st_nlink, 2u);
    EXPECT_EQ(ReadFile(lower / "second.bin"), oldOutput);

    EXPECT_EQ(convertInto("one.img").rfind("Результирующий файл сохранен как", 0), 0u);
    EXPECT_EQ(ReadFile(upper / "one.img.bin"),
              testing::ExpectedTransfer(MakeImage(0x10000, 22), 0x5F50, MakeImage(0x80001, 24), 0x75F50));
}

TEST_F(PosixFileTest, WithoutProcEverythingStillHolds)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "needs root to unmount /proc in a mount namespace of its own";
    if (TextInChild(HideProc, [] { return ConversionOutcome{}; }).rfind("child failed", 0) == 0)
        GTEST_SKIP() << "mount namespaces are not allowed here";
    WriteInputs(0x100000);
    const FirmwareImage plusImage = ReadFile(plusPath);
    const FirmwareImage image72 = ReadFile(path72);

    // Inputs opened and outputs written without /proc/self/fd: the new file gets its name from
    // the start, and is removed again whatever fails.
    EXPECT_EQ(TextInChild(HideProc, [&] { return RunConversion(plusPath, path72, TransferDirection::From72To72Plus); })
                  .rfind("Калибровки перенесены", 0),
              0u);
    EXPECT_EQ(ReadFile(outputPath), testing::ExpectedTransfer(plusImage, 0x75F50, image72, 0x5F50));
    EXPECT_EQ(TextInChild(HideProc, [&] { return RunConversion(plusPath, path72, TransferDirection::From72PlusTo72); })
                  .rfind("Результирующий файл", 0),
              0u);
    EXPECT_EQ(ReadFile(outputPath), testing::ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50));

    const FirmwareImage previousOutput = MakeImage(3000, 45);
    WriteFile(outputPath, previousOutput);
    EXPECT_EQ(TextInChild([] { HideProc(); LimitFileSize(200000); },
                          [&] { return RunConversion(plusPath, path72, TransferDirection::From72To72Plus); }),
              "Ошибка записи потока");
    EXPECT_EQ(ReadFile(outputPath), previousOutput);

    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& special : {fifo, fs::path("/dev/zero"), fs::path("/dev/null")}) {
        SCOPED_TRACE(special.string());
        EXPECT_EQ(TextInChild(HideProc, [&] { return RunConversion(special, path72, TransferDirection::From72To72Plus); }),
                  "Не могу открыть файл " + special.string());
        EXPECT_EQ(TextInChild(HideProc, [&] { return RunConversion(plusPath, special, TransferDirection::From72PlusTo72); }),
                  "Не могу открыть файл " + special.string());
    }
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fifo", "fw72plus.img", "fw72plus.img.bin", "template72.img"}));

    // A colleague's file, writable by a group both are in: the named new file that could not
    // be given its owner is dropped again, and the file written over in place.
    {
        const fs::path shared = folder / "shared";
        fs::create_directory(shared);
        fs::copy_file(plusPath, shared / "fw.img");
        const fs::path output = shared / "fw.img.bin";
        WriteFile(output, MakeImage(5, 50));
        ASSERT_EQ(::chown(output.c_str(), 12345, 23456), 0);
        ASSERT_EQ(::chmod(output.c_str(), 0664), 0);
        ASSERT_EQ(::chown(shared.c_str(), 12345, 23456), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
        const ino_t oldFile = StatusOf(output).st_ino;
        EXPECT_EQ(TextInChild([] { HideProc(); BecomeUser(54321, {23456}); },
                              [&] { return RunConversion(shared / "fw.img", path72, TransferDirection::From72PlusTo72); })
                      .rfind("Результирующий файл", 0),
                  0u);
        EXPECT_EQ(StatusOf(output).st_ino, oldFile);
        EXPECT_EQ(ReadFile(output), testing::ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50));
        EXPECT_EQ(testing::NamesIn(shared), (std::vector<std::string>{"fw.img", "fw.img.bin"}));
    }

    // Without /proc there is no telling where a dangling link's target would go: refused, and
    // nothing made there.
    fs::create_directory(folder / "elsewhere");
    fs::remove(outputPath);
    fs::create_symlink("elsewhere/new.bin", outputPath);
    EXPECT_EQ(TextInChild(HideProc, [&] { return RunConversion(plusPath, path72, TransferDirection::From72To72Plus); }),
              "Не могу создать файл " + outputPath.string());
    EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));
}

}  // namespace
}  // namespace morvane
