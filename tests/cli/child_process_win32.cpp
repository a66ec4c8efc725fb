// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "child_process.h"

namespace morvane::testing {
namespace {

// Runs a program as a child process and hands back its exit code and the exact bytes of both
// output streams. RunProcess joins the program and its arguments into one quoted command line,
// points the child's standard handles at files in the scratch folder, waits for the child to end,
// then reads those files and removes them. The file names are fixed, so two runs at the same time
// need different scratch folders.
std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One argument as the child's CommandLineToArgvW will read it back.
std::wstring Quoted(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows, so a run of them is held back until the
        // next character is known. For a\"b the run of one becomes 1 * 2 + 1 = 3, which reads back
        // as one backslash and a quote.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

HANDLE OpenForChild(const std::filesystem::path& path, bool write)
{
    // TRUE makes the handle inheritable, without which the child could not use it.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::filesystem::path ExecutableFolder()
{
    std::wstring name(MAX_PATH, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    name.resize(length);
    return std::filesystem::path(name).parent_path();
}

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::filesystem::path>& arguments,
                         const std::filesystem::path& workingFolder, const std::filesystem::path& scratch)
{
    const auto outPath = scratch / "stdout.txt";
    const auto errPath = scratch / "stderr.txt";
    std::wstring commandLine = Quoted(program.native());
    for (const auto& argument : arguments)
        commandLine += L" " + Quoted(argument.native());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = OpenForChild(L"NUL", false);
    startup.hStdOutput = OpenForChild(outPath, true);
    startup.hStdError = OpenForChild(errPath, true);
    PROCESS_INFORMATION process{};
    // Without a console, as from a scheduler or a service: the output is UTF-8 whatever the
    // console the tests were started from uses.
    const BOOL started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                                          nullptr, workingFolder.c_str(), &startup, &process);
    ::CloseHandle(startup.hStdInput);
    ::CloseHandle(startup.hStdOutput);
    ::CloseHandle(startup.hStdError);
    if (!started)
        throw std::runtime_error("CreateProcessW failed");

    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ProcessResult result{static_cast<int>(exitCode), Slurp(outPath), Slurp(errPath)};
    // Slurp has closed its streams by now; Windows would refuse to remove a file still open that
    // way.
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

}  // namespace morvane::testing
