// SPDX-License-Identifier: GPL-3.0-or-later
#include "dpi.h"

namespace morvane {
namespace {

DpiCalls usable = DpiCalls::Windows10;

// `name` in `module` as the function type `F`, or null where this system lacks it.
template <typename F>
F Lookup(HMODULE module, const char* name)
{
    if (!module)
        return nullptr;
    // Through the generic function pointer type, which every function pointer converts from.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

template <typename F>
F User32Call(const char* name)
{
    return usable == DpiCalls::Windows10 ? Lookup<F>(::GetModuleHandleW(L"user32.dll"), name) : nullptr;
}

UINT SystemDpi()
{
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

int FromSystemDpi(int value, UINT dpi) { return ::MulDiv(value, static_cast<int>(dpi), static_cast<int>(SystemDpi())); }

// shcore's GetDpiForMonitor (Windows 8.1), taken from the system folder only: never a DLL of
// that name beside the program or in the current folder.
UINT MonitorDpi(HWND window)
{
    using GetDpiForMonitorCall = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto getDpiForMonitor = Lookup<GetDpiForMonitorCall>(shcore, "GetDpiForMonitor");
    constexpr int EffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
    UINT x = 0;
    UINT y = 0;
    if (getDpiForMonitor &&
        SUCCEEDED(getDpiForMonitor(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), EffectiveDpi, &x, &y)) &&
        x > 0)
        return x;
    return 0;
}

}  // namespace

void UseDpiCallsOf(DpiCalls calls) { usable = calls; }

UINT DpiOfWindow(HWND window)
{
    using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
    if (const auto getDpiForWindow = User32Call<GetDpiForWindowCall>("GetDpiForWindow"))
        if (const UINT dpi = getDpiForWindow(window))
            return dpi;
    if (usable != DpiCalls::Windows7)
        if (const UINT dpi = MonitorDpi(window))
            return dpi;
    return SystemDpi();
}

void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, UINT dpi)
{
    using AdjustCall = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    if (const auto adjust = User32Call<AdjustCall>("AdjustWindowRectExForDpi"))
        if (adjust(&rect, style, FALSE, exStyle, dpi))
            return;
    // Before Windows 10 the system draws every window's frame at the system's DPI, whatever
    // the DPI of its monitor: only the client area is the program's to scale.
    ::AdjustWindowRectEx(&rect, style, FALSE, exStyle);
}

int SystemMetricForDpi(int index, UINT dpi)
{
    using MetricCall = int(WINAPI*)(int, UINT);
    if (const auto metric = User32Call<MetricCall>("GetSystemMetricsForDpi"))
        return metric(index, dpi);
    return FromSystemDpi(::GetSystemMetrics(index), dpi);
}

LOGFONTW MessageFontForDpi(UINT dpi)
{
    using ParametersCall = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (const auto parameters = User32Call<ParametersCall>("SystemParametersInfoForDpi"))
        if (parameters(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
            return metrics.lfMessageFont;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    metrics.lfMessageFont.lfHeight = FromSystemDpi(metrics.lfMessageFont.lfHeight, dpi);
    return metrics.lfMessageFont;
}

}  // namespace morvane
