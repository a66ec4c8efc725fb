// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::form {

// The first token of a picker's UTF-8 text. Leading characters 1-32 are skipped, and so is
// any pair of adjacent double quotes among them; the token runs to the next character 1-32
// outside double quotes. A quote opens a run up to the next quote or the end of the text,
// blanks included; the quotes are not part of the name. Bytes of 128 and above (Cyrillic
// letters among them) are ordinary. The rest of the text is ignored.
std::string FirstToken(std::string_view text);

// The file a picker names: its whole text when that names an existing file (a folder does
// not count), otherwise its first token. Empty when the text has no token.
std::filesystem::path PickerFileName(std::string_view text);

}  // namespace morvane::form
