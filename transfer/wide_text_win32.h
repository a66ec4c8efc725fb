// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Text between the UTF-8 the program keeps and the UTF-16 Windows takes and gives: once, for
// the file layer's messages, morvane-cli's console and the window.

#include <string>
#include <string_view>

namespace morvane {

// UTF-8 to UTF-16; what is not UTF-8 becomes U+FFFD.
std::wstring Widen(std::string_view utf8);

// UTF-16 to UTF-8. Windows names need not be well-formed UTF-16 (NTFS keeps unpaired
// surrogates): each such unit becomes U+FFFD instead of an exception.
std::string Narrow(std::wstring_view utf16);

}  // namespace morvane
