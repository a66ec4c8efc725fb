// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_error.h"

#include <new>
#include <string>

#include "messages.h"

namespace morvane {

std::string EscapedErrorText()
{
    try {
        // Rethrows the exception being handled; with none, std::terminate is called. The handlers
        // go from derived to base, or std::exception would catch the first two.
        throw;
    } catch (const FileError& error) {
        return error.what();
    } catch (const std::bad_alloc&) {
        return std::string(messages::OutOfMemory);
    } catch (const std::exception& error) {
        return std::string(messages::Unexpected) + ": " + error.what();
    } catch (...) {
        return std::string(messages::Unexpected);
    }
}

void ThrowFileError(std::string_view text) { throw FileError(std::string(text)); }

void ThrowFileError(std::string_view pattern, const std::filesystem::path& path)
{
    throw FileError(messages::WithPath(pattern, path));
}

}  // namespace morvane
