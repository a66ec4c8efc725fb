// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace morvane::save {

// The name of a new output while it is written, e.g. ".morvane-1a2b3c4d.tmp". It is short and
// fixed in length, so any output name the system allows has room for it; it says what it is,
// and `unique` keeps parallel runs and leftovers from tripping over each other.
std::string TemporaryName(std::uint32_t unique);

// Whether `name` is one TemporaryName can make: exactly that shape, lowercase digits and all.
bool IsTemporaryName(std::string_view name);

enum class NameAttempt { Taken, Made, Failed };

// Tries fresh temporary names with `make(name)` until one is made, and returns it; returns an
// empty name when `make` fails for any reason but the name being taken, or every try finds
// it taken.
template <typename Make>
std::string WithFreshTemporaryName(Make make)
{
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName(entropy());
        switch (make(name)) {
        case NameAttempt::Made:
            return name;
        case NameAttempt::Failed:
            return {};
        case NameAttempt::Taken:
            break;
        }
    }
    return {};
}

}  // namespace morvane::save
