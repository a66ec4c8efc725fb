// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Linux's extended attributes, for the tests of what a replaced file keeps.

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace morvane::testing {

// The tags of a POSIX access list's entries.
enum AccessListTag : std::uint32_t { UserObj = 1, User = 2, GroupObj = 4, Group = 8, Mask = 0x10, Other = 0x20 };
inline constexpr std::uint32_t NoId = 0xFFFFFFFF;

// The kernel's form of a POSIX access list (system.posix_acl_access): a version, then a tag,
// permissions and id per entry.
std::string AccessList(std::initializer_list<std::array<std::uint32_t, 3>> entries);

// The value of `path`'s attribute `name` (the link itself, not what it names); none where the
// file has no such attribute.
std::optional<std::string> AttributeOf(const std::filesystem::path& path, const char* name);

}  // namespace morvane::testing
