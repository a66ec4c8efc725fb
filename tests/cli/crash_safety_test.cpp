// SPDX-License-Identifier: GPL-3.0-or-later
// Kills morvane-cli at many moments while it writes a large result: the output path must always
// hold either the old file or the whole new one, and whatever a kill leaves must not disturb
// the next run.
#include <gtest/gtest.h>

#include "killed_runs.h"
#include "test_support.h"

namespace morvane {
namespace {

TEST(CrashSafety, KilledConversionLeavesTheOldOutputOrTheWholeNewOne)
{
    const testing::TempFolder folder;
    testing::ExpectKilledRunsLeaveTheOldOutputOrTheWholeNewOne(folder.Path(), 256u << 20, 12);
}

}  // namespace
}  // namespace morvane
