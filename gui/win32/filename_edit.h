// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <filesystem>
#include <functional>
#include <string>

#include "gdi_handles.h"

namespace morvane {

// Shows the open-file dialog as GetOpenFileNameW does; a test passes its own to see what the
// dialog is asked for and to answer it.
using OpenFileDialog = std::function<bool(OPENFILENAMEW& request)>;

bool ShowOpenFileDialog(OPENFILENAMEW& request);

// The window ID of the browse button of the picker whose box has the ID `pickerId`.
constexpr int BrowseButtonId(int pickerId) { return pickerId + 1000; }

// A one-line file-name box with a browse button at its right end. The button (whose clicks
// reach the parent, which passes them on to Browse()), or Alt+Down in the box, opens the
// system's open-file dialog; a chosen path with a blank is shown in double
// quotes so that the picker's file-name rule reads it back whole.
class FilenameEdit {
public:
    FilenameEdit(HWND parent, int id, OpenFileDialog openFileDialog);
    FilenameEdit(const FilenameEdit&) = delete;
    FilenameEdit& operator=(const FilenameEdit&) = delete;

    HWND Edit() const { return edit_; }
    HWND BrowseButton() const { return browseButton_; }

    // Places the box at `bounds` (client pixels of its parent) and its button inside its right end.
    void Place(const RECT& bounds, UINT dpi);

    // The file this picker names, read from its text by the picker's rule.
    std::filesystem::path FileName() const;

    void Browse();

private:
    static LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR self);
    static LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR self);

    HWND edit_;
    HWND browseButton_;
    IconHandle folderIcon_;
    OpenFileDialog openFileDialog_;
    std::filesystem::path lastChosen_;  // where this picker's previous choice left the dialog
};

}  // namespace morvane
