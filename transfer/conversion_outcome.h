// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace morvane {

enum class OutcomeKind { Information, Error };

// What one conversion tells the user. The text is UTF-8 and may hold CR LF line breaks.
struct ConversionOutcome {
    OutcomeKind kind;
    std::string text;

    friend bool operator==(const ConversionOutcome&, const ConversionOutcome&) = default;
};

}  // namespace morvane
