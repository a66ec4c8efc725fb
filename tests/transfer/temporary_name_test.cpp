// SPDX-License-Identifier: GPL-3.0-or-later
#include "temporary_name.h"

#include <gtest/gtest.h>

namespace morvane::save {
namespace {

// The shape is what a later run relies on to tell its own leftovers from the user's files:
// hidden, eight hexadecimal digits whatever the number, and the .tmp ending.
TEST(TemporaryName, IsHiddenWithEightHexDigits)
{
    const struct {
        std::uint32_t unique;
        const char* name;
    } cases[] = {
        {0, ".morvane-00000000.tmp"},
        {0x1a2b3c4d, ".morvane-1a2b3c4d.tmp"},
        {0xffffffff, ".morvane-ffffffff.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TemporaryName(c.unique), c.name);
    }
}

// A later run removes what matches, so nothing but the exact shape may.
TEST(TemporaryName, OnlyItsOwnShapeCountsAsOne)
{
    const struct {
        const char* name;
        bool matches;
    } cases[] = {
        {".morvane-1a2b3c4d.tmp", true},
        {".morvane-00000000.tmp", true},
        {".morvane-1A2B3C4D.tmp", false},
        {".morvane-1a2b3c4.tmp", false},
        {".morvane-1a2b3c4d0.tmp", false},
        {".morvane-1a2b3c4g.tmp", false},
        {"morvane-1a2b3c4d.tmp", false},
        {".morvane-1a2b3c4d.tmp~", false},
        {".morvane-1a2b3c4d.img", false},
        // A user's names of the very same length: only the prefix tells them apart.
        {"firmware-20240607.tmp", false},
        {"xmorvane-1a2b3c4d.tmp", false},
        {".morvane_1a2b3c4d.tmp", false},
        {".morvane-1a2b3c4d_tmp", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsTemporaryName(c.name), c.matches);
    }
    EXPECT_TRUE(IsTemporaryName(TemporaryName(0xdeadbeef)));
}

}  // namespace
}  // namespace morvane::save
