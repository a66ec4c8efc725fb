// SPDX-License-Identifier: GPL-3.0-or-later
// Shows the Windows window as a user first sees it, and with either outcome box over it, for
// bench/windows-screenshots.sh. Argument: nothing, "information" or "error".
#include <windows.h>

#include <string_view>

#include "fm_main.h"
#include "messages.h"

namespace {

morvane::ConversionOutcome shown;

void CALLBACK ShowBox(HWND window, UINT, UINT_PTR timer, DWORD)
{
    ::KillTimer(window, timer);
    morvane::ShowOutcomeBox(window, shown);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int)
{
    const std::wstring_view which(commandLine);
    morvane::TfmMain window(instance);
    window.Show();
    if (which == L"information") {
        shown = {morvane::OutcomeKind::Information,
                 morvane::messages::WithPath(morvane::messages::Converted72PlusTo72,
                                                    std::filesystem::path(L"C:\\Прошивки\\stock.img.bin"))};
        ::SetTimer(window.Handle(), 1, 100, ShowBox);
    } else if (which == L"error") {
        shown = {morvane::OutcomeKind::Error, std::string(morvane::messages::WrongLength)};
        ::SetTimer(window.Handle(), 1, 100, ShowBox);
    }
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
