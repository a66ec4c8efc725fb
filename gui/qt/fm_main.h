// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include "conversion_outcome.h"
#include "filename_edit.h"
#include "form_layout.h"
#include "outcome_box.h"
#include "run_conversion.h"
#include "transfer_direction.h"

class QLabel;
class QPushButton;

namespace morvane {

// The program's one window: two pickers name the 7.2+ and the 7.2 image, two buttons convert
// either way, and "Выход" closes it. Every outcome is shown by `presentOutcome`.
class TfmMain : public QWidget {
    Q_OBJECT

public:
    // The outcome box, the open-file dialog and the conversion are the real ones unless a test
    // passes its own.
    explicit TfmMain(OutcomePresenter presentOutcome = ShowOutcomeBox, OpenFileDialog openFileDialog = ShowOpenFileDialog,
                     ConversionCommand convert = RunConversion, QWidget* parent = nullptr);

private slots:
    void Button2Click();
    void Button1Click();
    void Button3Click();

private:
    using Handler = void (TfmMain::*)();
    // The handler the form's table gives a button.
    static Handler HandlerOf(form::Click click);
    void ConvertAndShow(TransferDirection direction, QPushButton* pressed);

    QPushButton* Button1;
    QLabel* URLLabel1;
    FilenameEdit* FilenameEdit1;
    QLabel* Label1;
    QPushButton* Button2;
    FilenameEdit* FilenameEdit2;
    QLabel* Label2;
    QPushButton* Button3;

    OutcomePresenter presentOutcome_;
    ConversionCommand convert_;
};

}  // namespace morvane
