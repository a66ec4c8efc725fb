// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>

namespace morvane {

// WCAG's contrast ratio of two colours: 1 for the same, 21 for black on white.
double Contrast(const QColor& a, const QColor& b);

}  // namespace morvane
