// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>

#include <functional>

#include "conversion_outcome.h"

namespace morvane {

// Shows a conversion's outcome to the user; the window is given the real box, a test its own.
using OutcomePresenter = std::function<void(HWND owner, const ConversionOutcome& outcome)>;

// The modal outcome box: "Информация" with the information icon or "Ошибка" with the stop
// icon, the text broken at each CR LF and wrapped in the system's message-box font, one "OK"
// that Enter, Esc, Space, a click and the close box all press. Sized to its text, centred on
// the screen, silent (a system message box would play its sound). `owner` is disabled while
// it is shown.
void ShowOutcomeBox(HWND owner, const ConversionOutcome& outcome);

}  // namespace morvane
