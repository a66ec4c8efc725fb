#pragma once

#include <functional>

class QWidget;

namespace morvane {

struct ConversionOutcome;

// Shows a conversion's outcome to the user and returns when they have closed it.
using OutcomePresenter = std::function<void(QWidget* parent, const ConversionOutcome& outcome)>;

// The modal box: "Информация" with the information icon or "Ошибка" with the stop icon, the
// text broken at each CR LF, and one "OK" button that Enter, Esc and Space press.
void ShowOutcomeBox(QWidget* parent, const ConversionOutcome& outcome);

}  // namespace morvane
