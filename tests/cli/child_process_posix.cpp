// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "child_process.h"

namespace morvane::testing {
namespace {

// A file that cannot be opened reads as empty, so `out` is empty when standard output was sent
// elsewhere.
std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string TestEmulator()
{
    const char* emulator = ::getenv("MORVANE_TEST_EMULATOR");
    return emulator ? emulator : "";
}

void ExecProgram(std::vector<char*> argv)
{
    argv.push_back(nullptr);
    const std::string emulator = TestEmulator();
    if (emulator.empty()) {
        ::execv(argv[0], argv.data());
        return;
    }
    // The program's path becomes the emulator's first argument: {prog, a} turns into {emulator,
    // prog, a}. `execvp` also looks for the emulator on PATH.
    argv.insert(argv.begin(), const_cast<char*>(emulator.c_str()));
    ::execvp(argv[0], argv.data());
}

std::filesystem::path ExecutableFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::filesystem::path>& arguments,
                         const std::filesystem::path& workingFolder, const std::filesystem::path& scratch)
{
    return RunProcess(program, arguments, workingFolder, scratch, ProcessSetUp{});
}

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::filesystem::path>& arguments,
                         const std::filesystem::path& workingFolder, const std::filesystem::path& scratch,
                         const ProcessSetUp& setUp)
{
    const auto outPath = scratch / "stdout.txt";
    const auto errPath = scratch / "stderr.txt";
    // The pointers borrow from `program` and `arguments`, which outlive the call to exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));

    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // Opened before `chdir`, so a relative scratch path still means the parent's folder; a
        // relative `program` is resolved after it, in `workingFolder`.
        const int in = ::open("/dev/null", O_RDONLY);
        const auto& outTo = setUp.standardOutput.empty() ? outPath : setUp.standardOutput;
        const int out = ::open(outTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(workingFolder.c_str()) != 0)
            ::_exit(127);
        // Soft and hard limit alike, so an unprivileged child cannot raise it again.
        const rlimit limit{setUp.fileSizeLimit, setUp.fileSizeLimit};
        if (setUp.fileSizeLimit != 0 && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(127);
        const rlimit addressSpace{setUp.addressSpaceLimit, setUp.addressSpaceLimit};
        if (setUp.addressSpaceLimit != 0 && ::setrlimit(RLIMIT_AS, &addressSpace) != 0)
            ::_exit(127);
        ExecProgram(argv);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL (9) gives 137.
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ProcessResult result{exitCode, Slurp(outPath), Slurp(errPath)};
    std::filesystem::remove(outPath);  // absent when standard output went elsewhere
    std::filesystem::remove(errPath);
    return result;
}

}  // namespace morvane::testing
