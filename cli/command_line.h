// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitConversionFailed = 1;
inline constexpr int ExitUsage = 2;
// The result was saved, but saying so on standard output failed: not 1, which promises scripts
// that the old output is as it was.
inline constexpr int ExitSavedButNotReported = 3;

struct CommandResult {
    int exitCode;
    bool converted;  // a result file was written
};

// The whole of morvane-cli: `arguments` without the program's name; texts, as UTF-8 with '\n'
// line breaks, added to `out` and `err`. The exit code: 0 done, 1 the conversion refused or
// failed (its text alone on `err`), 2 wrong usage (what was wrong, then where help is; no file
// touched); 3 is the caller's, for a saved result it could not report.
CommandResult RunCommandLine(const std::vector<std::filesystem::path>& arguments, std::string& out,
                             std::string& err);

// What morvane-cli says when its standard output cannot be written or closed.
std::string_view StandardOutputFailedText(bool converted);

}  // namespace morvane
