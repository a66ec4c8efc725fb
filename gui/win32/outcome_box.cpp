// SPDX-License-Identifier: GPL-3.0-or-later
#include "outcome_box.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dpi.h"
#include "gdi_handles.h"
#include "messages.h"
#include "wide_text_win32.h"

namespace morvane {
namespace {

constexpr int TextId = 100;
constexpr int IconId = 101;

struct BoxState {
    const ConversionOutcome* outcome;
    FontHandle font;
};

// The box's frame as a dialog template with no controls: they are made and placed in pixels
// once the box knows its monitor's DPI.
std::vector<WORD> EmptyDialogTemplate(const std::wstring& caption)
{
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    auto* frame = reinterpret_cast<DLGTEMPLATE*>(words.data());
    frame->style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    frame->dwExtendedStyle = WS_EX_DLGMODALFRAME;
    words.push_back(0);  // no menu
    words.push_back(0);  // the standard dialog class
    words.insert(words.end(), caption.begin(), caption.end());
    words.push_back(0);
    return words;
}

FontHandle MessageFont(UINT dpi)
{
    const LOGFONTW font = MessageFontForDpi(dpi);
    return FontHandle(::CreateFontIndirectW(&font));
}

void CreateControls(HWND box, const BoxState& state)
{
    const bool isError = state.outcome->kind == OutcomeKind::Error;
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(box, GWLP_HINSTANCE));
    HWND icon = ::CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, 0, 0, 0, 0, box,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IconId)), instance, nullptr);
    ::SendMessageW(icon, STM_SETICON,
                   reinterpret_cast<WPARAM>(::LoadIconW(nullptr, isError ? IDI_HAND : IDI_INFORMATION)), 0);
    ::CreateWindowExW(0, L"STATIC", Widen(state.outcome->text).c_str(),
                      WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 0, 0, 0, 0, box,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(TextId)), instance, nullptr);
    HWND ok = ::CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0,
                                0, box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), instance, nullptr);
    ::SetFocus(ok);
}

// Sizes and places the box and its controls at `dpi`: centred on its monitor's work area, or,
// when the box has moved to a monitor of another DPI, where the system suggests.
void LayOut(HWND box, BoxState& state, UINT dpi, const RECT* suggested = nullptr)
{
    const std::wstring text = Widen(state.outcome->text);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(box, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT work = monitor.rcWork;

    const int margin = Scale(12, dpi);
    const int gap = Scale(12, dpi);
    const int iconSize = SystemMetricForDpi(SM_CXICON, dpi);
    const int buttonWidth = Scale(75, dpi);
    const int buttonHeight = Scale(23, dpi);
    // Long lines wrap within about half the screen, a path without blanks at any character.
    const int widest = std::max(Scale(200, dpi), static_cast<int>((work.right - work.left) / 2));
    constexpr UINT textFormat = DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS;

    // The new font is handed to the controls before the old one is let go.
    FontHandle font = MessageFont(dpi);
    RECT textBounds{0, 0, widest, 0};
    TEXTMETRICW metrics{};
    {
        const WindowDrawing drawing(box, font.get());
        ::DrawTextW(drawing.Dc(), text.c_str(), static_cast<int>(text.size()), &textBounds, textFormat | DT_CALCRECT);
        ::GetTextMetricsW(drawing.Dc(), &metrics);
    }
    // DrawText measures advances; a glyph such as "ь" or "n" at a line's end is drawn a pixel
    // or two beyond its own, so the label has that much room more.
    const int textWidth = textBounds.right + std::max(Scale(2, dpi), static_cast<int>(metrics.tmAveCharWidth));
    const int textHeight = textBounds.bottom;
    // A short text stands beside the middle of the icon; a long one starts at its top.
    const int bodyHeight = std::max(textHeight, iconSize);
    const int textTop = margin + (bodyHeight - textHeight) / 2;

    const int clientWidth = std::max(margin + iconSize + gap + textWidth + margin, buttonWidth + 2 * margin);
    const int clientHeight = margin + bodyHeight + margin + buttonHeight + margin;

    HWND label = ::GetDlgItem(box, TextId);
    HWND ok = ::GetDlgItem(box, IDOK);
    ::MoveWindow(::GetDlgItem(box, IconId), margin, margin, iconSize, iconSize, TRUE);
    ::MoveWindow(label, margin + iconSize + gap, textTop, textWidth, textHeight, TRUE);
    ::MoveWindow(ok, (clientWidth - buttonWidth) / 2, margin + bodyHeight + margin, buttonWidth, buttonHeight, TRUE);
    for (HWND control : {label, ok})
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    state.font = std::move(font);

    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRectForDpi(frame, static_cast<DWORD>(::GetWindowLongPtrW(box, GWL_STYLE)),
                           static_cast<DWORD>(::GetWindowLongPtrW(box, GWL_EXSTYLE)), dpi);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = suggested ? suggested->left : work.left + (work.right - work.left - width) / 2;
    const int top = suggested ? suggested->top : work.top + (work.bottom - work.top - height) / 2;
    ::SetWindowPos(box, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        auto* state = reinterpret_cast<BoxState*>(lParam);
        ::SetWindowLongPtrW(box, DWLP_USER, lParam);
        // Nothing may escape into the dialog manager; a box that cannot be laid out still closes.
        try {
            CreateControls(box, *state);
            LayOut(box, *state, DpiOfWindow(box));
        } catch (...) {
        }
        return FALSE;  // the focus is set already
    }
    case WM_DPICHANGED:
        if (auto* state = reinterpret_cast<BoxState*>(::GetWindowLongPtrW(box, DWLP_USER))) {
            try {
                LayOut(box, *state, HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
            } catch (...) {
            }
        }
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(box, IDOK);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace

void ShowOutcomeBox(HWND owner, const ConversionOutcome& outcome)
{
    const bool isError = outcome.kind == OutcomeKind::Error;
    const std::vector<WORD> frame =
        EmptyDialogTemplate(Widen(isError ? messages::ErrorCaption : messages::InformationCaption));
    BoxState state{&outcome, nullptr};
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(owner, GWLP_HINSTANCE));
    ::DialogBoxIndirectParamW(instance, reinterpret_cast<const DLGTEMPLATE*>(frame.data()), owner, BoxProc,
                              reinterpret_cast<LPARAM>(&state));
}

}  // namespace morvane
