// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filename_edit.h"
#include "form_layout.h"
#include "gdi_handles.h"
#include "outcome_box.h"
#include "run_conversion.h"
#include "transfer_direction.h"

namespace morvane {

// The window ID of one of the form's components, by which a test finds it.
int ControlId(const form::Component& component);

// The program's one window: two pickers name the 7.2+ and the 7.2 image, two buttons convert
// either way, and "Выход" closes it. Every outcome is shown by `presentOutcome`.
class TfmMain {
public:
    // The outcome box, the open-file dialog and the conversion are the real ones unless a test
    // passes its own.
    explicit TfmMain(HINSTANCE instance, OutcomePresenter presentOutcome = ShowOutcomeBox,
                     OpenFileDialog openFileDialog = ShowOpenFileDialog, ConversionCommand convert = RunConversion);
    TfmMain(const TfmMain&) = delete;
    TfmMain& operator=(const TfmMain&) = delete;
    ~TfmMain();

    HWND Handle() const { return fmMain_; }
    // Shows the window centred on the primary monitor, with the focus on "Выход".
    void Show();

private:
    static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void LayOut(UINT dpi);
    void OnCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnStaticColour(HDC dc, HWND label);

    void Button2Click();
    void Button1Click();
    void Button3Click();
    // Runs the handler the form's table gives a button.
    void Run(form::Click click);
    // The picker a file-picker row of the table stands for.
    std::unique_ptr<FilenameEdit>& PickerOf(const form::Component& picker);
    void ConvertAndShow(TransferDirection direction, HWND pressed);

    HWND fmMain_ = nullptr;
    HWND Button1 = nullptr;
    HWND URLLabel1 = nullptr;
    std::unique_ptr<FilenameEdit> FilenameEdit1;
    HWND Label1 = nullptr;
    HWND Button2 = nullptr;
    std::unique_ptr<FilenameEdit> FilenameEdit2;
    HWND Label2 = nullptr;
    HWND Button3 = nullptr;

    OutcomePresenter presentOutcome_;
    OpenFileDialog openFileDialog_;
    ConversionCommand convert_;
    std::wstring fontFace_;
    std::vector<FontHandle> fonts_;  // every font a control uses now
    HWND focusBeforeDeactivation_ = nullptr;
};

}  // namespace morvane
