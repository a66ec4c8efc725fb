#include <exception>
#include <sstream>
#include <vector>

#include "command_line.h"
#include "console_output.h"

namespace {

// Paths are taken verbatim, as the system passed them: bytes on POSIX, UTF-16 on Windows.
template <typename Char>
int Run(int argc, Char** argv)
{
    std::ostringstream out;
    std::ostringstream err;
    int exitCode = morvane::ExitConversionFailed;
    try {
        const std::vector<std::filesystem::path> arguments(argv + 1, argv + argc);
        exitCode = morvane::RunCommandLine(arguments, out, err);
    } catch (const std::exception& error) {
        err << "Непредвиденная ошибка: " << error.what() << '\n';
    }
    morvane::PrintText(morvane::OutputStream::Standard, out.str());
    morvane::PrintText(morvane::OutputStream::Error, err.str());
    return exitCode;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return Run(argc, argv); }
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif
