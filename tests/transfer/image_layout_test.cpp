// SPDX-License-Identifier: GPL-3.0-or-later
#include "image_layout.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace morvane {
namespace {

// A file's length reaches the rules whole on every build: cut to 32 bits, 4 GiB + 64 KiB would
// pass as a 7.2 image and 4 GiB + 100 bytes would fail as a 7.2+ one.
TEST(ImageLengthRules, TakeTheWholeLength)
{
    constexpr std::uint64_t FourGiB = std::uint64_t{1} << 32;
    const struct {
        const char* name;
        std::uint64_t length;
        bool plusImage;
        bool image72;
    } cases[] = {
        {"empty", 0, false, false},
        {"65,535 bytes", 0xFFFF, false, false},
        {"65,536 bytes", 0x10000, false, true},
        {"65,537 bytes", 0x10001, false, false},
        {"524,288 bytes", 0x80000, false, false},
        {"524,289 bytes", 0x80001, true, false},
        {"4 GiB - 1", FourGiB - 1, true, false},
        {"4 GiB", FourGiB, true, false},
        {"4 GiB + 100 bytes", FourGiB + 100, true, false},
        {"4 GiB + 64 KiB", FourGiB + 0x10000, true, false},
        {"4 GiB + 512 KiB", FourGiB + 0x80000, true, false},
        {"4 GiB + 512 KiB + 1", FourGiB + 0x80001, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPlusImageLength(c.length), c.plusImage);
        EXPECT_EQ(Is72ImageLength(c.length), c.image72);
    }
}

}  // namespace
}  // namespace morvane
