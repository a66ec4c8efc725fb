// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>
#include <QString>

#include <filesystem>
#include <functional>

#include "picker_dialog.h"

class QToolButton;

namespace morvane {

// Shows the open-file dialog over `parent`, opening where `start` says, and returns the path
// chosen, or a null string when the user cancels; a test passes its own to answer it.
using OpenFileDialog = std::function<QString(QWidget* parent, const form::DialogStart& start)>;

// The platform's open-file dialog, titled "Список", with the one filter "Все файлы (*.*)".
QString ShowOpenFileDialog(QWidget* parent, const form::DialogStart& start);

// A one-line file-name box with a browse button at its right end. The button, or Alt+Down
// in the box, opens the platform's open-file dialog; a chosen path with a blank is shown in
// double quotes so that the picker's file name rule reads it back whole.
class FilenameEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit FilenameEdit(OpenFileDialog openFileDialog = ShowOpenFileDialog, QWidget* parent = nullptr);

    // The file this picker names: exactly the one chosen in the dialog while the text is what
    // the dialog put there (a name may hold quotes, which the rule would read otherwise), else
    // the file read from the text by the picker's rule.
    std::filesystem::path FileName() const;
    // The caption the form gives this picker, which tells assistive technology what its browse
    // button picks.
    void SetCaption(const QString& caption);

public slots:
    void Browse();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Shows the file chosen in the dialog, in double quotes when it has a blank, and keeps it as
    // the file this picker names until the text is changed.
    void TakeChosenFile(const QString& chosen);

    QToolButton* browseButton_;
    OpenFileDialog openFileDialog_;
    QString chosenText_;               // the text the dialog last put in the box
    std::filesystem::path chosenFile_;  // and the file chosen there
};

}  // namespace morvane
