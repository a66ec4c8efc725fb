// SPDX-License-Identifier: GPL-3.0-or-later
// The real morvane-cli binary: exit codes and exactly what reaches each stream.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::ExpectedTransfer;
using testing::MakeImage;
using testing::ReadFile;
using testing::RunProcess;
using testing::TempFolder;
using testing::WriteFile;

#ifdef _WIN32
// Starts the command-line program as a real child process and compares its exit code, its two
// output streams and the files it leaves with what is expected. The fixture gives a test two
// images and two folders: the test writes its input to the work folder, runs the program there and
// then looks at the streams and the folder. On Windows further tests read the programs' version
// resources and run the program under cmd.exe in consoles of different code pages. Elsewhere
// further tests run it with an output device that cannot be written, a file size limit or an
// address-space limit.
constexpr const char* LineBreak = "\r\n";
// The program is looked for beside the test executable, so both have to be built into the same
// folder.
const fs::path CliProgram = testing::ExecutableFolder() / "morvane-cli.exe";
#else
constexpr const char* LineBreak = "\n";
const fs::path CliProgram = testing::ExecutableFolder() / "morvane-cli";
#endif

// `text` with its '\n' line breaks written as the platform writes them to a file.
std::string Lines(std::string text)
{
    // The streams are compared byte for byte, so on Windows "a\n" has to become "a\r\n" first;
    // elsewhere the text comes back unchanged.
    std::string lines;
    for (const char c : text)
        c == '\n' ? lines += LineBreak : lines += c;
    return lines;
}

class CliProcessTest : public ::testing::Test {
protected:
    TempFolder work;
    // Captured output is kept apart from `work`, so that work.Names() lists only the inputs and
    // what the program itself left.
    TempFolder scratch;
    // The two lengths differ, 524289 and 65536 bytes, so the program can tell by length that the
    // files were given in the wrong order.
    const FirmwareImage plusImage = MakeImage(0x80001, 41);
    const FirmwareImage image72 = MakeImage(0x10000, 42);

    testing::ProcessResult RunCli(const std::vector<fs::path>& arguments)
    {
        // `work` is the child's current folder, which is why tests can pass bare names such as
        // "plus.img" and expect the same bare names in the messages.
        return RunProcess(CliProgram, arguments, work.Path(), scratch.Path());
    }
};

TEST_F(CliProcessTest, ConvertsWithPathsBeginningWithADash)
{
    WriteFile(work / "-a.img", plusImage);
    WriteFile(work / "-b.img", image72);

    // Without the "--" the two names would be read as options and refused.
    const auto result = RunCli({"to-72", "--", "-a.img", "-b.img"});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, Lines("Результирующий файл сохранен как -a.img.bin\n"
                                "Теперь открываем его для просмотра как ЭБУ Январь-7.2\n"
                                "и видим калибровки Январь-7.2+\n"));
    EXPECT_EQ(result.err, "");
    // The result is a copy of the first image that takes its calibrations from the second, each
    // image with its own offset. For to-72 the 7.2 template is the base, although the result is
    // named after the 7.2+ file.
    EXPECT_EQ(ReadFile(work / "-a.img.bin"), ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50));
}

TEST_F(CliProcessTest, CyrillicPathsArriveIntact)
{
    // The name has a space as well as Cyrillic letters. If it were split there, the program would
    // get three paths instead of two and refuse them as wrong usage.
    const fs::path plusName = fs::path(u8"прошивка 7.2+.img");
    WriteFile(work / plusName, plusImage);
    WriteFile(work / fs::path(u8"шаблон.img"), image72);

    const auto result = RunCli({"to-72plus", plusName, fs::path(u8"шаблон.img")});

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, Lines("Калибровки перенесены из Январь-7.2 в Январь-7.2+. Результирующий файл сохранен как "
                                "прошивка 7.2+.img.bin\nТеперь загружаем его загрузчиком в ЭБУ\n"));
    EXPECT_EQ(ReadFile(work / fs::path(u8"прошивка 7.2+.img.bin")),
              ExpectedTransfer(plusImage, 0x75F50, image72, 0x5F50));
}

#ifndef _WIN32
// A name in cp1251 bytes, as old archives unpack, is not UTF-8: the window cannot show it, and
// the README sends its user here.
TEST_F(CliProcessTest, NamesThatAreNotUtf8ArriveIntact)
{
    // The byte 0xC0 never occurs in valid UTF-8, so a program that converted its arguments through
    // Unicode would fail here or change the name.
    const fs::path plusName = "stock\xc0.img";
    WriteFile(work / plusName, plusImage);
    WriteFile(work / "\xf8\xe0\xe1\xeb\xee\xed.img", image72);

    const auto result = RunCli({"to-72", plusName, "\xf8\xe0\xe1\xeb\xee\xed.img"});

    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The message has to carry the raw byte of the name as it came, not a replacement character.
    EXPECT_EQ(result.out, Lines("Результирующий файл сохранен как stock\xc0.img.bin\n"
                                "Теперь открываем его для просмотра как ЭБУ Январь-7.2\n"
                                "и видим калибровки Январь-7.2+\n"));
    EXPECT_EQ(ReadFile(work / "stock\xc0.img.bin"), ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50));
}
#endif

TEST_F(CliProcessTest, ExitCodesAndStreams)
{
    WriteFile(work / "plus.img", plusImage);
    WriteFile(work / "t72.img", image72);
    // Exit code 1 stands for a conversion that was refused, 2 for wrong usage, which also gets the
    // line pointing to the help. "wrong length" simply passes the two good files in swapped order.
    const struct {
        const char* name;
        std::vector<fs::path> arguments;
        int exitCode;
        bool outEmpty;
        std::string err;
    } cases[] = {
        {"missing input", {"to-72", "nowhere.img", "t72.img"}, 1, true, "Не могу открыть файл nowhere.img\n"},
        {"wrong length", {"to-72", "t72.img", "plus.img"}, 1, true, "Неверная длина одного из файлов\n"},
        {"empty argument", {"to-72plus", "", "t72.img"}, 1, true, "Не задан один из файлов для конвертации\n"},
        {"unknown word", {"convert", "plus.img", "t72.img"}, 2, true,
         "Неизвестная команда: convert (нужна to-72 или to-72plus)\nСправка: morvane-cli --help\n"},
        {"too few", {"to-72"}, 2, true, "Не указаны файлы Январь-7.2+ и Январь-7.2\nСправка: morvane-cli --help\n"},
        {"help", {"--help"}, 0, false, ""},
        {"version", {"--version"}, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = RunCli(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Only whether something was printed matters here; the wording of the help and the version
        // is checked in command_line_test.cpp.
        EXPECT_EQ(result.out.empty(), c.outEmpty);
        EXPECT_EQ(result.err, Lines(c.err));
    }
    // Checked once after all the cases: none of them may have left a result or a temporary file.
    EXPECT_EQ(work.Names(), (std::vector<std::string>{"plus.img", "t72.img"}));
}

#ifdef _WIN32
std::string ReadText(const fs::path& path)
{
    // Binary mode keeps "\r\n" and the code page's bytes as they were written. A file that is
    // missing reads as empty text.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A text of a program's version resource, in UTF-8; empty when it has none.
std::string VersionText(const fs::path& program, const wchar_t* name)
{
    DWORD ignored = 0;
    // The size is 0 when the program has no version resource, which leaves the vector empty and
    // ends the function below.
    std::vector<std::uint8_t> resource(::GetFileVersionInfoSizeW(program.c_str(), &ignored));
    if (resource.empty() || !::GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(resource.size()),
                                                   resource.data()))
        return {};
    // This will point into `resource`, so the text has to be copied out before the vector goes.
    wchar_t* value = nullptr;
    UINT length = 0;
    // The key picks one language and code page block, so texts stored under another block count as
    // missing.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\041904B0\\") + name;
    if (!::VerQueryValueW(resource.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0)
        return {};
    // The length counts the terminating null: for "1.2" it is 4, and 3 characters are kept.
    return testing::Utf8(fs::path(std::wstring(value, length - 1)));
}

// Explorer's Details tab: what the programs are, their version and their licence.
TEST(ProgramFiles, CarryTheirDescriptionAndVersion)
{
    for (const char* name : {"morvane-cli.exe", "morvane.exe"}) {
        SCOPED_TRACE(name);
        const fs::path program = testing::ExecutableFolder() / name;
        if (!fs::exists(program))
            continue;  // the window is not built here
        EXPECT_EQ(VersionText(program, L"ProductName"), "Morvane");
        EXPECT_EQ(VersionText(program, L"ProductVersion"), MORVANE_VERSION);
        EXPECT_EQ(VersionText(program, L"FileVersion"), MORVANE_VERSION);
        EXPECT_EQ(VersionText(program, L"OriginalFilename"), name);
        // Searching backwards from position 0 can match only at the start, so 0 means that the
        // text begins with these words; otherwise the result is npos.
        EXPECT_EQ(VersionText(program, L"FileDescription").rfind("Morvane: перенос калибровок", 0), 0u);
        EXPECT_NE(VersionText(program, L"LegalCopyright").find("Morvane"), std::string::npos);
        EXPECT_NE(VersionText(program, L"Comments").find("GPL-3.0-or-later"), std::string::npos);
    }
}

// Runs `command` with cmd.exe in a new console of its own, hidden, in `folder`.
void RunInNewConsole(const std::wstring& command, const fs::path& folder)
{
    // cmd.exe strips the outermost pair of quotes and keeps the inner ones, so `command` may
    // itself begin with a quoted path. /d skips any AutoRun commands set on the machine, which
    // could print or change the code page.
    std::wstring commandLine = L"cmd.exe /d /c \"" + command + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // The new console keeps chcp from changing the one the tests run in. CreateProcessW may write
    // to the command line, hence the mutable buffer. A failed ASSERT leaves only this helper, and
    // the caller goes on.
    ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                                 folder.c_str(), &startup, &process));
    // An EXPECT, so that the handles are closed even when the minute runs out.
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

// What type, more and findstr read from a file or a pipe is the console's code page.
TEST_F(CliProcessTest, RedirectedOutputIsInTheConsolesCodePage)
{
    WriteFile(work / "t72.img", image72);
    // Expected bytes for 866 and 1251 are spelled as escapes because a plain literal could not
    // hold them beside the UTF-8 text of the last row.
    const struct {
        int codePage;
        std::string help;     // the help's first line
        std::string refusal;  // a refusal on standard error
    } cases[] = {
        {866, "\x88\xe1\xaf\xae\xab\xec\xa7\xae\xa2\xa0\xad\xa8\xa5:\r\n",
         "\x8d\xa5 \xa7\xa0\xa4\xa0\xad \xae\xa4\xa8\xad \xa8\xa7 \xe4\xa0\xa9\xab\xae\xa2 \xa4\xab\xef "
         "\xaa\xae\xad\xa2\xa5\xe0\xe2\xa0\xe6\xa8\xa8\r\n"},
        {1251, "\xc8\xf1\xef\xee\xeb\xfc\xe7\xee\xe2\xe0\xed\xe8\xe5:\r\n",
         "\xcd\xe5 \xe7\xe0\xe4\xe0\xed \xee\xe4\xe8\xed \xe8\xe7 \xf4\xe0\xe9\xeb\xee\xe2 \xe4\xeb\xff "
         "\xea\xee\xed\xe2\xe5\xf0\xf2\xe0\xf6\xe8\xe8\r\n"},
        {65001, "Использование:\r\n", "Не задан один из файлов для конвертации\r\n"},
    };
    const std::wstring program = L"\"" + CliProgram.native() + L"\"";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        // One console serves all three commands, so both runs see the code page that chcp set. "&"
        // goes on whatever the exit code was. The first run succeeds and fills out.txt; the second
        // is refused for its empty argument and fills err.txt.
        RunInNewConsole(L"chcp " + std::to_wstring(c.codePage) + L" >nul & " + program + L" --help > out.txt & " +
                            program + L" to-72 \"\" t72.img 2> err.txt",
                        work.Path());

        const std::string out = ReadText(work / "out.txt");
        // Adding 1 keeps the line break. With no break at all, npos + 1 wraps to 0 and the empty
        // text fails the comparison.
        EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.help);
        EXPECT_EQ(ReadText(work / "err.txt"), c.refusal);
        // Removed so that the next code page cannot pass on the output of this one.
        fs::remove(work / "out.txt");
        fs::remove(work / "err.txt");
    }
}
#endif

#ifndef _WIN32
TEST_F(CliProcessTest, StandardOutputThatCannotBeWrittenIsAFailure)
{
    WriteFile(work / "plus.img", plusImage);
    WriteFile(work / "t72.img", image72);
    // The exit code tells a script whether the work was done: 3 means that the result exists and
    // only the message was lost, while the help that cannot be printed has achieved nothing and
    // gives 1.
    const struct {
        const char* name;
        std::vector<fs::path> arguments;
        int exitCode;
        std::string err;
    } cases[] = {
        {"a conversion, still done", {"to-72", "plus.img", "t72.img"}, 3,
         "Ошибка записи в стандартный вывод: сообщение не выведено, но конвертация выполнена и результат сохранен\n"},
        {"the help", {"--help"}, 1, "Ошибка записи в стандартный вывод\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes to /dev/full fail as on a full disk. The first two values are the file size and
        // address-space limits that the tests below use.
        const auto result = RunProcess(CliProgram, c.arguments, work.Path(), scratch.Path(),
                                       testing::ProcessSetUp{0, 0, "/dev/full"});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_EQ(ReadFile(work / "plus.img.bin"), ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50));
}

TEST_F(CliProcessTest, FileSizeLimitGivesTheWriteFailureNotADeath)
{
    // The result of to-72plus is as long as this image, 1048576 bytes, so it cannot fit under the
    // limit of 200000 set below.
    WriteFile(work / "plus.img", MakeImage(0x100000, 43));
    WriteFile(work / "t72.img", image72);

    // Going over the limit raises SIGXFSZ, which by default ends the process; the program has to
    // survive that and see the write fail. The limit is put on the child, so the inputs above are
    // written freely.
    const auto result = RunProcess(CliProgram, {"to-72plus", "plus.img", "t72.img"}, work.Path(), scratch.Path(),
                                   testing::ProcessSetUp{200000, 0, {}});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Ошибка записи потока\n");
    // Neither a partial result nor a temporary file may stay behind.
    EXPECT_EQ(work.Names(), (std::vector<std::string>{"plus.img", "t72.img"}));
}

TEST_F(CliProcessTest, TooLittleMemoryGivesTheMemoryTextNotADeath)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any such limit allows";
#endif
    if (::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "/dev/shm is missing here, or cannot be written";
    if (!testing::TestEmulator().empty())
        GTEST_SKIP() << "the emulator " << testing::TestEmulator() << " does not pass an address-space limit on";
    // A template on another file system goes through the program's own copy buffer.
    const fs::path other = fs::path("/dev/shm") / ("morvane-test-" + std::to_string(::getpid()));
    // The process id in the name keeps test runs that go on side by side out of each other's
    // folder.
    fs::create_directory(other);
    WriteFile(work / "plus.img", plusImage);
    WriteFile(other / "t72.img", image72);
    // At 3000 bytes it cannot be mistaken for a result, which has the template's 65536.
    const FirmwareImage previousOutput = MakeImage(3000, 44);

    // From the least address space in which the program starts at all, upwards: every run
    // either converts or says that memory ran out, and leaves the old output as it was.
    constexpr std::uint64_t step = 64 << 10;
    std::uint64_t limit = step;
    // Each try adds 64 KiB, and the search gives up at 256 MiB, after at most 4096 steps.
    while (limit < (256u << 20) && RunProcess(CliProgram, {"--version"}, work.Path(), scratch.Path(),
                                              testing::ProcessSetUp{0, limit, {}}).exitCode != 0)
        limit += step;
    int outOfMemory = 0;
    for (int converted = 0; converted == 0 && limit < (512u << 20); limit += step) {
        // Written again before each run, so that every failure is checked against an old output
        // that is known to be there.
        WriteFile(work / "plus.img.bin", previousOutput);
        const auto result = RunProcess(CliProgram, {"to-72", "plus.img", other / "t72.img"}, work.Path(),
                                       scratch.Path(), testing::ProcessSetUp{0, limit, {}});
        SCOPED_TRACE("address space " + std::to_string(limit));
        if (result.exitCode == 0) {
            converted = 1;
            EXPECT_EQ(ReadFile(work / "plus.img.bin"), ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50));
            continue;
        }
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(result.err, "Не хватает памяти\n");
        EXPECT_EQ(ReadFile(work / "plus.img.bin"), previousOutput);
        EXPECT_EQ(work.Names(), (std::vector<std::string>{"plus.img", "plus.img.bin"}));
        // A fault would probably repeat at each higher limit, so the first one ends the sweep.
        // Breaking out, unlike a fatal assertion, still reaches the removal of the second folder.
        if (HasFailure())
            break;
        ++outOfMemory;
    }
    fs::remove_all(other);
    // Without at least one such run the sweep would have shown nothing about running out of
    // memory.
    EXPECT_GT(outOfMemory, 0);
}

TEST_F(CliProcessTest, MemoryRunningOutBeforeTheCommandIsReadGivesTheMemoryText)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any such limit allows";
#endif
    if (!testing::TestEmulator().empty())
        GTEST_SKIP() << "the emulator " << testing::TestEmulator() << " does not pass an address-space limit on";
    // Two megabytes of words, which the program copies before it reads the command: under a
    // limit just above what it starts with, that copy fails outside every conversion.
    std::vector<fs::path> arguments{"--version"};
    // Each word is 122880 bytes, below the 131072 that Linux allows for a single argument; 16 of
    // them make 1966080.
    for (int i = 0; i < 16; ++i)
        arguments.emplace_back(std::string(120 << 10, static_cast<char>('a' + i)));

    constexpr std::uint64_t step = 64 << 10;
    int outOfMemory = 0;
    int started = 0;
    // The first success ends the sweep: more room would only repeat it.
    for (std::uint64_t limit = step; started == 0 && limit < (256u << 20); limit += step) {
        const auto result = RunProcess(CliProgram, arguments, work.Path(), scratch.Path(),
                                       testing::ProcessSetUp{0, limit, {}});
        SCOPED_TRACE("address space " + std::to_string(limit));
        if (result.exitCode == 0) {
            started = 1;
            EXPECT_EQ(result.out, "morvane-cli " MORVANE_VERSION "\n");
        } else if (result.err == "Не хватает памяти\n") {
            // A run that gives up this early must not have printed part of the version.
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.out, "");
            ++outOfMemory;
        }
        // Anything else is a limit under which the program could not be loaded at all.
    }
    EXPECT_EQ(started, 1);
    EXPECT_GT(outOfMemory, 0);
}
#endif

}  // namespace
}  // namespace morvane
