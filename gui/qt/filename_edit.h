#pragma once

#include <QLineEdit>
#include <QString>

#include <filesystem>

class QToolButton;

namespace morvane {

// A one-line file-name box with a browse button at its right end. The button, or Alt+Down
// in the box, opens the platform's open-file dialog; a chosen path with a blank is shown in
// double quotes so that the picker's file name rule reads it back whole.
class FilenameEdit : public QLineEdit {
    Q_OBJECT

public:

    explicit FilenameEdit(QWidget* parent = nullptr);

    // The file this picker names: exactly the one chosen in the dialog while the text is what
    // the dialog put there (a name may hold quotes, which the rule would read otherwise), else
    // the file read from the text by the picker's rule.
    std::filesystem::path FileName() const;

    // Shows the file chosen in the dialog, in double quotes when it has a blank, and keeps it as
    // the file this picker names until the text is changed.
    void TakeChosenFile(const QString& chosen);

public slots:
    void Browse();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* browseButton_;
    QString startFolder_;
    QString chosenText_;               // the text the dialog last put in the box
    std::filesystem::path chosenFile_;  // and the file chosen there
};

}  // namespace morvane
