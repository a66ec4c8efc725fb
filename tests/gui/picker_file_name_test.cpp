// SPDX-License-Identifier: GPL-3.0-or-later
#include "picker_file_name.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace morvane::form {
namespace {

namespace fs = std::filesystem;

// Characters up to code 32, except NUL, separate tokens outside quotes. Quotes are dropped and
// only switch that rule off and on, so "a b"c d gives a bc. Of three leading quotes the first two
// are skipped as an empty pair and the third opens a run to the end.
TEST(FirstToken, ReadsThePickersText)
{
    const struct {
        const char* name;
        // Not a plain pointer, because the NUL row needs its length of 5: a pointer would end the
        // text after its first letter.
        std::string text;
        std::string token;
    } cases[] = {
        {"empty", "", ""},
        {"all blank", "   \t  ", ""},
        {"plain path", "/home/user/fw.img", "/home/user/fw.img"},
        {"rest after a blank ignored", "C:\\My Files\\fw.bin", "C:\\My"},
        {"leading blanks and controls skipped", " \t\x01\x1f/a/b c", "/a/b"},
        {"quoted run keeps blanks", "\"C:\\My Files\\fw.bin\"", "C:\\My Files\\fw.bin"},
        {"quoted run then more", "\"a b\"c d", "a bc"},
        {"quote inside a token", "ab\"c d\"e f", "abc de"},
        {"unterminated quote runs to the end", "\"C:\\My Files\\fw", "C:\\My Files\\fw"},
        {"paired quotes among leading blanks skipped", "  \"\"  \"\" x y", "x"},
        {"paired quotes alone", "\"\"", ""},
        {"three quotes", "\"\"\"abc def", "abc def"},
        {"empty quotes inside a token", "a\"\"b c", "ab"},
        {"quoted token of blanks", "\" \"", " "},
        {"Cyrillic letters are ordinary", "прошивка 7.2+.bin", "прошивка"},
        {"quoted Cyrillic with a blank", "\"/мои файлы/шаблон.bin\" хвост", "/мои файлы/шаблон.bin"},
        {"character 127 is ordinary", "a\x7f" "b c", "a\x7f" "b"},
        {"control character ends a token", "abc\x1f" "def", "abc"},
        {"code 33 is ordinary", "!a b", "!a"},
        {"NUL is ordinary", std::string("a\0b c", 5), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstToken(c.text), c.token);
    }
}

TEST(PickerFileName, WholeTextWinsWhenItNamesAnExistingFile)
{
    // The expected first tokens hold only while the temporary folder's own path has no blank, as
    // the token would otherwise end inside it.
    testing::TempFolder folder;
    const fs::path withBlank = folder / "my fw.bin";
    testing::WriteFile(withBlank, {1, 2, 3});
    // It must exist, to show that the whole text wins for a file and not for just anything found
    // on disk.
    fs::create_directory(folder / "a folder");
    const auto text = testing::Utf8;

    EXPECT_EQ(PickerFileName(text(withBlank)), withBlank);
    // A folder does not count: the first token is taken.
    EXPECT_EQ(PickerFileName(text(folder / "a folder")), folder / "a");
    // No file of that name was written, so the text is cut at its blank; the resulting path need
    // not exist either.
    EXPECT_EQ(PickerFileName(text(folder / "my other.bin")), folder / "my");
    // Blanks alone leave an empty token, which becomes an empty path.
    EXPECT_EQ(PickerFileName("  "), fs::path());
}

}  // namespace
}  // namespace morvane::form
