#include "temporary_name.h"

#include <cstdio>

namespace morvane {

std::filesystem::path TemporaryName(const std::filesystem::path& targetName, std::uint32_t unique)
{
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".morvane-%08x.tmp", static_cast<unsigned>(unique));
    std::filesystem::path name(".");
    name += targetName.native();
    name += suffix;
    return name;
}

}  // namespace morvane
