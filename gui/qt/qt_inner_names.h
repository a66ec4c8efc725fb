// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The object names Qt gives the inner widgets of its own file dialog and message box. Qt offers
// no public way to reach these widgets; the window reaches them by these names alone, and
// gui_tests fails once a Qt release names them otherwise.

#include <QString>

namespace morvane::qt_inner_names {

// QFileDialog (Qt's own, not a platform's): the list in detail view, and the name field.
inline const QString DialogDetails = QStringLiteral("treeView");
inline const QString DialogFileName = QStringLiteral("fileNameEdit");
// QMessageBox: the label that shows the text.
inline const QString MessageBoxText = QStringLiteral("qt_msgbox_label");

}  // namespace morvane::qt_inner_names
