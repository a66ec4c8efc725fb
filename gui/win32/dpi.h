// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>

namespace morvane {

// The DPI calls of Windows 10 1607 and later, looked up while the program runs, each with the
// way of the older systems where it is missing: the monitor's DPI from shcore (Windows 8.1), the
// system's (Windows 7, where the manifest makes the program system-DPI-aware), and the older
// metrics calls scaled from the system's DPI to the one asked for (the frame excepted, which those
// systems draw at the system's DPI).

// The newest of the systems' ways that may be used; a test takes away the newer ones to try the
// older systems' ways on a new one.
enum class DpiCalls { Windows10, Windows81, Windows7 };
void UseDpiCallsOf(DpiCalls calls);

// The DPI `window` is drawn at.
UINT DpiOfWindow(HWND window);

// AdjustWindowRectEx for a window at `dpi`.
void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, UINT dpi);

// GetSystemMetrics for a window at `dpi`.
int SystemMetricForDpi(int index, UINT dpi);

// The system's message-box font, for a window at `dpi`.
LOGFONTW MessageFontForDpi(UINT dpi);

}  // namespace morvane
