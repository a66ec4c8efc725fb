// SPDX-License-Identifier: GPL-3.0-or-later
// Starts, shows one window and ends once it is painted: the wait a user sees before the window.
// Built twice with the same compiler and flags: with Morvane's window, and with a bare window
// of the same client size.
#include <windows.h>

#ifdef MORVANE_WINDOW
#include "fm_main.h"
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
#ifdef MORVANE_WINDOW
    morvane::TfmMain window(instance);
    window.Show();  // lays out, shows and paints before it returns
#else
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"Bare";
    ::RegisterClassExW(&windowClass);
    RECT frame{0, 0, 295, 213};
    ::AdjustWindowRectEx(&frame, WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_DLGMODALFRAME);
    HWND window = ::CreateWindowExW(WS_EX_DLGMODALFRAME, L"Bare", L"Morvane", WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT,
                                    CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                    instance, nullptr);
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
    ::DestroyWindow(window);
#endif
    return 0;
}
