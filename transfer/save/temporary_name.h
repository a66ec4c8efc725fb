// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::save {

// The name of a new output while it is written, e.g. ".morvane-1a2b3c4d.tmp". It is short and
// fixed in length, so any output name the system allows has room for it; it says what it is,
// and `unique` keeps parallel runs and leftovers from tripping over each other.
std::string TemporaryName(std::uint32_t unique);

// Whether `name` is one TemporaryName can make: exactly that shape, lowercase digits and all.
bool IsTemporaryName(std::string_view name);

// A fresh random number for a name: from the kernel in one call where Linux gives one;
// std::random_device costs a processor instruction that virtual machines make slow.
std::uint32_t FreshUnique();

enum class NameAttempt { Taken, Made, Failed };

// Tries fresh temporary names with `make(name)` until one is made, and returns it; returns an
// empty name when `make` fails for any reason but the name being taken, or every try finds
// it taken.
template <typename Make>
std::string WithFreshTemporaryName(Make make)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName(FreshUnique());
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
