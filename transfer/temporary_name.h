#pragma once

#include <cstdint>
#include <filesystem>

namespace morvane {

// The name of the temporary that becomes `targetName` once written, e.g.
// ".fw.bin.morvane-1a2b3c4d.tmp". A run killed mid-write leaves only such a file behind:
// its name says what it is, and `unique` keeps the next run from tripping over it.
std::filesystem::path TemporaryName(const std::filesystem::path& targetName, std::uint32_t unique);

}  // namespace morvane
