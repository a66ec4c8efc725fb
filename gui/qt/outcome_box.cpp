// SPDX-License-Identifier: GPL-3.0-or-later
#include "outcome_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "conversion_outcome.h"
#include "messages.h"
#include "qt_inner_names.h"

namespace morvane {
namespace {

constexpr QChar BreakOpportunity(0x200B);  // zero width space: a line may break here, nothing shows
// A name longer than this with nowhere to break may break inside, rather than be cut off.
constexpr int LongestUnbroken = 24;

// The text as shown: a path may wrap after each folder separator, and a long name anywhere,
// so the box keeps its usual width and nothing is cut off.
QString WithBreakOpportunities(const QString& text)
{
    QString shown;
    shown.reserve(text.size() + text.size() / 8);
    int unbroken = 0;
    for (const QChar c : text) {
        if (unbroken == LongestUnbroken) {
            shown += BreakOpportunity;
            unbroken = 0;
        }
        shown += c;
        if (c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            shown += BreakOpportunity;
            unbroken = 0;
        } else {
            unbroken = c.isSpace() ? 0 : unbroken + 1;
        }
    }
    return shown;
}

// Copies the text as it was given, and gives it so to assistive technology: the break
// opportunities must never end up in a pasted path or be read out.
class OutcomeMessageBox : public QMessageBox {
public:
    OutcomeMessageBox(Icon icon, const QString& title, const QString& text, QWidget* parent)
        : QMessageBox(icon, title, WithBreakOpportunities(text), NoButton, parent), plainText_(text)
    {
        setTextInteractionFlags(Qt::NoTextInteraction);
        // Qt offers no public way to name the text's label to assistive technology.
        if (auto* label = findChild<QLabel*>(qt_inner_names::MessageBoxText))
            label->setAccessibleName(text);
        // The button stands in the middle, as on the form's own boxes.
        if (auto* buttons = findChild<QDialogButtonBox*>())
            buttons->setCenterButtons(true);
        ForgetQtsOwnView();
    }

    const QString& PlainText() const { return plainText_; }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::Copy)) {
            QApplication::clipboard()->setText(plainText_);
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

private:
    void ForgetQtsOwnView();

    QString plainText_;
};

// Qt's own view of a message box reads its text as shown, break opportunities and all.
class AccessibleOutcomeBox : public QAccessibleWidget {
public:
    explicit AccessibleOutcomeBox(OutcomeMessageBox* box) : QAccessibleWidget(box, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text kind) const override
    {
        const auto* box = static_cast<const OutcomeMessageBox*>(widget());
        switch (kind) {
        case QAccessible::Name:
            return box->windowTitle();
        case QAccessible::Value:
        case QAccessible::Description:
            return box->PlainText();
        default:
            return QAccessibleWidget::text(kind);
        }
    }
};

QAccessibleInterface* AccessibleOutcomeBoxFactory(const QString&, QObject* object)
{
    auto* box = dynamic_cast<OutcomeMessageBox*>(object);
    return box ? new AccessibleOutcomeBox(box) : nullptr;
}

// Newer Qt makes its view of a message box while the box is built, when it is not yet this
// class, and keeps it: that one goes, so that the next look makes this class's own.
void OutcomeMessageBox::ForgetQtsOwnView()
{
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(this);
    if (view && !dynamic_cast<AccessibleOutcomeBox*>(view))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(view));
}

}  // namespace

void ShowOutcomeBox(QWidget* parent, const ConversionOutcome& outcome)
{
    [[maybe_unused]] static const bool accessible = (QAccessible::installFactory(AccessibleOutcomeBoxFactory), true);
    const bool isError = outcome.kind == OutcomeKind::Error;
    QString text = QString::fromStdString(outcome.text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    const std::string_view caption = isError ? messages::ErrorCaption : messages::InformationCaption;
    OutcomeMessageBox box(isError ? QMessageBox::Critical : QMessageBox::Information,
                          QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())), text, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

}  // namespace morvane
