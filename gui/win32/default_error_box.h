// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>

#include <exception>
#include <string>
#include <string_view>

#include "file_error.h"

namespace morvane {

// The last resort for an error that escaped a click handler: a system message box with the stop
// icon and one OK, captioned with the application's title (the program's file name without its
// folder and extension), after which the program carries on.
void ShowDefaultErrorBox(HWND owner, std::string_view message);

// Runs `handler`, showing anything it throws in the default error box: no C++ exception may
// unwind through Windows' own code.
template <typename Handler>
void CatchEscapingErrors(HWND owner, Handler&& handler) noexcept
{
    try {
        try {
            handler();
        } catch (...) {
            ShowDefaultErrorBox(owner, EscapedErrorText());
        }
    } catch (...) {
        // Not even the box could be shown; the program carries on all the same.
    }
}

}  // namespace morvane
