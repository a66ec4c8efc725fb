#pragma once

#include <string_view>

namespace morvane {

enum class OutputStream { Standard, Error };

// Prints UTF-8 text with '\n' line breaks so that it reads right where it lands: a Windows
// console gets the characters themselves, a file or a pipe the UTF-8 bytes with the
// platform's line breaks.
void PrintText(OutputStream stream, std::string_view text);

}  // namespace morvane
