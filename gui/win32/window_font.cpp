#include "window_font.h"

#include "form_layout.h"
#include "wide_text.h"

namespace morvane {
namespace {

bool SystemHasFace(HDC dc, const std::wstring& face)
{
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    face.copy(wanted.lfFaceName, LF_FACESIZE - 1);
    bool found = false;
    ::EnumFontFamiliesExW(
        dc, &wanted,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM context) -> int {
            *reinterpret_cast<bool*>(context) = true;
            return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

}  // namespace

std::wstring ChooseWindowFontFace()
{
    const std::wstring faces[] = {Widen(form::FontFace), L"Microsoft Sans Serif", L"Tahoma"};
    HDC screen = ::GetDC(nullptr);
    std::wstring chosen = faces[2];
    for (const std::wstring& face : faces) {
        if (SystemHasFace(screen, face)) {
            chosen = face;
            break;
        }
    }
    ::ReleaseDC(nullptr, screen);
    return chosen;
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
