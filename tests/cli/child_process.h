// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::testing {

struct ProcessResult {
    int exitCode;
    std::string out;
    std::string err;
};

// The folder of the running test program, where the programs under test are built too.
std::filesystem::path ExecutableFolder();

// Runs `program` with `arguments` in `workingFolder`, standard input closed, and collects
// what it printed. `scratch` is a folder for the captured output.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::filesystem::path>& arguments,
                         const std::filesystem::path& workingFolder, const std::filesystem::path& scratch);

#ifndef _WIN32
// How a child is started, beyond its arguments.
struct ProcessSetUp {
    // A file-size limit (ulimit -f) in bytes, when not zero.
    std::uint64_t fileSizeLimit = 0;
    // An address-space limit (ulimit -v) in bytes, when not zero.
    std::uint64_t addressSpaceLimit = 0;
    // Where standard output goes instead of being captured (such as /dev/full).
    std::filesystem::path standardOutput;
};

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::filesystem::path>& arguments,
                         const std::filesystem::path& workingFolder, const std::filesystem::path& scratch,
                         const ProcessSetUp& setUp);

// The emulator the programs under test run in (MORVANE_TEST_EMULATOR, for a 32-bit build on a
// kernel that runs no 32-bit program), or empty when they run as they are.
std::string TestEmulator();

// Replaces this (forked) process with `argv[0]` run with the rest of `argv`, in the emulator
// where there is one; returns only if that fails.
void ExecProgram(std::vector<char*> argv);
#endif

}  // namespace morvane::testing
