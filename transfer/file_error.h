// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane {

// The one error type of the file layer. Its what() is the UTF-8 text the user will read.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text for an error that got past every handler, to be called inside a catch block: a
// FileError's own text, "Не хватает памяти" for exhausted memory, otherwise
// "Непредвиденная ошибка" with what the error says of itself.
std::string EscapedErrorText();

// Throws a FileError with `text`.
[[noreturn]] void ThrowFileError(std::string_view text);

// Throws a FileError with `pattern`'s "%s" replaced by `path`.
[[noreturn]] void ThrowFileError(std::string_view pattern, const std::filesystem::path& path);

}  // namespace morvane
