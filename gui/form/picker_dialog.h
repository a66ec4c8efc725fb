// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::form {

// The picker's open-file dialog, the same in every window: its title and its one filter.
inline constexpr std::string_view DialogTitle = "Список";
inline constexpr std::string_view AllFilesLabel = "Все файлы (*.*)";
inline constexpr std::string_view AllFilesPattern = "*.*";

// How a path chosen in the dialog is shown in the picker: in double quotes when it holds a
// blank and does not already begin with a quote, so that the picker's rule reads it back whole.
std::string ShownChosenPath(std::string_view chosen);

// Where the dialog opens: the folder of the file the picker names now, with that file's name
// preset, when that folder exists; otherwise the folder of the last file chosen (empty: the
// system's own choice), with nothing preset.
struct DialogStart {
    std::filesystem::path folder;
    std::filesystem::path presetName;
};
DialogStart DialogStartFor(const std::filesystem::path& current, const std::filesystem::path& lastChosen);

}  // namespace morvane::form
