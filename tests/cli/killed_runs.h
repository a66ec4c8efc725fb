// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>

namespace morvane::testing {

// Kills morvane-cli at `kills` moments spread over a whole run (to-72plus of a sparse 7.2+
// image of `plusLength` bytes, made in `folder`), and checks after each that the output holds
// the old file or the whole new one, and that whatever a kill left there is a temporary the
// next run takes away. Reports through GoogleTest.
void ExpectKilledRunsLeaveTheOldOutputOrTheWholeNewOne(const std::filesystem::path& folder,
                                                       std::uint64_t plusLength, int kills);

}  // namespace morvane::testing
