// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace morvane {

// The whole contents of one firmware file, held in memory: how the tests and the fuzzer make
// images and read results back. The program itself streams both images and holds neither.
using FirmwareImage = std::vector<std::uint8_t>;

}  // namespace morvane
