// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_font.h"

#include "form_layout.h"
#include "wide_text_win32.h"

namespace morvane {
namespace {

// Called for the first face found; Windows' calling convention, as for every callback.
int CALLBACK NoteFaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool SystemHasFace(HDC dc, const std::wstring& face)
{
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    face.copy(wanted.lfFaceName, LF_FACESIZE - 1);
    bool found = false;
    ::EnumFontFamiliesExW(dc, &wanted, NoteFaceFound, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

}  // namespace

std::wstring ChooseWindowFontFace()
{
    const WindowDrawing screen(nullptr);
    for (const std::string_view face : form::FontFaces)
        if (SystemHasFace(screen.Dc(), Widen(face)))
            return Widen(face);
    // The system maps a face it lacks to one of its own.
    return Widen(form::FontFaces.front());
}

FontHandle CreateWindowFont(const std::wstring& face, int pixelHeight, UINT dpi)
{
    return CreateFontOfPixels(face, Scale(pixelHeight, dpi));
}

FontHandle CreateFontOfPixels(const std::wstring& face, int devicePixels)
{
    return FontHandle(::CreateFontW(-devicePixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                    face.c_str()));
}

}  // namespace morvane
