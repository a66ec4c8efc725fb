// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Windows access lists in their text form (SDDL), for the tests of what a replaced file keeps.

#include <filesystem>
#include <string>

namespace morvane::testing {

// The file's DACL as text; "(unreadable)" where it cannot be read.
std::wstring AccessListOf(const std::filesystem::path& path);

// Sets the file's DACL from its text, protected from the folder's inheritance.
bool SetAccessList(const std::filesystem::path& path, const wchar_t* sddl);

// Sets it by the old call that leaves it as given, marked neither as inherited nor protected,
// as Wine makes a list up from Unix mode bits.
bool SetAccessListAsGiven(const std::filesystem::path& path, const wchar_t* sddl);

}  // namespace morvane::testing
