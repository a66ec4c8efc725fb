#pragma once

#include <QFont>

namespace morvane {

// The window's font at `pixelSize` (at 96 dpi): the first of the form's faces that the system has.
QFont ChooseWindowFont(int pixelSize);

}  // namespace morvane
