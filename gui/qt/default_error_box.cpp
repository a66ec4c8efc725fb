// SPDX-License-Identifier: GPL-3.0-or-later
#include "default_error_box.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace morvane {

void ShowDefaultErrorBox(QWidget* parent, const QString& message)
{
    try {
        QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                        QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    } catch (...) {
        // Nothing is left to show it with; carrying on matters more than the message.
    }
}

}  // namespace morvane
