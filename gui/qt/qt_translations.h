// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QCoreApplication;

namespace morvane {

// Makes Qt's own texts (the file dialog's buttons and labels, a line edit's context menu) and
// what it formats (dates, sizes, file types) Russian like the rest of the window, whatever the
// system's language. Returns false when Qt's Russian translations are not installed; those
// texts then stay Qt's English.
bool InstallRussianQtTranslations(QCoreApplication& application);

}  // namespace morvane
