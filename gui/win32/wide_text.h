#pragma once

#include <string>
#include <string_view>

namespace morvane {

// UTF-8 to the UTF-16 that Windows shows; what is not UTF-8 becomes U+FFFD.
std::wstring Widen(std::string_view utf8);

// UTF-16 to UTF-8; what is not a character becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

}  // namespace morvane
