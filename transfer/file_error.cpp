#include "file_error.h"

#include <string>

#include "messages.h"

namespace morvane {

void ThrowFileError(std::string_view text) { throw FileError(std::string(text)); }

void ThrowFileError(std::string_view pattern, const std::filesystem::path& path)
{
    throw FileError(messages::WithPath(pattern, path));
}

}  // namespace morvane
