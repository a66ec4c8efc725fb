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

    // The file this picker names, read from its text by the picker's rule.
    std::filesystem::path FileName() const;

public slots:
    void Browse();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* browseButton_;
    QString startFolder_;
};

}  // namespace morvane
