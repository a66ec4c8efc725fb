// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QString>

namespace morvane {

// The face the window's texts are drawn in: the first of the form's faces that the system has,
// or else the one fontconfig offers in place of the last, Arial, which is a face of the same
// metrics where the system has one (Liberation Sans, Arimo, Nimbus Sans).
QString WindowFontFamily();

// The window's font at `pixelSize` (at 96 dpi).
QFont ChooseWindowFont(int pixelSize);

// Where the desktop's default face is a typewriter one (as on a system with only the
// Liberation fonts, whose default resolves to Liberation Mono), the dialog and the message
// boxes take the window's face at the default size instead.
void UseAProportionalApplicationFont();

}  // namespace morvane
