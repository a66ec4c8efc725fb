#pragma once

#include <filesystem>

#include "conversion_outcome.h"
#include "transfer_direction.h"

namespace morvane {

// The conversion command. Reads both images whole, checks their lengths, moves the
// calibration block the given way and writes the result to the 7.2+ path plus ".bin".
// Either path may be empty. Returns exactly one outcome: every failure of the file and
// memory layer becomes an Error with its text; nothing is shown or kept.
ConversionOutcome RunConversion(const std::filesystem::path& plusPath,
                                const std::filesystem::path& path72, TransferDirection direction);

}  // namespace morvane
