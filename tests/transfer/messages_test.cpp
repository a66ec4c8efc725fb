// SPDX-License-Identifier: GPL-3.0-or-later
#include "messages.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane::messages {
namespace {

TEST(WithPath, PutsThePathWhereThePatternSays)
{
    EXPECT_EQ(WithPath("Не могу открыть файл %s", "a b/c.img"), "Не могу открыть файл a b/c.img");
    EXPECT_EQ(WithPath("Неверная длина одного из файлов", "c.img"), "Неверная длина одного из файлов");
}

#ifdef _WIN32
// A Windows name is UTF-16 and need not be well formed: the text is its UTF-8, each character at
// the edges of the one- to four-byte forms, and each unpaired surrogate U+FFFD.
TEST(PathText, IsTheUtf8OfAWindowsNameWhateverItsUnits)
{
    const struct {
        const char* name;
        std::wstring units;
        std::string text;
    } cases[] = {
        {"the last of one byte", L"\x7F", "\x7F"},
        {"the first of two", L"\x80", "\xC2\x80"},
        {"the last of two", L"\x7FF", "\xDF\xBF"},
        {"the first of three", L"\x800", "\xE0\xA0\x80"},
        {"Cyrillic", L"\x0444", "\xD1\x84"},
        {"the last of three", L"\xFFFF", "\xEF\xBF\xBF"},
        {"the first of four, a pair", L"\xD800\xDC00", "\xF0\x90\x80\x80"},
        {"the last of four", L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
        {"a high surrogate alone at the end", L"a\xD800", "a\xEF\xBF\xBD"},
        {"a high surrogate before a letter", L"\xD83Dx", "\xEF\xBF\xBDx"},
        {"a low surrogate alone", L"\xDC00x", "\xEF\xBF\xBDx"},
        {"the last low surrogate alone", L"\xDFFF", "\xEF\xBF\xBD"},
        {"two high surrogates", L"\xD83D\xD83D\xDE97", "\xEF\xBF\xBD\xF0\x9F\x9A\x97"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathText(std::filesystem::path(c.units)), c.text);
    }
}
#endif

}  // namespace
}  // namespace morvane::messages
