#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace morvane {

// The one error type of the file layer. Its what() is the UTF-8 text the user will read.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws a FileError with `text`.
[[noreturn]] void ThrowFileError(std::string_view text);

// Throws a FileError with `pattern`'s "%s" replaced by `path`.
[[noreturn]] void ThrowFileError(std::string_view pattern, const std::filesystem::path& path);

}  // namespace morvane
