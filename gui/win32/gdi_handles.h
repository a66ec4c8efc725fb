// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace morvane {

struct FontDeleter {
    void operator()(HFONT font) const { ::DeleteObject(font); }
};
// A font the window made and owns.
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

struct IconDeleter {
    void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
// An icon the window was handed to own, such as the shell's stock open-folder icon.
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// A window's device context for measuring or drawing, with `font` selected into it (none: the
// context's own); the font is deselected and the context released when it goes.
class WindowDrawing {
public:
    explicit WindowDrawing(HWND window, HFONT font = nullptr)
        : window_(window), dc_(::GetDC(window)), previous_(font ? ::SelectObject(dc_, font) : nullptr)
    {
    }
    WindowDrawing(const WindowDrawing&) = delete;
    WindowDrawing& operator=(const WindowDrawing&) = delete;
    ~WindowDrawing()
    {
        if (previous_)
            ::SelectObject(dc_, previous_);
        ::ReleaseDC(window_, dc_);
    }

    HDC Dc() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
    HGDIOBJ previous_;
};

// `value` pixels at 96 dpi, at `dpi`.
inline int Scale(int value, UINT dpi) { return ::MulDiv(value, static_cast<int>(dpi), 96); }

}  // namespace morvane
