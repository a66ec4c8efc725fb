// SPDX-License-Identifier: GPL-3.0-or-later
#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "command_line.h"
#include "console_output.h"
#include "file_error.h"

namespace {

// Paths are taken verbatim, as the system passed them: bytes on POSIX, UTF-16 on Windows.
template <typename Char>
int Run(int argc, Char** argv)
{
#ifdef SIGXFSZ
    // Past a file-size limit a write then fails and says so, instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // Strings, not string streams: a stream's first use builds the C++ locale, a tenth of a
    // millisecond that every run of a script would pay.
    std::string out;
    std::string err;
    morvane::CommandResult result{morvane::ExitConversionFailed, false};
    try {
        const std::vector<std::filesystem::path> arguments(argv + 1, argv + argc);
        result = morvane::RunCommandLine(arguments, out, err);
    } catch (...) {
        err += morvane::EscapedErrorText();
        err += '\n';
    }
    const bool printed = morvane::PrintText(morvane::OutputStream::Standard, out);
    if (!(morvane::CloseStandardOutput() && printed)) {
        err += morvane::StandardOutputFailedText(result.converted);
        result.exitCode = result.converted ? morvane::ExitSavedButNotReported : morvane::ExitConversionFailed;
    }
    morvane::PrintText(morvane::OutputStream::Error, err);
    return result.exitCode;
}

}  // namespace

#ifdef _WIN32
// The wide entry point, which the C runtime calls and no header declares.
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) { return Run(argc, argv); }
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif
