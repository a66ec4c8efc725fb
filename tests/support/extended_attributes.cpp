// SPDX-License-Identifier: GPL-3.0-or-later
#include "extended_attributes.h"

#include <sys/types.h>
#include <sys/xattr.h>

namespace morvane::testing {

std::string AccessList(std::initializer_list<std::array<std::uint32_t, 3>> entries)
{
    std::string list;
    const auto put = [&](auto value) { list.append(reinterpret_cast<const char*>(&value), sizeof value); };
    // The width of each value fixes the layout: 4 bytes of version, then 2 + 2 + 4 per entry, so
    // five entries give 44 bytes.
    put(std::uint32_t{2});
    for (const auto& [tag, permissions, id] : entries) {
        put(static_cast<std::uint16_t>(tag));
        put(static_cast<std::uint16_t>(permissions));
        put(id);
    }
    return list;
}

std::optional<std::string> AttributeOf(const std::filesystem::path& path, const char* name)
{
    // A value longer than 4096 bytes makes the call fail, so it too comes back as none.
    std::string value(4096, '\0');
    const ssize_t size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0)
        return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    return value;
}

}  // namespace morvane::testing
