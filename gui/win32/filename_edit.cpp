// SPDX-License-Identifier: GPL-3.0-or-later
#include "filename_edit.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "default_error_box.h"
#include "form_layout.h"
#include "picker_dialog.h"
#include "picker_file_name.h"
#include "wide_text_win32.h"

namespace morvane {
namespace {

// The dialog's one filter as the system takes it: label and pattern, then an empty pair.
std::wstring AllFilesFilter()
{
    return Widen(form::AllFilesLabel) + L'\0' + Widen(form::AllFilesPattern) + L'\0' + L'\0';
}

std::wstring TextOf(HWND window)
{
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace

bool ShowOpenFileDialog(OPENFILENAMEW& request) { return ::GetOpenFileNameW(&request) != FALSE; }

FilenameEdit::FilenameEdit(HWND parent, int id, OpenFileDialog openFileDialog)
    : openFileDialog_(std::move(openFileDialog))
{
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE));
    // WS_CLIPSIBLINGS: an edit control paints its whole client area, which the button lies over.
    edit_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS | ES_AUTOHSCROLL, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    browseButton_ = ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | BS_ICON, 0, 0, 0, 0,
                                      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(BrowseButtonId(id))),
                                      instance, nullptr);
    SHSTOCKICONINFO folder{};
    folder.cbSize = sizeof folder;
    HICON icon = nullptr;
    if (SUCCEEDED(::SHGetStockIconInfo(SIID_FOLDEROPEN, SHGSI_ICON | SHGSI_SMALLICON, &folder)) && folder.hIcon)
        icon = folder.hIcon;
    else
        ::ExtractIconExW(L"shell32.dll", -5, nullptr, &icon, 1);  // the shell's open folder, by its resource ID
    folderIcon_.reset(icon);
    ::SendMessageW(browseButton_, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
    ::SetWindowSubclass(edit_, EditProc, 0, reinterpret_cast<DWORD_PTR>(this));
    ::SetWindowSubclass(browseButton_, ButtonProc, 0, reinterpret_cast<DWORD_PTR>(this));
    ::DragAcceptFiles(edit_, FALSE);
}

void FilenameEdit::Place(const RECT& bounds, UINT dpi)
{
    ::MoveWindow(edit_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    // Inside the box's frame at its right end, as in the original component.
    RECT inside{};
    ::GetClientRect(edit_, &inside);
    ::MapWindowPoints(edit_, ::GetParent(edit_), reinterpret_cast<POINT*>(&inside), 2);
    const int width = Scale(form::BrowseButtonWidth, dpi);
    // Just above its box, so the box leaves it unpainted; the form's own stacking stays as made.
    HWND above = ::GetWindow(edit_, GW_HWNDPREV);
    ::SetWindowPos(browseButton_, above ? above : HWND_TOP, inside.right - width, inside.top, width,
                   inside.bottom - inside.top, SWP_NOACTIVATE);
    // Typed text stops short of the button.
    ::SendMessageW(edit_, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, width));
}

std::filesystem::path FilenameEdit::FileName() const { return form::PickerFileName(Narrow(TextOf(edit_))); }

void FilenameEdit::Browse()
{
    std::vector<wchar_t> name(32768, L'\0');
    const form::DialogStart start = form::DialogStartFor(FileName(), lastChosen_);
    const std::wstring& preset = start.presetName.native();
    preset.copy(name.data(), std::min(preset.size(), name.size() - 1));
    // The system's dialog takes no start folder of MAX_PATH characters or more (Wine's faults
    // in it): from such a folder it opens where the system chooses.
    std::wstring initialFolder = start.folder.native();
    if (initialFolder.size() >= MAX_PATH)
        initialFolder.clear();
    const std::wstring filter = AllFilesFilter();
    const std::wstring title = Widen(form::DialogTitle);

    OPENFILENAMEW request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = ::GetAncestor(edit_, GA_ROOT);
    request.lpstrFilter = filter.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = name.data();
    request.nMaxFile = static_cast<DWORD>(name.size());
    request.lpstrInitialDir = initialFolder.empty() ? nullptr : initialFolder.c_str();
    request.lpstrTitle = title.c_str();
    // The current folder is the one relative names are read against: the dialog leaves it alone.
    request.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    if (openFileDialog_(request)) {
        lastChosen_ = std::filesystem::path(std::wstring(name.data()));
        ::SetWindowTextW(edit_, Widen(form::ShownChosenPath(Narrow(lastChosen_.native()))).c_str());
    }
    ::SetFocus(edit_);
}

LRESULT CALLBACK FilenameEdit::EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                        DWORD_PTR self)
{
    auto& picker = *reinterpret_cast<FilenameEdit*>(self);
    switch (message) {
    case WM_SYSKEYDOWN:
        if (wParam == VK_DOWN) {
            CatchEscapingErrors(::GetAncestor(edit, GA_ROOT), [&] { picker.Browse(); });
            return 0;
        }
        break;
    case WM_CHAR:
        // Enter and Esc do nothing here and are never part of the name.
        if (wParam == L'\r' || wParam == L'\n' || wParam == 0x1B)
            return 0;
        break;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(edit, EditProc, 0);
        break;
    }
    return ::DefSubclassProc(edit, message, wParam, lParam);
}

LRESULT CALLBACK FilenameEdit::ButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR self)
{
    auto& picker = *reinterpret_cast<FilenameEdit*>(self);
    // Pressed by the mouse as a push button is, without taking the focus: a button that handed
    // the focus back while it was held let go of the press, and some systems (Wine 10) then
    // sent no click.
    const auto pointerInside = [button, lParam] {
        RECT client{};
        ::GetClientRect(button, &client);
        const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        return ::PtInRect(&client, at) != FALSE;
    };
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        ::SetCapture(button);
        ::SendMessageW(button, BM_SETSTATE, TRUE, 0);
        return 0;
    case WM_MOUSEMOVE:
        if (::GetCapture() == button)
            ::SendMessageW(button, BM_SETSTATE, pointerInside() ? TRUE : FALSE, 0);
        return 0;
    case WM_LBUTTONUP:
        if (::GetCapture() == button) {
            const bool clicked = pointerInside();
            ::ReleaseCapture();
            if (clicked)
                ::SendMessageW(::GetParent(button), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                               reinterpret_cast<LPARAM>(button));
        }
        return 0;
    case WM_CAPTURECHANGED:
        ::SendMessageW(button, BM_SETSTATE, FALSE, 0);
        return 0;
    case WM_SETFOCUS:
        // The button never keeps the focus: it goes straight back to the box.
        ::SetFocus(picker.edit_);
        return 0;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(button, ButtonProc, 0);
        break;
    }
    return ::DefSubclassProc(button, message, wParam, lParam);
}

}  // namespace morvane
