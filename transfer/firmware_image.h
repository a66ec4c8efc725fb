#pragma once

#include <cstdint>
#include <vector>

namespace morvane {

// The whole contents of one firmware file, held in memory.
using FirmwareImage = std::vector<std::uint8_t>;

}  // namespace morvane
