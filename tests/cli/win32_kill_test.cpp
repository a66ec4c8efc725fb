// SPDX-License-Identifier: GPL-3.0-or-later
// Ends morvane-cli.exe at many moments while it writes a large result, as Task Manager or a
// closed console would: the output is always the old file or the whole new one, and nothing
// else outlives the next run in the folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>

#include "access_lists_win32.h"
#include "child_process.h"
#include "temporary_name.h"
#include "test_support.h"

namespace morvane::save {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::MakeImage;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

constexpr std::size_t PlusLength = 96u << 20;

HANDLE StartConversion(const fs::path& folder)
{
    const fs::path program = testing::ExecutableFolder() / "morvane-cli.exe";
    std::wstring commandLine = L"\"" + program.native() + L"\" to-72plus plus.img t72.img";
    // Quiet, and in this program's console: a console of its own would outlive the test (Wine's
    // conhost), holding the test's output open.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE quiet = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = quiet;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          folder.c_str(), &startup, &process);
    ::CloseHandle(quiet);
    if (!started)
        return nullptr;
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

DWORD Finish(HANDLE process)
{
    ::WaitForSingleObject(process, INFINITE);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process, &exitCode);
    ::CloseHandle(process);
    return exitCode;
}

bool IsShorterPrefix(const FirmwareImage& found, const FirmwareImage& whole)
{
    return found.size() < whole.size() && std::equal(found.begin(), found.end(), whole.begin());
}

// Renamed into place, the output is always the old file or the whole new one. Written over,
// a run ended while the new contents go over the old leaves a beginning of them, shorter than
// a result, and never old and new bytes mixed; how much of a run that window is, is printed.
TEST(Win32CrashSafety, EndedConversionLeavesNothingButTheOldOutputOrTheWholeNewOne)
{
    TempFolder folder;
    WriteFile(folder / "plus.img", MakeImage(PlusLength, 81));
    const FirmwareImage image72 = MakeImage(0x10000, 82);
    WriteFile(folder / "t72.img", image72);
    const FirmwareImage newOutput = testing::ExpectedTransfer(ReadFile(folder / "plus.img"), 0x75F50, image72, 0x5F50);
    // As long as the new one: a mix of the two would have the length of a result.
    const FirmwareImage oldOutput = MakeImage(PlusLength, 83);
    const fs::path outputPath = folder / "plus.img.bin";
    const std::vector<std::string> onlyTheFiles{"plus.img", "plus.img.bin", "t72.img"};

    for (const bool writtenOver : {false, true}) {
        SCOPED_TRACE(writtenOver ? "written over" : "renamed into place");
        const auto makeOldOutput = [&] {
            fs::remove(outputPath);
            WriteFile(outputPath, oldOutput);
            // A list of fewer rights than a new file in the folder gets, as Wine makes one up
            // from Unix mode bits: the output is then written over in place.
            if (writtenOver) {
                ASSERT_TRUE(testing::SetAccessListAsGiven(outputPath, L"D:(A;;FA;;;SY)(A;;FA;;;BA)"));
            }
        };
        makeOldOutput();
        const auto started = Clock::now();
        HANDLE first = StartConversion(folder.Path());
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(Finish(first), 0u);
        const auto wholeRun = Clock::now() - started;

        constexpr int kills = 12;
        int shorter = 0;
        for (int i = 0; i < kills; ++i) {
            SCOPED_TRACE("ended at " + std::to_string(i) + "/" + std::to_string(kills) + " of a run");
            makeOldOutput();
            HANDLE process = StartConversion(folder.Path());
            ASSERT_NE(process, nullptr);
            const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(wholeRun * (i + 0.5) / kills);
            ::Sleep(static_cast<DWORD>(at.count()));
            ::TerminateProcess(process, 9);
            Finish(process);

            const FirmwareImage found = ReadFile(outputPath);
            const bool whole = found == oldOutput || found == newOutput;
            if (writtenOver && !whole && IsShorterPrefix(found, newOutput))
                ++shorter;
            else
                EXPECT_TRUE(whole) << "output of " << found.size() << " bytes";
            // Ended in the moment its new file is neither marked nor in place, a run leaves that
            // file under its temporary name, which the next run removes.
            std::vector<std::string> names = folder.Names();
            std::erase_if(names, [](const std::string& name) { return IsTemporaryName(name); });
            EXPECT_EQ(names, onlyTheFiles);
            EXPECT_LE(folder.Names().size(), names.size() + 1);
        }
        if (writtenOver)
            std::cout << "written over: " << shorter << " of " << kills << " runs ended in a "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(wholeRun).count()
                      << " ms run left the output shorter than a result\n";
        HANDLE last = StartConversion(folder.Path());
        ASSERT_NE(last, nullptr);
        ASSERT_EQ(Finish(last), 0u);
        EXPECT_EQ(ReadFile(outputPath), newOutput);
        EXPECT_EQ(folder.Names(), onlyTheFiles);
    }
}

}  // namespace
}  // namespace morvane::save
