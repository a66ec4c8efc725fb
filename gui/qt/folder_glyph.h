// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>

namespace morvane {

// The browse button's small open-folder glyph, drawn here rather than taken from the style:
// the style's stock icon searches the icon theme and loads image plugins, most of the window's
// start-up time.
QIcon FolderGlyph();

}  // namespace morvane
