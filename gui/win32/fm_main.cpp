// SPDX-License-Identifier: GPL-3.0-or-later
#include "fm_main.h"

#include <commctrl.h>

#include <optional>
#include <stdexcept>
#include <utility>

#include "conversion_run.h"
#include "default_error_box.h"
#include "dpi.h"
#include "form_layout.h"
#include "messages.h"
#include "run_conversion.h"
#include "wide_text_win32.h"
#include "window_font.h"

namespace morvane {
namespace {

constexpr wchar_t WindowClass[] = L"TfmMain";
// The dialog frame: a caption with a close box only, not resizable.
constexpr DWORD WindowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD WindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // Windows takes a system colour here as its index plus one, which keeps index 0 apart from a
    // null brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = WindowClass;
    // The icon shows on the taskbar and in the task switcher; the dialog frame keeps it out of the caption.
    windowClass.hIcon = ::LoadIconW(instance, L"MAINICON");
    ::RegisterClassExW(&windowClass);
}

RECT Scaled(const form::Rectangle& r, UINT dpi)
{
    // The right and bottom edges are scaled as positions, not as a scaled width added to a scaled
    // left, so rectangles that touch on the form still touch after rounding.
    return {Scale(r.left, dpi), Scale(r.top, dpi), Scale(r.left + r.width, dpi), Scale(r.top + r.height, dpi)};
}

HWND ControlOf(HWND window, const form::Component& component) { return ::GetDlgItem(window, ControlId(component)); }

// A label that shows the hand pointer. A named function, not a lambda: Windows calls it with
// its own calling convention, which on 32-bit x86 is not the C++ default.
LRESULT CALLBACK PointingHandProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_SETCURSOR) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    }
    return ::DefSubclassProc(control, message, wParam, lParam);
}

}  // namespace

// Counting from 100 keeps clear of IDOK (1) and IDCANCEL (2), which the dialog manager sends.
// Index 3 gives 103, and if that is a picker its browse button has 1103.
int ControlId(const form::Component& component) { return 100 + static_cast<int>(form::IndexOf(component)); }

// The callbacks are stored before the body runs because WM_CREATE, handled inside CreateWindowExW,
// already hands openFileDialog_ to the pickers.
TfmMain::TfmMain(HINSTANCE instance, OutcomePresenter presentOutcome, OpenFileDialog openFileDialog,
                 ConversionCommand convert)
    : presentOutcome_(std::move(presentOutcome)), openFileDialog_(std::move(openFileDialog)), convert_(std::move(convert)),
      fontFace_(ChooseWindowFontFace())
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    // The result is not checked: if the class is already registered the earlier registration
    // serves, and if there is none the creation below fails and throws.
    RegisterWindowClass(instance, WindowProc);
    // Created hidden; its size and place are known once it knows its monitor's DPI.
    fmMain_ = ::CreateWindowExW(WindowExStyle, WindowClass, Widen(form::Caption).c_str(), WindowStyle, 0, 0, 0, 0,
                                nullptr, nullptr, instance, this);
    if (!fmMain_)
        throw std::runtime_error(std::string(messages::WindowNotCreated));
}

TfmMain::~TfmMain()
{
    // WM_CLOSE may have destroyed the window already. If not, the messages sent during destruction
    // still find the members alive, as those go only after this body.
    if (::IsWindow(fmMain_))
        ::DestroyWindow(fmMain_);
}

void TfmMain::Show()
{
    const UINT dpi = DpiOfWindow(fmMain_);
    RECT frame{0, 0, Scale(form::ClientWidth, dpi), Scale(form::ClientHeight, dpi)};
    AdjustWindowRectForDpi(frame, WindowStyle, WindowExStyle, dpi);
    MONITORINFO primary{};
    primary.cbSize = sizeof primary;
    ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary);
    // The work area leaves out the taskbar. On one from 0 to 1920, a window 400 wide starts at
    // (1920 - 400) / 2 = 760.
    const RECT& work = primary.rcWork;
    // The frame grows outward from a client area at 0,0, so left and top are now negative and the
    // size is a difference.
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    ::SetWindowPos(fmMain_, nullptr, work.left + (work.right - work.left - width) / 2,
                   work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER);
    LayOut(dpi);
    ::ShowWindow(fmMain_, SW_SHOW);
    ::UpdateWindow(fmMain_);
    ::SetFocus(Button1);
}

void TfmMain::CreateControls()
{
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(fmMain_, GWLP_HINSTANCE));
    // The Tab key follows the order of creation, so the table's order matters. The controls have
    // no size until LayOut runs.
    for (const form::Component& component : form::Components) {
        const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(component)));
        const std::wstring text = Widen(component.text);
        switch (component.kind) {
        case form::ComponentKind::Label:
            // SS_NOTIFY lets the address label have its own cursor; no label has an accelerator.
            ::CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_NOTIFY, 0,
                              0, 0, 0, fmMain_, id, instance, nullptr);
            break;
        case form::ComponentKind::Button:
            ::CreateWindowExW(0, L"BUTTON", text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0,
                              0, fmMain_, id, instance, nullptr);
            break;
        case form::ComponentKind::FilePicker:
            PickerOf(component) = std::make_unique<FilenameEdit>(fmMain_, ControlId(component), openFileDialog_);
            break;
        }
    }
    Button1 = ControlOf(fmMain_, form::ComponentNamed("Button1"));
    URLLabel1 = ControlOf(fmMain_, form::ComponentNamed("URLLabel1"));
    Label1 = ControlOf(fmMain_, form::ComponentNamed("Label1"));
    Button2 = ControlOf(fmMain_, form::ComponentNamed("Button2"));
    Label2 = ControlOf(fmMain_, form::ComponentNamed("Label2"));
    Button3 = ControlOf(fmMain_, form::ComponentNamed("Button3"));
    for (const form::Component& component : form::Components) {
        if (component.style.cursor != form::Cursor::PointingHand)
            continue;
        ::SetWindowSubclass(ControlOf(fmMain_, component), PointingHandProc, 0, 0);
    }
}

namespace {

SIZE TextExtent(HWND control, HFONT font, const std::wstring& text)
{
    const WindowDrawing drawing(control, font);
    SIZE extent{};
    ::GetTextExtentPoint32W(drawing.Dc(), text.c_str(), static_cast<int>(text.size()), &extent);
    return extent;
}

}  // namespace

// Works from the form's unscaled figures each time, so rounding does not build up over repeated
// DPI changes.
void TfmMain::LayOut(UINT dpi)
{
    // The new fonts are handed to the controls before the old ones are let go.
    std::vector<FontHandle> fonts;
    std::vector<std::pair<int, HFONT>> fontOfHeight;
    // Makes one font for each height and shares it among the components; the pairs only borrow
    // handles that `fonts` owns.
    const auto fontOf = [&](int height) {
        for (const auto& [made, font] : fontOfHeight)
            if (made == height)
                return font;
        fonts.push_back(CreateWindowFont(fontFace_, height, dpi));
        fontOfHeight.emplace_back(height, fonts.back().get());
        return fonts.back().get();
    };
    for (const form::Component& component : form::Components) {
        const RECT bounds = Scaled(component.rectangle, dpi);
        HFONT font = fontOf(component.style.fontHeight);
        if (component.kind == form::ComponentKind::FilePicker) {
            FilenameEdit& picker = *PickerOf(component);
            ::SendMessageW(picker.Edit(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            picker.Place(bounds, dpi);
            continue;
        }
        HWND control = ControlOf(fmMain_, component);
        int width = bounds.right - bounds.left;
        int height = bounds.bottom - bounds.top;
        if (component.kind == form::ComponentKind::Label) {
            // A label is as large as its text. Where the face the system has runs wider than
            // the form's, the text would pass the window's edge or run under its neighbour: it
            // takes a pixel smaller font until it fits whole.
            const std::wstring text = Widen(component.text);
            const int roomEnd = Scale(form::LabelRoomEnd(component), dpi);
            SIZE extent = TextExtent(control, font, text);
            FontHandle narrowed;
            // For a regular size of 13, left 200 and room to 300, a text 104 wide ends at 304, so
            // 12 is tried; if it is then 98 wide it ends at 298 and the loop stops. The smallest
            // size tried is 2, kept even if the text is still too wide.
            for (int pixels = Scale(component.style.fontHeight, dpi) - 1;
                 bounds.left + extent.cx > roomEnd && pixels > 1; --pixels) {
                // This frees the previous trial font, which no control has been given yet.
                narrowed = CreateFontOfPixels(fontFace_, pixels);
                font = narrowed.get();
                extent = TextExtent(control, font, text);
            }
            // It is kept out of fontOfHeight, so the next label of the same height starts again
            // from the regular size.
            if (narrowed)
                fonts.push_back(std::move(narrowed));
            width = extent.cx;
            height = extent.cy;
        }
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        ::MoveWindow(control, bounds.left, bounds.top, width, height, TRUE);
    }
    // WM_SETFONT leaves the font with its sender, so fonts_ has to hold these for as long as the
    // controls draw with them.
    fonts_ = std::move(fonts);
}

LRESULT CALLBACK TfmMain::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // CreateWindowExW passes its last argument, the object, along with this message. The handle is
    // stored now because CreateControls needs it before that call returns.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TfmMain*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->fmMain_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TfmMain*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE, when no object is
    // attached yet.
    if (!self)
        return ::DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = 0;
    bool handled = false;
    CatchEscapingErrors(window, [&] {
        result = self->HandleMessage(message, wParam, lParam);
        handled = true;
    });
    return handled ? result : 0;
}

LRESULT TfmMain::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        CreateControls();
        return 0;
    case WM_COMMAND:
        OnCommand(wParam, lParam);
        return 0;
    case WM_CTLCOLORSTATIC:
        return OnStaticColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_ACTIVATE:
        // As a dialog does: the focus leaves with the window and comes back to the same control.
        if (LOWORD(wParam) == WA_INACTIVE) {
            focusBeforeDeactivation_ = ::GetFocus();
        } else if (focusBeforeDeactivation_ && ::IsChild(fmMain_, focusBeforeDeactivation_)) {
            ::SetFocus(focusBeforeDeactivation_);
            // Passing the message on would let DefWindowProcW focus the window itself and take the
            // focus from the control just restored.
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(fmMain_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        LayOut(HIWORD(wParam));
        return 0;
    }
    case WM_CLOSE:
        ::DestroyWindow(fmMain_);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(fmMain_, message, wParam, lParam);
}

void TfmMain::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // No control has the ID IDOK, so the dialog manager's Enter comes with a null handle, while a
    // real click carries its button's.
    HWND from = reinterpret_cast<HWND>(lParam);
    // The dialog manager turns Enter into IDOK and Esc into IDCANCEL. Enter presses the focused
    // button; elsewhere both do nothing: the form has no default or cancel button.
    if (LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED && !from) {
        HWND focus = ::GetFocus();
        for (const form::Component& component : form::Components)
            if (component.click != form::Click::None && focus == ControlOf(fmMain_, component))
                ::SendMessageW(focus, BM_CLICK, 0, 0);
        return;
    }
    // Edit notifications such as EN_CHANGE end here. Esc passes, since its code 0 equals
    // BN_CLICKED, but its null handle matches no control below.
    if (HIWORD(wParam) != BN_CLICKED)
        return;
    // A handler may close the window: nothing of it is looked at afterwards.
    for (const form::Component& component : form::Components) {
        if (component.kind == form::ComponentKind::FilePicker && from == PickerOf(component)->BrowseButton())
            return PickerOf(component)->Browse();
        if (component.click != form::Click::None && from == ControlOf(fmMain_, component))
            return Run(component.click);
    }
}

std::unique_ptr<FilenameEdit>& TfmMain::PickerOf(const form::Component& picker)
{
    // Compares addresses, so `picker` must be the table's own element: a copy of FilenameEdit1's
    // entry would yield FilenameEdit2.
    return &picker == &form::ComponentNamed("FilenameEdit1") ? FilenameEdit1 : FilenameEdit2;
}

void TfmMain::Run(form::Click click)
{
    using Handler = void (TfmMain::*)();
    if (const Handler handler = form::HandlerOf<Handler>(
            click, {&TfmMain::Button1Click, &TfmMain::Button2Click, &TfmMain::Button3Click}))
        (this->*handler)();
}

LRESULT TfmMain::OnStaticColour(HDC dc, HWND label)
{
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    for (const form::Component& component : form::Components) {
        const std::optional<form::Colour>& colour = component.style.colour;
        if (colour && ControlOf(fmMain_, component) == label)
            ::SetTextColor(dc, RGB(colour->red, colour->green, colour->blue));
    }
    // The system owns this brush, so nobody frees it. It matches the window class's background, so
    // no box shows around a label.
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
}

void TfmMain::Button2Click() { ConvertAndShow(TransferDirection::From72PlusTo72, Button2); }

// Takes the same way out as the close box. The message is sent, not posted, so the window is
// already destroyed when this returns.
void TfmMain::Button1Click() { ::SendMessageW(fmMain_, WM_CLOSE, 0, 0); }

void TfmMain::Button3Click() { ConvertAndShow(TransferDirection::From72To72Plus, Button3); }

void TfmMain::ConvertAndShow(TransferDirection direction, HWND pressed)
{
    CatchEscapingErrors(fmMain_, [&] {
        std::optional<ConversionOutcome> outcome;
        HCURSOR before = nullptr;
        const form::ConversionSteps steps{
            .showBusy =
                [&](bool on) {
                    if (on)
                        before = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
                    ::EnableWindow(fmMain_, !on);
                    if (!on)
                        ::SetCursor(before);
                },
            // The box disables the window itself, and enables it again before it closes: a
            // window still disabled then would send the activation to another program.
            .showOutcome = [&] { presentOutcome_(fmMain_, *outcome); },
            .focusPressed = [pressed] { ::SetFocus(pressed); },
        };
        form::ConvertAndShow(steps,
                             [&] { outcome = convert_(FilenameEdit1->FileName(), FilenameEdit2->FileName(), direction); });
    });
}

}  // namespace morvane
