#pragma once

#include <QFont>

namespace morvane {

// The window's font: "MS Sans Serif" 8 pt where the system has it, otherwise the first present
// of a few faces that keep every caption inside the window. `pixelSize` is at 96 dpi.
QFont ChooseWindowFont(int pixelSize);

}  // namespace morvane
