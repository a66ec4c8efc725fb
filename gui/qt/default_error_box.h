// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <exception>

class QWidget;

#include "file_error.h"

namespace morvane {

// The last resort for an error that escaped a click handler: a stop-icon box captioned with
// the application's name, after which the program carries on.
void ShowDefaultErrorBox(QWidget* parent, const QString& message);

// Runs `handler`, showing anything it throws in the default error box. Exceptions must not
// unwind through Qt's event dispatch, so every handler's body runs inside this.
template <typename Handler>
void CatchEscapingErrors(QWidget* parent, Handler&& handler)
{
    try {
        handler();
    } catch (...) {
        ShowDefaultErrorBox(parent, QString::fromStdString(EscapedErrorText()));
    }
}

}  // namespace morvane
