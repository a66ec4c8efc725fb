// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::ExpectedTransfer;
using testing::MakeImage;
using testing::ReadFile;
using testing::TempFolder;
using testing::Utf8;
using testing::WriteFile;

// Calls RunCommandLine inside the test process, with strings in place of the standard streams, and
// checks exit codes, exact texts and result files. RunCli wraps the call and hands its outcome to
// the tests as a Printed. The fixture puts a fresh pair of valid images on disk before each test,
// so the conversions are real ones. Tests of refusals also check that no result file has appeared.
struct Printed {
    int exitCode;
    std::string out;
    std::string err;
};

// Also compares the `converted` flag with the printed outcome on every call, so that tests which
// look only at texts cover it too. A help run, for example, exits with 0 but prints no "сохранен
// как", so its flag has to be false.
Printed RunCli(const std::vector<fs::path>& arguments)
{
    std::string out;
    std::string err;
    const CommandResult result = RunCommandLine(arguments, out, err);
    // A result file is written exactly when the conversion succeeded.
    EXPECT_EQ(result.converted, result.exitCode == 0 && err.empty() && out.find("сохранен как") != std::string::npos);
    return {result.exitCode, out, err};
}

// The paths used by the tests, such as plusPath, path72 and outputPath, come from the
// ConversionFolder base.
class CommandLineTest : public ::testing::Test, protected testing::ConversionFolder {
protected:
    const FirmwareImage plusImage = MakeImage(0x80001, 31);
    const FirmwareImage image72 = MakeImage(0x10000, 32);

    // GoogleTest builds a new fixture for each test, so what one test converts or overwrites is
    // not seen by the next.
    void SetUp() override
    {
        WriteFile(plusPath, plusImage);
        WriteFile(path72, image72);
    }
};

TEST_F(CommandLineTest, WrongUsageTouchesNoFile)
{
    // Most cases name files that exist and would convert, so a result file would show that the
    // command ran in spite of the mistake. The last option case shows that options are recognised
    // after the paths too.
    const struct {
        const char* name;
        std::vector<fs::path> arguments;
        std::string wrong;  // the first line of what is printed
    } cases[] = {
        {"nothing", {}, "Не указана команда: to-72 или to-72plus"},
        {"unknown command", {"convert", plusPath, path72}, "Неизвестная команда: convert (нужна to-72 или to-72plus)"},
        {"one file", {"to-72", plusPath}, "Не указан файл Январь-7.2"},
        {"three files", {"to-72plus", plusPath, path72, folder / "extra.img"}, "Лишний аргумент: " + Utf8(folder / "extra.img")},
        {"unknown option", {"--force", "to-72", plusPath, path72}, "Неизвестный параметр: --force"},
        {"unknown option after the files", {"to-72", plusPath, path72, "-x"}, "Неизвестный параметр: -x"},
        {"command alone", {"to-72plus"}, "Не указаны файлы Январь-7.2+ и Январь-7.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Printed printed = RunCli(c.arguments);
        EXPECT_EQ(printed.exitCode, 2);
        EXPECT_EQ(printed.out, "");
        // Comparing the whole text makes sure that only the first mistake is reported, followed by
        // the same pointer to the help.
        EXPECT_EQ(printed.err, c.wrong + "\nСправка: morvane-cli --help\n");
        EXPECT_FALSE(fs::exists(outputPath));
    }
}

TEST_F(CommandLineTest, HelpAndVersionGoToStandardOutput)
{
#ifdef _WIN32
    // "/?" is a help word on Windows alone; elsewhere it could be the path of a file.
    const std::vector<const char*> helpWords = {"--help", "-h", "/?"};
#else
    const std::vector<const char*> helpWords = {"--help", "-h"};
#endif
    for (const char* asked : helpWords) {
        SCOPED_TRACE(asked);
        const Printed help = RunCli({asked});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out, "Использование:\n"
                            "  morvane-cli to-72 ФАЙЛ_7.2+ ФАЙЛ_7.2\n"
                            "      перенести калибровки из прошивки Январь-7.2+ в копию шаблона Январь-7.2\n"
                            "  morvane-cli to-72plus ФАЙЛ_7.2+ ФАЙЛ_7.2\n"
                            "      перенести калибровки из прошивки Январь-7.2 в копию прошивки Январь-7.2+\n"
                            "  morvane-cli --help      показать эту справку\n"
                            "  morvane-cli --version   показать версию\n"
                            "\n"
                            "Первым всегда указывается файл Январь-7.2+, вторым - файл Январь-7.2.\n"
                            "Результат записывается рядом с файлом Январь-7.2+,\n"
                            "под его именем с добавленным \".bin\".\n"
                            "Путь, начинающийся с '-', указывается после \"--\".\n");
        EXPECT_EQ(help.err, "");
        // An 80-column console wraps a line of 80 characters.
        std::size_t start = 0;
        // Takes one line at a time without its break. The comparison above has already shown that
        // the text ends with a break, so no last line is missed.
        for (std::size_t end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = help.out.substr(start, end - start);
            // Counts characters, not bytes, by skipping the UTF-8 continuation bytes, whose top
            // two bits are 10. "ФАЙЛ" is 8 bytes, of which 4 are counted.
            const auto characters = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
            EXPECT_LE(characters, 79) << line;
        }
    }

    const Printed version = RunCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "morvane-cli " MORVANE_VERSION "\n");
    EXPECT_EQ(version.err, "");

    // Help wins over the version, and either over a command, wherever they stand.
    const struct {
        const char* name;
        std::vector<fs::path> arguments;
        bool help;  // else the version
    } cases[] = {
        {"--help --version", {"--help", "--version"}, true},
        {"--version --help", {"--version", "--help"}, true},
        {"a command, then --help", {"to-72", plusPath, path72, "--help"}, true},
        {"--version, then a command", {"--version", "to-72", plusPath, path72}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Printed printed = RunCli(c.arguments);
        EXPECT_EQ(printed.exitCode, 0);
        // Only the beginning is compared: rfind with position 0 gives 0 when the text starts with
        // these words and npos otherwise.
        EXPECT_EQ(printed.out.rfind(c.help ? "Использование:\n" : "morvane-cli " MORVANE_VERSION "\n", 0), 0u);
    }
    // Two of the cases held a complete command with good files, and it must not have been carried
    // out.
    EXPECT_FALSE(fs::exists(outputPath));
}

TEST_F(CommandLineTest, ConvertsEachWayWithTheFilesInTheSameRoles)
{
    const Printed to72 = RunCli({"to-72", plusPath, path72});
    EXPECT_EQ(to72.exitCode, 0);
    EXPECT_EQ(to72.out, "Результирующий файл сохранен как " + Utf8(outputPath) +
                            "\nТеперь открываем его для просмотра как ЭБУ Январь-7.2\n"
                            "и видим калибровки Январь-7.2+\n");
    EXPECT_EQ(to72.err, "");
    EXPECT_EQ(ReadFile(outputPath), ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50));

    // The result is named after the 7.2+ file in both directions, so this run also replaces the
    // output of the one before.
    const Printed toPlus = RunCli({"to-72plus", plusPath, path72});
    EXPECT_EQ(toPlus.exitCode, 0);
    EXPECT_EQ(toPlus.out, "Калибровки перенесены из Январь-7.2 в Январь-7.2+. Результирующий файл сохранен как " +
                              Utf8(outputPath) + "\nТеперь загружаем его загрузчиком в ЭБУ\n");
    // The roles of the images are reversed against the first check: the 7.2+ image is now the
    // base, and the 7.2 image gives the calibrations.
    EXPECT_EQ(ReadFile(outputPath), ExpectedTransfer(plusImage, 0x75F50, image72, 0x5F50));
}

// Windows takes its commands in any case, and so does morvane-cli there; elsewhere a command
// is a word of its own case, as every Unix command's is.
TEST_F(CommandLineTest, CommandsAndOptionsInAnotherCaseOnlyOnWindows)
{
    // One table serves both platforms: a row holds what is printed where the word is accepted and
    // what is printed where it is refused.
    const struct {
        const char* name;
        std::vector<fs::path> arguments;
        std::string outStart;     // what a run that takes the words prints first
        std::string refusedWord;  // what a run that does not refuses
    } cases[] = {
        {"TO-72", {"TO-72", plusPath, path72}, "Результирующий файл сохранен как ", "Неизвестная команда: TO-72"},
        {"To-72Plus", {"To-72Plus", plusPath, path72}, "Калибровки перенесены", "Неизвестная команда: To-72Plus"},
        {"--HELP", {"--HELP"}, "Использование:", "Неизвестный параметр: --HELP"},
        {"--Version", {"--Version"}, "morvane-cli ", "Неизвестный параметр: --Version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Where the words are accepted, the first two cases leave a result. Removing it, which is
        // no error when there is none, starts each case without one.
        fs::remove(outputPath);
        const Printed printed = RunCli(c.arguments);
#ifdef _WIN32
        EXPECT_EQ(printed.exitCode, 0);
        EXPECT_EQ(printed.out.substr(0, c.outStart.size()), c.outStart);
        EXPECT_EQ(printed.err, "");
#else
        EXPECT_EQ(printed.exitCode, 2);
        EXPECT_EQ(printed.out, "");
        // Only the start is compared, since a refused command is followed by the list of valid
        // ones.
        EXPECT_EQ(printed.err.substr(0, c.refusedWord.size()), c.refusedWord);
        EXPECT_FALSE(fs::exists(outputPath));
#endif
    }
}

TEST_F(CommandLineTest, RefusalIsItsTextAloneOnStandardError)
{
    const fs::path missing = folder / "missing.img";
    // These command lines are well formed, so the refusal comes from the conversion: exit code 1
    // instead of 2, and no pointer to the help. An empty argument counts as a file not given, not
    // as wrong usage.
    const struct {
        const char* name;
        std::vector<fs::path> arguments;
        std::string err;
    } cases[] = {
        {"empty 7.2+ argument", {"to-72", "", path72}, "Не задан один из файлов для конвертации\n"},
        {"empty 7.2 argument", {"to-72plus", plusPath, ""}, "Не задан один из файлов для конвертации\n"},
        {"missing file", {"to-72", missing, path72}, "Не могу открыть файл " + Utf8(missing) + "\n"},
        {"files swapped", {"to-72", path72, plusPath}, "Неверная длина одного из файлов\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Printed printed = RunCli(c.arguments);
        EXPECT_EQ(printed.exitCode, 1);
        EXPECT_EQ(printed.out, "");
        EXPECT_EQ(printed.err, c.err);
    }
    EXPECT_FALSE(fs::exists(outputPath));
}

TEST_F(CommandLineTest, DoubleDashLetsPathsBeginWithADash)
{
    // The current folder belongs to the whole process, so it is restored before the first check.
    // Windows would also refuse to remove the temporary folder while it is current.
    const fs::path previous = fs::current_path();
    fs::current_path(folder.Path());
    WriteFile("-a.img", plusImage);
    WriteFile("-b.img", image72);
    WriteFile("-", plusImage);
    const Printed printed = RunCli({"to-72", "--", "-a.img", "-b.img"});
    // After "--" even a known option is a path. No file has this name, so the proof is the failure
    // to open it, where the help would have exited with 0.
    const Printed helpAsPath = RunCli({"to-72", "--", "--help", "-b.img"});
    // A lone dash is a file name, as "standard input" means nothing here.
    const Printed dash = RunCli({"to-72", "-", path72});
    fs::current_path(previous);

    EXPECT_EQ(printed.exitCode, 0) << printed.err;
    // The current folder has been restored by now, so the results are looked up through `folder`.
    EXPECT_EQ(ReadFile(folder / "-a.img.bin"), ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50));
    EXPECT_EQ(helpAsPath.exitCode, 1);
    EXPECT_EQ(helpAsPath.err, "Не могу открыть файл --help\n");
    EXPECT_EQ(dash.exitCode, 0) << dash.err;
    EXPECT_EQ(dash.out.rfind("Результирующий файл сохранен как -.bin\n", 0), 0u) << dash.out;
    EXPECT_EQ(ReadFile(folder / "-.bin"), ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50));
}

}  // namespace
}  // namespace morvane
