#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// The name of a new output while it is written, e.g. ".morvane-1a2b3c4d.tmp". It is short and
// fixed in length, so any output name the system allows has room for it; it says what it is,
// and `unique` keeps parallel runs and leftovers from tripping over each other.
std::string TemporaryName(std::uint32_t unique);

}  // namespace morvane
