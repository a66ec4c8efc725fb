// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include "default_error_box.h"
#include "fm_main.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    morvane::CatchEscapingErrors(nullptr, [&] {
        morvane::TfmMain fmMain(instance);
        fmMain.Show();
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            // The dialog manager's keyboard: Tab and Shift+Tab, Enter and Space on buttons.
            if (::IsWindow(fmMain.Handle()) && ::IsDialogMessageW(fmMain.Handle(), &message))
                continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    });
    return 0;
}
