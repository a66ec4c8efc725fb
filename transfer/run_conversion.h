// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>

#include "conversion_outcome.h"
#include "transfer_direction.h"

namespace morvane {

// The conversion command. Checks both images' lengths, reads the calibration block from one
// and streams the other past it, the block laid over it, into the 7.2+ path plus ".bin".
// Either path may be empty. Returns exactly one outcome: every failure of the file and
// memory layer becomes an Error with its text; nothing is shown or kept.
ConversionOutcome RunConversion(const std::filesystem::path& plusPath,
                                const std::filesystem::path& path72, TransferDirection direction);

// What a window runs when a conversion button is pressed: RunConversion, unless a test watches.
using ConversionCommand = std::function<ConversionOutcome(const std::filesystem::path& plusPath,
                                                          const std::filesystem::path& path72, TransferDirection)>;

}  // namespace morvane
