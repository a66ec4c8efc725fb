/*
 * Formats a number into a fixed-length file name.
 */
#include "temporary_name.h"

#include <cstdio>

namespace morvane {

std::string TemporaryName(std::uint32_t unique)
{
    // The name takes 21 characters and a terminator.
    char name[32];
    std::snprintf(name, sizeof name, ".morvane-%08x.tmp", static_cast<unsigned>(unique));
    return name;
}

}  // namespace morvane
