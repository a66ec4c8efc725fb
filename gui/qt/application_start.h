// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QApplication;
class QWidget;

namespace morvane {

// The program's start around its window, in one place so that the start benchmark measures
// what a user waits for.

// Before the window is made: Qt's own texts in Russian, the application font, the name that
// ties the window to its desktop entry.
void PrepareApplication(QApplication& application);

// What can wait until `window` has first been painted: its icon, whose decoding loads Qt's
// image-format plugins (and libjpeg with them).
void FinishStartOnceShown(QWidget& window);

}  // namespace morvane
