// SPDX-License-Identifier: GPL-3.0-or-later
// Kills morvane-cli at many moments while it writes a large result.
#include "killed_runs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace morvane::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

pid_t StartConversion(const fs::path& folder)
{
    const fs::path program = ExecutableFolder() / "morvane-cli";
    const pid_t child = ::fork();
    if (child == 0) {
        // What a failed run says stays in the test's log.
        const int quiet = ::open("/dev/null", O_RDWR);
        if (quiet < 0 || ::dup2(quiet, 0) < 0 || ::dup2(quiet, 1) < 0 || ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ExecProgram({const_cast<char*>(program.c_str()), const_cast<char*>("to-72plus"),
                     const_cast<char*>("plus.img"), const_cast<char*>("t72.img")});
        ::_exit(127);
    }
    return child;
}

int WaitFor(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// Names that a killed run may leave: ".morvane-XXXXXXXX.tmp".
bool IsLeftoverTemporary(const std::string& name)
{
    const std::string prefix = ".morvane-";
    const std::string suffix = ".tmp";
    return name.size() == prefix.size() + 8 + suffix.size() && name.rfind(prefix, 0) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether a new file can be made in `folder` without a name, as the program does where it can.
bool NamelessFilesWork(const fs::path& folder)
{
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool named = ::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0;
    ::close(fd);
    return named;
#else
    return false;
#endif
}

// A new file at `path`, not the old one cut short: fusefat refuses to write a file it has just
// truncated.
void ReplaceFile(const fs::path& path, const FirmwareImage& contents)
{
    fs::remove(path);
    WriteFile(path, contents);
}

}  // namespace

void ExpectKilledRunsLeaveTheOldOutputOrTheWholeNewOne(const fs::path& folder, std::uint64_t plusLength,
                                                       int kills)
{
    // Where the new file has no name while it is written, a kill can leave a named temporary
    // only in the instant between its flush and the rename, and then it is the whole result.
    const bool nameless = NamelessFilesWork(folder);
    // A large 7.2+ image, sparse where the file system allows, with its ends and its
    // calibration block region made distinct so that a mixture would show.
    WriteSparseFile(folder / "plus.img", plusLength,
                    {{0, MakeImage(0x80000, 71)}, {plusLength - 4096, MakeImage(4096, 72)}});
    const FirmwareImage image72 = MakeImage(0x10000, 73);
    WriteFile(folder / "t72.img", image72);
    const FirmwareImage oldOutput = MakeImage(5000, 74);
    const fs::path outputPath = folder / "plus.img.bin";
    const FirmwareImage newOutput = ExpectedTransfer(ReadFile(folder / "plus.img"), 0x75F50, image72, 0x5F50);

    // How long one whole run takes here, to spread the kills over it.
    const auto started = Clock::now();
    ASSERT_EQ(WaitFor(StartConversion(folder)), 0);
    const auto wholeRun = Clock::now() - started;
    ASSERT_EQ(ReadFile(outputPath), newOutput);

    int oldSeen = 0;
    int newSeen = 0;
    std::mt19937 jitter(75);
    for (int i = 0; i < kills; ++i) {
        ReplaceFile(outputPath, oldOutput);
        // From the very start to a little past the usual end, each slot shifted by a random part.
        const double at = (i + std::uniform_real_distribution<double>(0, 1)(jitter)) / kills * 1.1;
        const pid_t child = StartConversion(folder);
        std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(wholeRun * at));
        ::kill(child, SIGKILL);
        WaitFor(child);

        const FirmwareImage found = ReadFile(outputPath);
        SCOPED_TRACE("kill " + std::to_string(i) + " at " + std::to_string(at) + " of a run");
        ASSERT_TRUE(found == oldOutput || found == newOutput) << "output of " << found.size() << " bytes";
        (found == oldOutput ? oldSeen : newSeen)++;
        for (const std::string& name : NamesIn(folder)) {
            if (name == "plus.img" || name == "t72.img" || name == "plus.img.bin") continue;
            EXPECT_TRUE(IsLeftoverTemporary(name)) << name;
            if (nameless) {
                EXPECT_TRUE(ReadFile(folder / name) == newOutput)
                    << name << ", " << fs::file_size(folder / name) << " bytes, is not the whole result";
            }
        }
    }
    std::cout << "after " << kills << " kills: old output " << oldSeen << " times, new output " << newSeen
              << " times" << (nameless ? "" : "; new files are named here from the start") << "\n";

    // Whatever the kills left, the next run goes through, leaves the whole result and takes
    // away the temporaries of the killed runs, once they are quiet long enough that no live
    // run, on any machine, could still be writing them.
    for (const std::string& name : NamesIn(folder))
        if (IsLeftoverTemporary(name)) {
            const timespec twoHoursAgo = {::time(nullptr) - 2 * 3600, 0};
            const timespec times[2] = {twoHoursAgo, twoHoursAgo};
            EXPECT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), times, 0), 0) << name;
        }
    ReplaceFile(outputPath, oldOutput);
    ASSERT_EQ(WaitFor(StartConversion(folder)), 0);
    EXPECT_EQ(ReadFile(outputPath), newOutput);
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"plus.img", "plus.img.bin", "t72.img"}));
}

}  // namespace morvane::testing
