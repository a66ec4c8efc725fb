#include "temporary_name.h"

#include <gtest/gtest.h>

namespace morvane {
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

}  // namespace
}  // namespace morvane
