#pragma once

#include <filesystem>
#include <iosfwd>
#include <vector>

namespace morvane {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitConversionFailed = 1;
inline constexpr int ExitUsage = 2;

// The whole of morvane-cli: `arguments` without the program's name, texts as UTF-8 with
// '\n' line breaks. Returns the exit code: 0 done, 1 the conversion refused or failed
// (its text alone on `err`), 2 wrong usage (no file touched).
int RunCommandLine(const std::vector<std::filesystem::path>& arguments, std::ostream& out,
                   std::ostream& err);

}  // namespace morvane
