/*
 * Builds the fixed-size main window from Qt widgets and ties its three buttons to their handlers.
 * Both conversion buttons meet in ConvertAndShow, which reads the two file fields, runs the
 * conversion on the calling thread and passes the outcome to the presenter given at construction.
 * The widgets are children of the window, which deletes them with itself.
 */
#include "fm_main.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <utility>

#include "default_error_box.h"
#include "filename_edit.h"
#include "run_conversion.h"
#include "window_font.h"

namespace morvane {
namespace {

constexpr QSize ClientSize(295, 213);

// Returns the widget it was given, with its own type, so that creating, naming and placing fit in
// one expression.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, const QRect& geometry)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, QPoint at, const QString& text)
{
    // Only the position counts here; adjustSize then fits the label to its text in the font it has
    // at that moment.
    auto* label = Place(new QLabel(text, parent), name, QRect(at, QSize()));
    label->adjustSize();
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& geometry, const QString& text)
{
    auto* button = Place(new QPushButton(text, parent), name, geometry);
    // Enter presses the focused button, as on a Windows form; no button is the default.
    button->setAutoDefault(true);
    return button;
}

}  // namespace

// CustomizeWindowHint drops the default title bar hints, so the window gets just those listed: a
// title and a close button, with no minimise or maximise.
TfmMain::TfmMain(OutcomePresenter presentOutcome, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                  Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      presentOutcome_(std::move(presentOutcome))
{
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Morvane"));
    // Set before any child exists, so that the labels inherit this font and are measured with it.
    setFont(ChooseWindowFont(11));
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);
    setFixedSize(ClientSize);

    URLLabel1 = MakeLabel(this, "URLLabel1", {16, 184}, QStringLiteral(MORVANE_HOMEPAGE_URL));
    URLLabel1->setFont(ChooseWindowFont(13));
    QPalette blue = URLLabel1->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    URLLabel1->setPalette(blue);
    URLLabel1->setCursor(Qt::PointingHandCursor);
    // Measured again, because MakeLabel sized the label in the window's smaller font.
    URLLabel1->adjustSize();

    Label1 = MakeLabel(this, "Label1", {8, 8}, QStringLiteral("Файл с оригинальной прошивкой Январь-7.2+"));
    Label2 = MakeLabel(this, "Label2", {8, 48}, QStringLiteral("Файл с оригинальной прошивкой Январь-7.2 (шаблон)"));
    Button1 = MakeButton(this, "Button1", {168, 176, 121, 25}, QStringLiteral("Выход"));
    FilenameEdit1 = Place(new FilenameEdit(this), "FilenameEdit1", {8, 24, 281, 21});
    Button2 = MakeButton(this, "Button2", {8, 96, 281, 25}, QStringLiteral("Конвертировать из Я-7.2+ в Я-7.2"));
    FilenameEdit2 = Place(new FilenameEdit(this), "FilenameEdit2", {8, 64, 281, 21});
    Button3 = MakeButton(this, "Button3", {6, 136, 281, 25}, QStringLiteral("Конвертировать из Я-7.2 в Я-7.2+"));

    // Each call places its second widget after its first, so the calls must run as a chain in this
    // order. The focus starts on the exit button.
    setTabOrder(Button1, FilenameEdit1);
    setTabOrder(FilenameEdit1, Button2);
    setTabOrder(Button2, FilenameEdit2);
    setTabOrder(FilenameEdit2, Button3);
    Button1->setFocus(Qt::OtherFocusReason);

    connect(Button1, &QPushButton::clicked, this, &TfmMain::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfmMain::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TfmMain::Button3Click);

    // Centres within the area that taskbars leave free: with 1920 by 1040 available, (959, 519) -
    // (147, 106) puts the window at (812, 413).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfmMain::Button2Click() { ConvertAndShow(TransferDirection::From72PlusTo72, Button2); }

void TfmMain::Button1Click() { close(); }

void TfmMain::Button3Click() { ConvertAndShow(TransferDirection::From72To72Plus, Button3); }

void TfmMain::ConvertAndShow(TransferDirection direction, QPushButton* pressed)
{
    // The lambda captures locals by reference, so it must run before this call returns. Presenting
    // the outcome inside it puts errors from the presenter under the same guard as those from the
    // conversion.
    CatchEscapingErrors(this, [&] {
        const ConversionOutcome outcome =
            RunConversion(FilenameEdit1->FileName(), FilenameEdit2->FileName(), direction);
        presentOutcome_(this, outcome);
    });
    // Kept outside the lambda, so an exception caught there does not skip it.
    pressed->setFocus(Qt::OtherFocusReason);
}

}  // namespace morvane
