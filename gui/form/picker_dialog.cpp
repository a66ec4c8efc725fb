// SPDX-License-Identifier: GPL-3.0-or-later
#include "picker_dialog.h"

#include <system_error>

namespace morvane::form {

std::string ShownChosenPath(std::string_view chosen)
{
    const bool needsQuotes = chosen.find(' ') != std::string_view::npos && !chosen.starts_with('"');
    return needsQuotes ? "\"" + std::string(chosen) + "\"" : std::string(chosen);
}

DialogStart DialogStartFor(const std::filesystem::path& current, const std::filesystem::path& lastChosen)
{
    if (!current.empty()) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(current, error);
        if (!error && std::filesystem::is_directory(absolute.parent_path(), error))
            return {absolute.parent_path(), absolute.filename()};
    }
    return {lastChosen.empty() ? std::filesystem::path() : lastChosen.parent_path(), {}};
}

}  // namespace morvane::form
