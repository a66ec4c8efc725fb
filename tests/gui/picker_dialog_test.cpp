// SPDX-License-Identifier: GPL-3.0-or-later
#include "picker_dialog.h"

#include <gtest/gtest.h>

#include "picker_file_name.h"
#include "test_support.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// A chosen path holding a blank is put in quotes because FirstToken ends an unquoted token there:
// C:\My Files\plus.img would be read back as C:\My. A text that already begins with a quote gets
// no second one, since a quoted run left open reaches the end of the text.
TEST(ShownChosenPath, QuotesWhatTheRuleWouldCutAtABlank)
{
    const struct {
        const char* name;
        std::string chosen;
        std::string shown;
    } cases[] = {
        {"no blank", "C:\\fw\\plus.img", "C:\\fw\\plus.img"},
        {"a blank", "C:\\My Files\\plus.img", "\"C:\\My Files\\plus.img\""},
        {"Cyrillic with a blank", "/home/мастер/мои прошивки/7.2+.img", "\"/home/мастер/мои прошивки/7.2+.img\""},
        {"already begins with a quote", "\"C:\\My Files\\plus.img", "\"C:\\My Files\\plus.img"},
        {"a tab is no blank", "a\tb", "a\tb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(form::ShownChosenPath(c.chosen), c.shown);
    }
    // What the picker shows, its rule reads back whole.
    EXPECT_EQ(form::FirstToken(form::ShownChosenPath("C:\\My Files\\plus.img")), "C:\\My Files\\plus.img");
}

// The folder of the picker's current file wins if it exists, and the file's name is then preset
// even when no such file is there. Otherwise the folder of the last choice is taken, without a
// preset name.
TEST(DialogStartFor, OpensWhereThePickersFileIsElseWhereTheLastChoiceWas)
{
    testing::TempFolder folder;
    // Neither this file nor its folder is created here, yet two rows expect that folder: the
    // fallback is returned without a check that it exists.
    const fs::path lastChosen = folder / "earlier" / "chosen.img";
    const struct {
        const char* name;
        fs::path current;
        // The expected folder; in the rows below, `folder` still means the temporary one.
        fs::path folder;
        fs::path presetName;
    } cases[] = {
        {"the picker names a file in a folder that exists", folder / "fw.img", folder.Path(), "fw.img"},
        {"that file need not exist", folder / "not yet.img", folder.Path(), "not yet.img"},
        {"its folder is missing", folder / "missing" / "fw.img", folder / "earlier", ""},
        {"the picker is empty", "", folder / "earlier", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const form::DialogStart start = form::DialogStartFor(c.current, lastChosen);
        EXPECT_EQ(start.folder, c.folder);
        EXPECT_EQ(start.presetName, c.presetName);
    }
    // Nothing chosen yet and nothing usable named: the system chooses.
    EXPECT_TRUE(form::DialogStartFor(folder / "missing" / "fw.img", {}).folder.empty());
}

}  // namespace
}  // namespace morvane
