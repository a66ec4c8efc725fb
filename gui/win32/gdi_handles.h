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

// `value` pixels at 96 dpi, at `dpi`.
inline int Scale(int value, UINT dpi) { return ::MulDiv(value, static_cast<int>(dpi), 96); }

}  // namespace morvane
