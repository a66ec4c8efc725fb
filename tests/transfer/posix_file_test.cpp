// What only a POSIX system can show: special files, links, modes and resource limits.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "run_conversion.h"
#include "test_support.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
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

// Runs `conversion` in a child process after `limit` and returns the outcome's text, so that
// a resource limit cannot reach the test runner itself.
std::string TextInChild(const std::function<void()>& limit, const std::function<ConversionOutcome()>& conversion)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        limit();
        const std::string text = conversion().text;
        const ssize_t written = ::write(channel[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + text;
    return text;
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

TEST_F(PosixFileTest, ExistingOutputKeepsItsPermissionBits)
{
    WriteInputs();
    for (const mode_t mode : {0640, 0604, 0755}) {
        SCOPED_TRACE(mode);
        WriteFile(outputPath, MakeImage(5, 24));
        ASSERT_EQ(::chmod(outputPath.c_str(), mode), 0);

        ASSERT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);

        struct stat status {};
        ASSERT_EQ(::stat(outputPath.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
    }
}

TEST_F(PosixFileTest, NewOutputFollowsTheCreationMask)
{
    WriteInputs();
    const mode_t previous = ::umask(027);
    const auto outcome = RunConversion(plusPath, path72, TransferDirection::From72To72Plus);
    ::umask(previous);

    ASSERT_EQ(outcome.kind, OutcomeKind::Information);
    struct stat status {};
    ASSERT_EQ(::stat(outputPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(PosixFileTest, FullDiskLeavesTheExistingOutputUntouched)
{
    WriteInputs(0x100000);
    const FirmwareImage previousOutput = MakeImage(3000, 25);
    WriteFile(outputPath, previousOutput);

    const std::string text = TextInChild(
        [] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{200000, 200000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        [&] { return RunConversion(plusPath, path72, TransferDirection::From72To72Plus); });

    EXPECT_EQ(text, "Ошибка записи потока");
    EXPECT_EQ(ReadFile(outputPath), previousOutput);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw72plus.img", "fw72plus.img.bin", "template72.img"}));
}

TEST_F(PosixFileTest, ExhaustedMemoryGivesAMemoryText)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    WriteFile(path72, MakeImage(0x10000, 26));
    {
        // Sparse: four gigabytes of address space asked for, almost no disk used.
        const int fd = ::open(plusPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
        ::close(fd);
    }

    for (const auto direction : {TransferDirection::From72PlusTo72, TransferDirection::From72To72Plus}) {
        const std::string text = TextInChild(
            [] {
                const rlimit limit{off_t{1} << 30, off_t{1} << 30};
                ::setrlimit(RLIMIT_AS, &limit);
            },
            [&] { return RunConversion(plusPath, path72, direction); });

        EXPECT_TRUE(text == "Не хватает памяти при расширении memory stream" || text == "Не хватает памяти") << text;
    }
    EXPECT_FALSE(fs::exists(outputPath));
}

}  // namespace
}  // namespace morvane
