// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace morvane {

enum class OutputStream { Standard, Error };

// Prints UTF-8 text with '\n' line breaks so that it reads right where it lands: a Windows
// console gets the characters themselves; a file or a pipe gets the platform's line breaks
// and, on Windows, the console's code page (UTF-8 where there is none). Returns false when
// the text could not be written whole.
bool PrintText(OutputStream stream, std::string_view text);

// Closes standard output, as the last thing the program does to it. Returns false when the
// system reports a late write error.
bool CloseStandardOutput();

}  // namespace morvane
