// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line.h"

#include <optional>
#include <string>
#include <string_view>

#include "messages.h"
#include "run_conversion.h"

namespace morvane {
namespace {

// Turns the words of a command line into at most one conversion, and hands back an exit code and
// the texts to show. RunCommandLine sorts the arguments into options and plain words, answers help
// and version requests, then checks the command and the number of paths before it calls
// RunConversion, so that wrong usage ends before any conversion starts. Nothing is printed here:
// texts are appended to the caller's strings, and the result is marked converted only when the
// outcome was not an error.
constexpr std::string_view Usage =
    "Использование:\n"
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
    "Путь, начинающийся с '-', указывается после \"--\".\n";

constexpr std::string_view HelpHint = "Справка: morvane-cli --help\n";

// What was wrong with the command line, then where the help is.
CommandResult WrongUsage(std::string& err, std::string_view pattern, const std::filesystem::path& word = {})
{
    err += messages::WithPath(pattern, word);
    err += '\n';
    err += HelpHint;
    return {ExitUsage, false};
}

// Whether a character of a command-line word is the keyword's ASCII character: on Windows in
// any case, as its own commands are taken (TO-72, Dir, /?); elsewhere exactly.
bool SameKeywordCharacter(unsigned given, unsigned char wanted)
{
#ifdef _WIN32
    // Folds A to Z alone: 'T' (84) becomes 84 - 65 + 97 = 116, 't'. Letters outside ASCII must
    // still match exactly.
    const auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return lower(given) == lower(wanted);
#else
    return given == wanted;
#endif
}

// Compares a command-line word with an ASCII keyword, whatever the platform's path characters.
bool IsWord(const std::filesystem::path& argument, std::string_view word)
{
    const auto& native = argument.native();
    if (native.size() != word.size())
        return false;
    // Where char is signed, a byte above 127 widens to a huge unsigned value, so it can never
    // equal a keyword's ASCII character.
    for (std::size_t i = 0; i < word.size(); ++i)
        if (!SameKeywordCharacter(static_cast<unsigned>(native[i]), static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// Windows users ask a console program for help with "/?" by habit; elsewhere it is a path.
bool IsHelpWord(const std::filesystem::path& argument)
{
#ifdef _WIN32
    if (IsWord(argument, "/?"))
        return true;
#endif
    return IsWord(argument, "--help") || IsWord(argument, "-h");
}

bool LooksLikeOption(const std::filesystem::path& argument)
{
    const auto& native = argument.native();
    // A lone "-" has length 1 and stays a plain word, while "--" counts as an option so that
    // RunCommandLine can act on it.
    return (native.size() > 1 && native[0] == '-') || IsHelpWord(argument);
}

std::optional<TransferDirection> DirectionNamed(const std::filesystem::path& command)
{
    if (IsWord(command, "to-72"))
        return TransferDirection::From72PlusTo72;
    if (IsWord(command, "to-72plus"))
        return TransferDirection::From72To72Plus;
    return std::nullopt;
}

// Outcome texts break lines with CR LF; the printed text's own '\n' is the platform's line break.
void PrintOutcomeText(std::string& printed, std::string_view text)
{
    std::size_t start = 0;
    // "a\r\nb" breaks at 1, giving "a\n"; the search resumes at 3, past both characters, and the
    // tail gives "b\n". A CR or LF standing alone is copied as it is.
    for (std::size_t breakAt; (breakAt = text.find("\r\n", start)) != std::string_view::npos;
         start = breakAt + 2) {
        printed += text.substr(start, breakAt - start);
        printed += '\n';
    }
    printed += text.substr(start);
    printed += '\n';
}

}  // namespace

CommandResult RunCommandLine(const std::vector<std::filesystem::path>& arguments, std::string& out,
                             std::string& err)
{
    std::vector<std::filesystem::path> words;
    bool optionsEnded = false;
    bool helpAsked = false;
    bool versionAsked = false;
    for (const auto& argument : arguments) {
        // The flag is tested first, so everything after the first "--" is a plain word, even
        // "--help" or a second "--".
        if (optionsEnded || !LooksLikeOption(argument)) {
            words.push_back(argument);
        } else if (IsWord(argument, "--")) {
            optionsEnded = true;
        } else if (IsHelpWord(argument)) {
            // Only noted here, so that the remaining words are still checked: "--help --bad" is
            // wrong usage, not help.
            helpAsked = true;
        } else if (IsWord(argument, "--version")) {
            versionAsked = true;
        } else {
            return WrongUsage(err, "Неизвестный параметр: %s", argument);
        }
    }
    // Comes before the checks on words, so help needs no command; it also wins when the version is
    // asked for too.
    if (helpAsked) {
        out += Usage;
        return {ExitSuccess, false};
    }
    if (versionAsked) {
        out += "morvane-cli " MORVANE_VERSION "\n";
        return {ExitSuccess, false};
    }

    if (words.empty())
        return WrongUsage(err, "Не указана команда: to-72 или to-72plus");
    const auto direction = DirectionNamed(words[0]);
    if (!direction)
        return WrongUsage(err, "Неизвестная команда: %s (нужна to-72 или to-72plus)", words[0]);
    // The command itself is words[0]: one word means both paths are missing, two mean only the
    // second is.
    if (words.size() < 3)
        return WrongUsage(err, words.size() == 1 ? "Не указаны файлы Январь-7.2+ и Январь-7.2"
                                                 : "Не указан файл Январь-7.2");
    if (words.size() > 3)
        return WrongUsage(err, "Лишний аргумент: %s", words[3]);

    // The Январь-7.2+ file goes first in both directions; only the direction tells which image
    // gives the calibrations.
    const ConversionOutcome outcome = RunConversion(words[1], words[2], *direction);
    if (outcome.kind == OutcomeKind::Error) {
        PrintOutcomeText(err, outcome.text);
        return {ExitConversionFailed, false};
    }
    PrintOutcomeText(out, outcome.text);
    return {ExitSuccess, true};
}

std::string_view StandardOutputFailedText(bool converted)
{
    return converted ? "Ошибка записи в стандартный вывод: сообщение не выведено, но конвертация выполнена и "
                       "результат сохранен\n"
                     : "Ошибка записи в стандартный вывод\n";
}

}  // namespace morvane
