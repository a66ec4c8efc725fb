// SPDX-License-Identifier: GPL-3.0-or-later
#include "temporary_name.h"

#ifdef __linux__
#include <sys/random.h>
#endif

#include <cstdio>
#include <random>

namespace morvane::save {

std::string TemporaryName(std::uint32_t unique)
{
    // Nine characters of prefix, eight digits and four of suffix make 21, so the name and its
    // terminator fit in 32.
    char name[32];
    std::snprintf(name, sizeof name, ".morvane-%08x.tmp", static_cast<unsigned>(unique));
    return name;
}

std::uint32_t FreshUnique()
{
#ifdef __linux__
    std::uint32_t value = 0;
    // Without blocking, the call fails while the kernel's pool is not yet ready; that or a short
    // read falls through to std::random_device.
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
#endif
    return std::random_device()();
}

bool IsTemporaryName(std::string_view name)
{
    constexpr std::string_view prefix = ".morvane-";
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t digits = 8;
    // The exact length, 21, goes first: prefix and suffix then cannot overlap, and eight
    // characters lie between them.
    if (name.size() != prefix.size() + digits + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    const std::string_view hex = name.substr(prefix.size(), digits);
    return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace morvane::save
