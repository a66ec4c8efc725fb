// SPDX-License-Identifier: GPL-3.0-or-later
#include "picker_dialog.h"

#include <system_error>

namespace morvane::form {

std::string ShownChosenPath(std::string_view chosen)
{
    if (chosen.find(' ') == std::string_view::npos || chosen.starts_with('"'))
        return std::string(chosen);
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on '"' + string.
    std::string quoted;
    quoted.reserve(chosen.size() + 2);
    quoted.append(1, '"').append(chosen).append(1, '"');
    return quoted;
}

DialogStart DialogStartFor(const std::filesystem::path& current, const std::filesystem::path& lastChosen)
{
    if (!current.empty()) {
        std::error_code error;
        // A bare name is resolved against the working directory, as its own parent path would be
        // empty.
        const std::filesystem::path absolute = std::filesystem::absolute(current, error);
        if (!error && std::filesystem::is_directory(absolute.parent_path(), error))
            return {absolute.parent_path(), absolute.filename()};
    }
    return {lastChosen.empty() ? std::filesystem::path() : lastChosen.parent_path(), {}};
}

}  // namespace morvane::form
