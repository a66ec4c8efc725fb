// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class QWidget;

namespace morvane {

struct ConversionOutcome;

// Shows a conversion's outcome to the user and returns when they have closed it.
using OutcomePresenter = std::function<void(QWidget* parent, const ConversionOutcome& outcome)>;

// The modal box: "Информация" with the information icon or "Ошибка" with the stop icon, the
// text broken at each CR LF and wrapped at the box's usual width (a path after a folder
// separator, a long name inside it, never cut off), and one "OK" button that Enter, Esc and
// Space press. Ctrl+C copies the text as given.
void ShowOutcomeBox(QWidget* parent, const ConversionOutcome& outcome);

}  // namespace morvane
