// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "gdi_handles.h"

namespace morvane {

// The form's face where the system has it, else the first of its successors that it has:
// "MS Sans Serif", then "Microsoft Sans Serif", then "Tahoma".
std::wstring ChooseWindowFontFace();

// `face` at `pixelHeight` (its height at 96 dpi), for a window at `dpi`.
FontHandle CreateWindowFont(const std::wstring& face, int pixelHeight, UINT dpi);

// `face` whose characters are `devicePixels` high on the screen.
FontHandle CreateFontOfPixels(const std::wstring& face, int devicePixels);

}  // namespace morvane
