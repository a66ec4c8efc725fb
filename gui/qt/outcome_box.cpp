#include "outcome_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "conversion_outcome.h"

namespace morvane {

void ShowOutcomeBox(QWidget* parent, const ConversionOutcome& outcome)
{
    const bool isError = outcome.kind == OutcomeKind::Error;
    QString text = QString::fromStdString(outcome.text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    QMessageBox box(isError ? QMessageBox::Critical : QMessageBox::Information,
                    isError ? QStringLiteral("Ошибка") : QStringLiteral("Информация"), text,
                    QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

}  // namespace morvane
