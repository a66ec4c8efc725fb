// SPDX-License-Identifier: GPL-3.0-or-later
#include "fm_main.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QApplication>
#include <QScopeGuard>
#include <QScreen>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "contrast.h"
#include "conversion_run.h"
#include "default_error_box.h"
#include "filename_edit.h"
#include "form_layout.h"
#include "run_conversion.h"
#include "window_font.h"

namespace morvane {
namespace {

QRect Geometry(const form::Rectangle& r) { return {r.left, r.top, r.width, r.height}; }

QString Text(const form::Component& component)
{
    return QString::fromUtf8(component.text.data(), static_cast<qsizetype>(component.text.size()));
}

// The form's colour (the address's blue) where it reads on the background (any light one); on a
// dark desktop the palette's link colour, or a light blue, whichever reads.
QColor ReadableColour(const form::Colour& wanted, const QColor& background)
{
    constexpr double readable = 4.5;
    const QColor blue(wanted.red, wanted.green, wanted.blue);
    if (Contrast(blue, background) >= readable)
        return blue;
    const QColor link = QGuiApplication::palette().color(QPalette::Link);
    if (Contrast(link, background) >= readable)
        return link;
    const QColor lightBlue(0x8A, 0xB4, 0xF8);
    return Contrast(lightBlue, background) > Contrast(blue, background) ? lightBlue : blue;
}

QWidget* MakeControl(QWidget* parent, const form::Component& component, const OpenFileDialog& openFileDialog)
{
    QWidget* control = nullptr;
    switch (component.kind) {
    case form::ComponentKind::Label: {
        auto* label = new QLabel(Text(component), parent);
        label->move(component.rectangle.left, component.rectangle.top);
        control = label;
        break;
    }
    case form::ComponentKind::Button: {
        auto* button = new QPushButton(Text(component), parent);
        button->setGeometry(Geometry(component.rectangle));
        // Enter presses the focused button, as on a Windows form; no button is the default.
        button->setAutoDefault(true);
        control = button;
        break;
    }
    case form::ComponentKind::FilePicker:
        control = new FilenameEdit(openFileDialog, parent);
        control->setGeometry(Geometry(component.rectangle));
        break;
    }
    control->setObjectName(QString::fromLatin1(component.name.data(), static_cast<qsizetype>(component.name.size())));
    const form::TextStyle& style = component.style;
    if (style.fontHeight != form::WindowText.fontHeight)
        control->setFont(ChooseWindowFont(style.fontHeight));
    if (style.colour) {
        QPalette coloured = control->palette();
        coloured.setColor(QPalette::WindowText, ReadableColour(*style.colour, coloured.color(QPalette::Window)));
        control->setPalette(coloured);
    }
    if (style.cursor == form::Cursor::PointingHand)
        control->setCursor(Qt::PointingHandCursor);
    if (component.kind == form::ComponentKind::Label)
        control->adjustSize();
    return control;
}

// A top-level QWidget is a "filler" to Qt's accessibility; this one is the program's window.
QAccessibleInterface* AccessibleMainWindow(const QString&, QObject* object)
{
    auto* window = qobject_cast<TfmMain*>(object);
    return window ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

}  // namespace

TfmMain::TfmMain(OutcomePresenter presentOutcome, OpenFileDialog openFileDialog, ConversionCommand convert,
                 QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                  Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      presentOutcome_(std::move(presentOutcome)), convert_(std::move(convert))
{
    [[maybe_unused]] static const bool accessible = (QAccessible::installFactory(AccessibleMainWindow), true);
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QString::fromUtf8(form::Caption.data(), static_cast<qsizetype>(form::Caption.size())));
    setFont(ChooseWindowFont(form::WindowText.fontHeight));
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);
    setFixedSize(form::ClientWidth, form::ClientHeight);

    // Each control by its row of the table, the row found while compiling.
    std::array<QWidget*, form::Components.size()> controls{};
    for (const form::Component& component : form::Components)
        controls[form::IndexOf(component)] = MakeControl(this, component, openFileDialog);
    const auto control = [&controls](const form::Component& component) { return controls[form::IndexOf(component)]; };
    Button1 = static_cast<QPushButton*>(control(form::ComponentNamed("Button1")));
    URLLabel1 = static_cast<QLabel*>(control(form::ComponentNamed("URLLabel1")));
    FilenameEdit1 = static_cast<FilenameEdit*>(control(form::ComponentNamed("FilenameEdit1")));
    Label1 = static_cast<QLabel*>(control(form::ComponentNamed("Label1")));
    Button2 = static_cast<QPushButton*>(control(form::ComponentNamed("Button2")));
    FilenameEdit2 = static_cast<FilenameEdit*>(control(form::ComponentNamed("FilenameEdit2")));
    Label2 = static_cast<QLabel*>(control(form::ComponentNamed("Label2")));
    Button3 = static_cast<QPushButton*>(control(form::ComponentNamed("Button3")));

    // Tied to their captions for assistive technology; the form has no keyboard accelerators.
    Label1->setBuddy(FilenameEdit1);
    Label2->setBuddy(FilenameEdit2);
    FilenameEdit1->SetCaption(Label1->text());
    FilenameEdit2->SetCaption(Label2->text());

    const auto tabOrder = form::TabOrder();
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
        setTabOrder(control(*tabOrder[i - 1]), control(*tabOrder[i]));
    Button1->setFocus(Qt::OtherFocusReason);

    for (const form::Component& component : form::Components)
        if (component.click != form::Click::None)
            connect(static_cast<QPushButton*>(control(component)), &QPushButton::clicked, this,
                    HandlerOf(component.click));

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfmMain::Handler TfmMain::HandlerOf(form::Click click)
{
    return form::HandlerOf<Handler>(click, {&TfmMain::Button1Click, &TfmMain::Button2Click, &TfmMain::Button3Click});
}

void TfmMain::Button2Click() { ConvertAndShow(TransferDirection::From72PlusTo72, Button2); }

void TfmMain::Button1Click() { close(); }

void TfmMain::Button3Click() { ConvertAndShow(TransferDirection::From72To72Plus, Button3); }

void TfmMain::ConvertAndShow(TransferDirection direction, QPushButton* pressed)
{
    CatchEscapingErrors(this, [&] {
        std::optional<ConversionOutcome> outcome;
        const form::ConversionSteps steps{
            .showBusy =
                [this](bool on) {
                    if (on)
                        QApplication::setOverrideCursor(Qt::WaitCursor);
                    else
                        QApplication::restoreOverrideCursor();
                    setEnabled(!on);
                },
            // The box, a window of its own, stays enabled.
            .showOutcome =
                [&] {
                    setEnabled(false);
                    const auto enableAgain = qScopeGuard([this] { setEnabled(true); });
                    presentOutcome_(this, *outcome);
                },
            .focusPressed = [pressed] { pressed->setFocus(Qt::OtherFocusReason); },
        };
        form::ConvertAndShow(steps,
                             [&] { outcome = convert_(FilenameEdit1->FileName(), FilenameEdit2->FileName(), direction); });
    });
}

}  // namespace morvane
