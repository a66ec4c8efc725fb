#pragma once

#include <stdexcept>

namespace morvane {

// The one error type of the file layer. Its what() is the UTF-8 text the user will read.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace morvane
