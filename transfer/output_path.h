// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string_view>

namespace morvane {

// Appended to the 7.2+ path, never substituted for its extension: "fw.bin" gives "fw.bin.bin".
inline constexpr std::string_view OutputSuffix = ".bin";

// Where a conversion writes its result, in both directions: beside the 7.2+ image.
std::filesystem::path OutputPathFor(const std::filesystem::path& plusPath);

}  // namespace morvane
