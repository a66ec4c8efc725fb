// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QClipboard>
#include <QAbstractProxyModel>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMimeDatabase>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "application_start.h"
#include "conversion_outcome.h"
#include "filename_edit.h"
#include "fm_main.h"
#include "form_layout.h"
#include "modal_answer.h"
#include "qt_inner_names.h"
#include "qt_translations.h"
#include "run_conversion.h"
#include "test_support.h"
#include "window_font.h"

using morvane::FirmwareImage;
using morvane::TfmMain;
using morvane::testing::AnswerNextModal;
namespace fs = std::filesystem;

namespace {

// What one message box looked like while it was open. The fields keep their defaults if no box
// came, or if the modal was no message box, so a test that expected one fails on an empty title or
// text.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    int width = 0;
    int labelHeight = 0;
    QString copied;  // what Ctrl+C put on the clipboard
    int okOffCentre = 0;  // how far the OK button's middle lies from the box's
    QStringList accessibleTexts;  // every name, description and value a screen reader gets
};

// Walks the accessibility tree below `node` depth first and appends each text that is not empty.
// The order is parent before children, and a text may occur twice, for instance where a control
// and its child carry the same name.
void CollectAccessibleTexts(QAccessibleInterface* node, QStringList& texts, int depth = 0)
{
    // A null node is an ordinary end here, as a child may have no interface. The depth runs from 0
    // to 8, so nine levels are read and the walk ends even on a very deep tree.
    if (!node || depth > 8)
        return;
    for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
        if (const QString text = node->text(kind); !text.isEmpty())
            texts << text;
    for (int i = 0; i < node->childCount(); ++i)
        CollectAccessibleTexts(node->child(i), texts, depth + 1);
}

// Records the next message box shown while `context` lives and closes it with `key` on its
// focused control.
std::shared_ptr<ShownBox> AnswerNextBoxOf(QObject* context, Qt::Key key)
{
    // Shared between the caller and the handler, because the box opens after this function has
    // returned. The caller gets the record still empty and may read it once the press that opens
    // the box is over.
    auto shown = std::make_shared<ShownBox>();
    AnswerNextModal(context, [shown, key](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // Another kind of modal, such as a file dialog, is closed unrecorded. Left open, it would
        // keep the press that opened it from returning, and the test would hang instead of
        // failing.
        if (!box) {
            modal->close();
            return;
        }
        shown->title = box->windowTitle();
        // As the user reads it: the box's break opportunities are zero width.
        shown->text = box->text().remove(QChar(0x200B));
        shown->width = box->width();
        // The label is found by Qt's inner name for it and used without a null check;
        // qtsInnerWidgetsHaveTheNamesTheWindowUses is the test that reports a changed name.
        shown->labelHeight = box->findChild<QLabel*>(morvane::qt_inner_names::MessageBoxText)->height();
        // The clipboard is read right after the key, before anything else in the run can replace
        // its content.
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        shown->copied = QApplication::clipboard()->text();
        shown->icon = box->icon();
        // The offset is overwritten for each button, so it means the OK button's only while the
        // box has that single button. Both middles are taken in the box's own coordinates: a box
        // 301 wide has its centre at x 150, and a button centred at 149 gives 1.
        for (QAbstractButton* button : box->buttons()) {
            shown->buttons << button->text();
            shown->okOffCentre = std::abs(button->mapTo(box, button->rect().center()).x() - box->rect().center().x());
        }
        // Has to happen before the closing key: the texts are read from the live widgets of the
        // open box.
        CollectAccessibleTexts(QAccessible::queryAccessibleInterface(box), shown->accessibleTexts);
        // The box's own focus, not the application's: the window behind may still hold it.
        QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, key);
        // A key that works has already hidden the box by now, since its click is handled within
        // keyClick.
        if (box->isVisible())
            box->done(0);  // the key failed; close it anyway so the test can report it
    });
    return shown;
}

// QString holds UTF-16, so the path is handed over in that form and names with Cyrillic letters,
// such as the folder "прошивки" below, come through whole.
QString Native(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

// WCAG's contrast ratio, as a reader of the screen would measure it.
double ContrastRatio(const QColor& a, const QColor& b)
{
    // Relative luminance, from 0 for black to 1 for white. Each channel is first turned from its
    // screen value in 0 to 1 into linear light, with a straight piece near black and a power curve
    // above it. Green weighs most and blue least, so pure blue reaches just 0.0722.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    // Lighter over darker, so the order of the arguments does not matter and the result is at
    // least 1. White on black gives 1.05 / 0.05 = 21. The added 0.05 also keeps black from
    // dividing by zero.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The names a file dialog's list currently shows.
QStringList NamesShown(const QListView* view)
{
    // Reads just the rows under the view's root index, which is the folder on show; the model
    // behind it can hold other folders too. The model fills in the background, so a caller has to
    // ask again until the names it needs are there.
    QStringList names;
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
        names << model->index(row, 0, view->rootIndex()).data().toString();
    return names;
}

// The user's home for the whole run: a folder of the test's own, so that whatever Qt would keep
// there is seen, and the real home is never written.
fs::path UserHome()
{
    // Made on the first call, which comes from initMain, and kept until the process ends. Each
    // later call gives the same path, so dialogRemembersNothing searches the very folder the
    // environment names.
    static const morvane::testing::TempFolder home;
    return home.Path();
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

public:
    // Before the application exists, so that Qt reads these from the start.
    static void initMain()
    {
        // HOME alone would not do: where XDG_CONFIG_HOME is set on the machine, Qt takes it in
        // place of HOME/.config. The last argument, 1, replaces a value that is already there.
        const std::string home = UserHome().string();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    }

private:
    // Tests with their own presenter or dialog assign a new window here. The one from init is then
    // destroyed, and pointers to its controls with it, so controls have to be looked up after the
    // assignment.
    std::unique_ptr<TfmMain> window;

    // Tied to the window of this moment: call it after a test has replaced the window, or the
    // answer goes with the old one and nothing closes the box.
    std::shared_ptr<ShownBox> AnswerNextBox(Qt::Key key = Qt::Key_Return) { return AnswerNextBoxOf(window.get(), key); }
    // The three paths are set by init and lie in this folder, so they are of use from init to
    // cleanup and not in a `_data` slot.
    std::unique_ptr<morvane::testing::TempFolder> folder;
    fs::path plusPath, path72, outputPath;
    // 0x80001 is 524289 bytes, the number the dialog test expects to read in the size column. The
    // 7.2 image is 0x10000, or 65536 bytes, so the two cannot be taken for each other by length.
    FirmwareImage plusImage = morvane::testing::MakeImage(0x80001, 51);
    FirmwareImage image72 = morvane::testing::MakeImage(0x10000, 52);

    // Looks a control up by object name and type together, so a control of the right name but
    // another class counts as missing too. The result belongs to the window and is not null.
    template <typename T>
    T* Find(const char* name)
    {
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        // QVERIFY leaves a function by a plain return, which does not compile where a pointer is
        // returned. qFatal ends the whole run instead, as no test can go on without its control.
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    QLineEdit* Picker(const char* name) { return Find<QLineEdit>(name); }

    // Replaces the window and waits until it is active. Until then no widget has the application's
    // focus, and the tests that send keys to QApplication::focusWidget() would have no receiver. A
    // failed wait marks the test as failed but returns from this helper alone.
    void ShowWindow(morvane::OutcomePresenter presenter = morvane::ShowOutcomeBox,
                    morvane::OpenFileDialog dialog = morvane::ShowOpenFileDialog)
    {
        window = std::make_unique<TfmMain>(std::move(presenter), std::move(dialog));
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

private slots:
    // As the program's start-up does.
    void initTestCase()
    {
        // Both steps need the application object, so they cannot move to initMain, and both come
        // before init makes the first window, which then takes up the Russian texts and the chosen
        // face from the start.
        QVERIFY(morvane::InstallRussianQtTranslations(*qApp));
        morvane::UseAProportionalApplicationFont();
    }

    void init()
    {
        // New for each data row as well, so an output found by a test was made by that test, and
        // the checks that no output exists mean something.
        folder = std::make_unique<morvane::testing::TempFolder>();
        plusPath = *folder / "fw72plus.img";
        path72 = *folder / "template72.img";
        // Where a conversion saves in either direction: beside the 7.2+ file, under its whole name
        // with ".bin" added.
        outputPath = *folder / "fw72plus.img.bin";
        morvane::testing::WriteFile(plusPath, plusImage);
        morvane::testing::WriteFile(path72, image72);
        ShowWindow();
    }

    // The icon waits for the window's first paint, so that decoding it delays no start, and
    // is then set.
    void iconIsSetOnceTheWindowHasBeenPainted()
    {
        // The icon belongs to the application, not to a window. One left from before would end the
        // wait below at once and prove nothing.
        QApplication::setWindowIcon(QIcon());
        TfmMain started;
        morvane::FinishStartOnceShown(started);
        QCOMPARE(QApplication::windowIcon().availableSizes(), QList<QSize>());
        started.show();
        // The wait runs the event loop, which is what lets the window paint and the delayed step
        // follow. The comparison before show() has already proved that arranging it sets no icon
        // by itself.
        QVERIFY(QTest::qWaitFor([] { return !QApplication::windowIcon().availableSizes().isEmpty(); }));
        QCOMPARE(QApplication::windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
    }

    // The inner widgets the window reaches by Qt's own names are still so named: in the dialog
    // the window opens, and in the message box.
    void qtsInnerWidgetsHaveTheNamesTheWindowUses()
    {
        // Stays false if Alt+Down opens no dialog at all, so the check after the key covers that
        // case too.
        bool named = false;
        AnswerNextModal(window.get(), [&](QWidget* modal) {
            named = modal->findChild<QTreeView*>(morvane::qt_inner_names::DialogDetails) &&
                    modal->findChild<QLineEdit*>(morvane::qt_inner_names::DialogFileName);
            modal->close();
        });
        QTest::keyClick(Picker("FilenameEdit1"), Qt::Key_Down, Qt::AltModifier);
        QVERIFY(named);
        // This box is never shown: Qt makes the text label in the constructor, which is enough to
        // look for its name.
        QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("text"));
        QVERIFY(box.findChild<QLabel*>(morvane::qt_inner_names::MessageBoxText));
    }

    void cleanup()
    {
        // The window goes first, while the files its pickers name still exist. Qt Test calls
        // cleanup after a failed test as well, so the next one does not start with leftovers.
        window.reset();
        folder.reset();
    }

    void windowIsAFixedPlainTopLevel()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("Morvane"));
        // Equal smallest and largest sizes are what make the window fixed. Comparing the current
        // size alone would pass for a window the user can still stretch.
        QCOMPARE(window->size(), QSize(295, 213));
        QCOMPARE(window->minimumSize(), QSize(295, 213));
        QCOMPARE(window->maximumSize(), QSize(295, 213));
        QVERIFY(!window->inherits("QDialog"));
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    }

    void componentGeometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        // One row for each entry of the layout table the form describes, so a control added there
        // is tested without a change here.
        for (const morvane::form::Component& component : morvane::form::Components) {
            // The name is a view with a length and need not end in a zero byte, hence the explicit
            // size.
            const QString name = QString::fromLatin1(component.name.data(), qsizetype(component.name.size()));
            const morvane::form::Rectangle& r = component.rectangle;
            // A label gets width and height 0 in its row, the sign for componentGeometry to
            // compare its position and leave its size alone.
            const bool sizedByText = component.kind == morvane::form::ComponentKind::Label;
            QTest::newRow(qPrintable(name))
                << name << QRect(r.left, r.top, sizedByText ? 0 : r.width, sizedByText ? 0 : r.height)
                << QString::fromUtf8(component.text.data(), qsizetype(component.text.size()));
        }
    }

    // Labels size themselves to their text, so only their position is fixed; every text must
    // fit inside its control and the control inside the window, in the face actually chosen.
    void componentGeometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        // Looked up as a plain QWidget, since the rows mix labels, buttons and pickers; the casts
        // further down sort them out.
        QWidget* widget = Find<QWidget>(name.toLatin1().constData());
        QCOMPARE(widget->pos(), geometry.topLeft());
        if (geometry.width() > 0)
            QCOMPARE(widget->size(), geometry.size());
        QVERIFY(QRect(QPoint(0, 0), window->size()).contains(widget->geometry()));

        // Measured with the control's own font, so a substitute face on this machine that runs
        // wider is caught here. The messages name that face.
        const int textWidth = widget->fontMetrics().horizontalAdvance(text);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            QCOMPARE(label->text(), text);
            QVERIFY2(textWidth <= label->width(), qPrintable(widget->font().family()));
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), text);
            // A button needs room for its frame as well, so 8 pixels are added to the text: a
            // caption 60 pixels wide asks for a button of at least 68.
            QVERIFY2(textWidth + 8 <= button->width(), qPrintable(widget->font().family()));
        } else {
            // What is neither a label nor a push button has to be a line edit. A new kind of
            // control in the table needs a branch of its own above, or this cast gives null.
            QCOMPARE(qobject_cast<QLineEdit*>(widget)->text(), text);
        }
    }

    void fontKeepsCaptionsInside()
    {
        QVERIFY(window->font().family() != QStringLiteral("DejaVu Sans"));
        for (const morvane::form::Component& component : morvane::form::Components) {
            const morvane::form::TextStyle& style = component.style;
            auto* control = Find<QWidget>(std::string(component.name).c_str());
            // Compared in pixels because the window has a fixed size in pixels. For a font set in
            // points pixelSize() is -1, so this also shows that the size was given in pixels.
            QCOMPARE(control->font().pixelSize(), style.fontHeight);
            QVERIFY(!control->font().underline());
            const QColor text = control->palette().color(QPalette::WindowText);
            // A style without a colour means the control follows the window's palette, which
            // varies with the desktop, so it is compared with the window and not with a fixed
            // value.
            if (style.colour)
                QCOMPARE(text, QColor(style.colour->red, style.colour->green, style.colour->blue));
            else
                QCOMPARE(text, window->palette().color(QPalette::WindowText));
            // A picker's text box keeps the I-beam of any text box.
            if (component.kind != morvane::form::ComponentKind::FilePicker)
                QCOMPARE(control->cursor().shape(), style.cursor == morvane::form::Cursor::PointingHand
                                                        ? Qt::PointingHandCursor
                                                        : Qt::ArrowCursor);
        }
        auto* url = Find<QLabel>("URLLabel1");
        // The address ends before the Exit button begins.
        QVERIFY(url->geometry().right() < Find<QPushButton>("Button1")->x());
    }

    // The dialog and the boxes are drawn in the application's face, which is never a typewriter one.
    void dialogsAndBoxesTakeAProportionalFace()
    {
        // QFontInfo describes the face the system really matched. QFont would just repeat what was
        // asked for, which may not be installed.
        QVERIFY2(!QFontInfo(QApplication::font()).fixedPitch(), qPrintable(QFontInfo(QApplication::font()).family()));
    }

    void focusStartsOnExitAndTabsInOrder()
    {
        QStringList order;
        for (const morvane::form::Component* component : morvane::form::TabOrder())
            order.append(QString::fromLatin1(component->name.data(), qsizetype(component->name.size())));
        QCOMPARE(QApplication::focusWidget()->objectName(), order.front());
        // Tab from the first control visits the others and wraps round: for an order A, B, C the
        // expected steps are B, C, A. The focus is therefore back on the first control when the
        // backward pass begins.
        const QStringList forward = order.mid(1) << order.front();
        for (const QString& expected : forward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), expected);
        }
        // Shift+Tab from A wraps to the end at once, so the expected steps are the order simply
        // reversed: C, B, A.
        QStringList backward;
        for (auto name = order.crbegin(); name != order.crend(); ++name)
            backward.append(*name);
        for (const QString& expected : backward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget()->objectName(), expected);
        }
    }

    void browseButtonNeverTakesFocus()
    {
        // The button is a child of the line edit and lies inside its rectangle. Without the
        // NoFocus policy it would be an extra stop between the pickers and the buttons and would
        // break the Tab order checked above.
        auto* browse = Picker("FilenameEdit1")->findChild<QToolButton*>("browseButton");
        QVERIFY(browse);
        QCOMPARE(browse->focusPolicy(), Qt::NoFocus);
        QVERIFY(!browse->icon().isNull());
        QCOMPARE(browse->width(), 21);
        QVERIFY(Picker("FilenameEdit1")->rect().contains(browse->geometry()));
        QVERIFY(!Picker("FilenameEdit1")->acceptDrops());
    }

    void exitKeysCloseTheWindow_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void exitKeysCloseTheWindow()
    {
        QFETCH(int, key);
        // Sent to whatever holds the focus on start, so this also depends on the focus beginning
        // on the Exit button. The window is hidden by the key, not destroyed, so it can still be
        // asked afterwards.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QVERIFY(!window->isVisible());
    }

    void escapeAndEnterElsewhereDoNothing()
    {
        // Gives Escape something to clear: the comparison at the end shows that the text survived,
        // while the second picker shows that nothing was filled in.
        Picker("FilenameEdit1")->setText(QStringLiteral("abc"));
        for (const char* name : {"Button1", "FilenameEdit1", "Button2", "FilenameEdit2", "Button3"}) {
            Find<QWidget>(name)->setFocus();
            QTest::keyClick(Find<QWidget>(name), Qt::Key_Escape);
            QVERIFY2(window->isVisible(), name);
            QVERIFY(!QApplication::activeModalWidget());
        }
        // Enter is tried on the pickers alone, since on a button it counts as a press: on Exit it
        // closes the window, as exitKeysCloseTheWindow shows.
        for (const char* name : {"FilenameEdit1", "FilenameEdit2"}) {
            Find<QWidget>(name)->setFocus();
            QTest::keyClick(Find<QWidget>(name), Qt::Key_Return);
            QVERIFY(window->isVisible());
            QVERIFY(!QApplication::activeModalWidget());
        }
        QCOMPARE(Picker("FilenameEdit1")->text(), QStringLiteral("abc"));
        QCOMPARE(Picker("FilenameEdit2")->text(), QString());
    }

    void missingPickersShowTheError_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("plusText");
        QTest::addColumn<QString>("text72");
        // Both buttons with four fillings each, eight rows. The marks in angle brackets stand for
        // paths because Qt Test calls this slot before init, when the folder does not exist yet;
        // the test puts the real paths in.
        for (const char* button : {"Button2", "Button3"}) {
            QTest::addRow("%s, both empty", button) << button << "" << "";
            QTest::addRow("%s, 7.2 empty", button) << button << "<7.2+ image>" << "";
            QTest::addRow("%s, 7.2+ blank", button) << button << "   " << "<7.2 image>";
            QTest::addRow("%s, both blank", button) << button << " \t " << "  ";
        }
    }

    void missingPickersShowTheError()
    {
        QFETCH(QString, button);
        QFETCH(QString, plusText);
        QFETCH(QString, text72);
        plusText.replace(QStringLiteral("<7.2+ image>"), Native(plusPath));
        text72.replace(QStringLiteral("<7.2 image>"), Native(path72));
        Picker("FilenameEdit1")->setText(plusText);
        Picker("FilenameEdit2")->setText(text72);

        const auto shown = AnswerNextBox();
        QTest::mouseClick(Find<QPushButton>(button.toLatin1().constData()), Qt::LeftButton);

        QCOMPARE(shown->title, QStringLiteral("Ошибка"));
        QCOMPARE(shown->icon, QMessageBox::Critical);
        QCOMPARE(shown->text, QStringLiteral("Не задан один из файлов для конвертации"));
        QCOMPARE(shown->buttons, QStringList{QStringLiteral("OK")});
        // The pickers must keep exactly what was typed, blanks and tabs included: they are trimmed
        // for the decision at most, not in the field.
        QCOMPARE(Picker("FilenameEdit1")->text(), plusText);
        QCOMPARE(Picker("FilenameEdit2")->text(), text72);
        QVERIFY(!fs::exists(outputPath));
    }

    void convertsEachWay_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        // `<output>` is replaced in the test, where the folder is known. The two directions end in
        // different texts, so a button wired to the wrong direction fails here as well as on the
        // bytes.
        QTest::newRow("to 7.2") << "Button2"
                                << "Результирующий файл сохранен как <output>"
                                   "\nТеперь открываем его для просмотра как ЭБУ Январь-7.2\n"
                                   "и видим калибровки Январь-7.2+";
        QTest::newRow("to 7.2+") << "Button3"
                                 << "Калибровки перенесены из Январь-7.2 в Январь-7.2+. Результирующий файл сохранен как "
                                    "<output>\nТеперь загружаем его загрузчиком в ЭБУ";
    }

    void convertsEachWay()
    {
        QFETCH(QString, button);
        QFETCH(QString, text);
        text.replace(QStringLiteral("<output>"), Native(outputPath));
        Picker("FilenameEdit1")->setText(Native(plusPath));
        Picker("FilenameEdit2")->setText(Native(path72));

        const auto shown = AnswerNextBox(Qt::Key_Space);
        auto* pressed = Find<QPushButton>(button.toLatin1().constData());
        QTest::mouseClick(pressed, Qt::LeftButton);

        QCOMPARE(shown->title, QStringLiteral("Информация"));
        QCOMPARE(shown->icon, QMessageBox::Information);
        QCOMPARE(shown->text, text);
        // Asks the window for its focus widget rather than the application, so the answer does not
        // depend on whether the window is active again right after the box closed.
        QCOMPARE(window->focusWidget(), pressed);
        // The first image is the base that is kept, the second the source of the block. Button2
        // keeps the 7.2 image and takes the block at 0x75F50 of the 7.2+ one into 0x5F50; Button3
        // does the reverse. The two places differ by 0x70000.
        const FirmwareImage expected = button == "Button2"
                                           ? morvane::testing::ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50)
                                           : morvane::testing::ExpectedTransfer(plusImage, 0x75F50, image72, 0x5F50);
        QVERIFY(morvane::testing::ReadFile(outputPath) == expected);
    }

    void outcomeBoxClosesWithItsKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Esc") << int(Qt::Key_Escape);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void outcomeBoxClosesWithItsKeys()
    {
        QFETCH(int, key);
        // With the first picker left empty the press ends in the box about a missing file, so this
        // test needs no conversion to get a box.
        Picker("FilenameEdit2")->setText(Native(path72));
        auto* pressed = Find<QPushButton>("Button3");
        pressed->setFocus();

        bool closedByKey = false;
        AnswerNextModal(window.get(), [&](QWidget* modal) {
            QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key(key));
            // Noted before the fallback below closes the box. Otherwise a key that does nothing
            // would look like one that works.
            closedByKey = !modal->isVisible();
            if (!closedByKey)
                modal->close();
        });
        QTest::keyClick(pressed, Qt::Key_Space);

        QVERIFY(closedByKey);
        QCOMPARE(window->focusWidget(), pressed);
        QVERIFY(window->isVisible());
    }

    // While a box is open, the window behind takes nothing, from assistive technology either:
    // a screen reader's press on a convert button runs no second conversion.
    void windowIsDisabledWhileItsBoxIsOpen()
    {
        int conversions = 0;
        // Starts at the failing value, so the test cannot pass if the presenter is never called.
        bool enabledWhileShown = true;
        QStringList enabledControls;
        // Counts and returns at once. The pickers are empty in this test and one call is still
        // expected, so the window has to leave the check for missing files to the command.
        morvane::ConversionCommand countingConversion = [&](const fs::path&, const fs::path&, morvane::TransferDirection) {
            ++conversions;
            return morvane::ConversionOutcome{morvane::OutcomeKind::Information, "готово"};
        };
        int boxes = 0;
        window = std::make_unique<TfmMain>(
            [&](QWidget* parent, const morvane::ConversionOutcome&) {
                // A press that got through would bring the presenter here again from within the
                // wait below. Returning at once stops the two from calling each other without end,
                // and the count still gives the failure away.
                if (boxes++ > 0)
                    return;  // a second box, stacked on the first: counted, not pressed on again
                enabledWhileShown = parent->isEnabled();
                for (const morvane::form::Component& component : morvane::form::Components) {
                    auto* control = Find<QWidget>(std::string(component.name).c_str());
                    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(control);
                    // Collected by name instead of as a flag, so that a failure says which
                    // controls were left enabled.
                    if (seen && !seen->state().disabled)
                        enabledControls << control->objectName();
                    if (QAccessibleActionInterface* actions = seen ? seen->actionInterface() : nullptr)
                        if (actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
                            actions->doAction(QAccessibleActionInterface::pressAction());
                }
                // As the box's own event loop would while it is open: a press is a click a
                // moment later.
                QTest::qWait(500);
            },
            morvane::ShowOpenFileDialog, countingConversion);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto* pressed = Find<QPushButton>("Button3");

        QTest::keyClick(pressed, Qt::Key_Space);

        QCOMPARE(conversions, 1);
        QCOMPARE(boxes, 1);
        QVERIFY(!enabledWhileShown);
        QCOMPARE(enabledControls, QStringList());
        // The window must be usable again after the presenter returns, with the focus on the
        // button that started it; a control loses its focus when its window is disabled.
        QVERIFY(window->isEnabled());
        QCOMPARE(window->focusWidget(), pressed);
    }

    void typedPathWithBlankNamingNoFileFailsOnItsFirstWord()
    {
        // Neither the file nor its folder exists, so the typed text is read by the rule and ends
        // at the first blank: ".../no such folder/fw.img" becomes ".../no", the path the error
        // names.
        const fs::path typed = *folder / "no such folder" / "fw.img";
        Picker("FilenameEdit1")->setText(Native(typed));
        Picker("FilenameEdit2")->setText(Native(path72));

        const auto shown = AnswerNextBox();
        QTest::mouseClick(Find<QPushButton>("Button2"), Qt::LeftButton);

        QCOMPARE(shown->title, QStringLiteral("Ошибка"));
        QCOMPARE(shown->text, "Не могу открыть файл " + Native(*folder / "no"));
    }

    void typedPathWithBlankNamingAFileIsUsedWhole()
    {
        // The counterpart of the test above: the whole text names an existing file, and that goes
        // before cutting at the blank. The output name shows which reading was used.
        const fs::path withBlank = *folder / "my firmware.img";
        morvane::testing::WriteFile(withBlank, plusImage);
        Picker("FilenameEdit1")->setText(Native(withBlank));
        Picker("FilenameEdit2")->setText(Native(path72));

        const auto shown = AnswerNextBox();
        QTest::mouseClick(Find<QPushButton>("Button2"), Qt::LeftButton);

        QCOMPARE(shown->title, QStringLiteral("Информация"));
        QVERIFY(fs::exists(*folder / "my firmware.img.bin"));
    }

    void pathPickedInTheDialogIsQuotedAndConverts()
    {
        const fs::path withBlank = *folder / "picked firmware.img";
        morvane::testing::WriteFile(withBlank, plusImage);
        Picker("FilenameEdit2")->setText(Native(path72));

        // Filled inside the handler and compared after the click, since the dialog's widgets
        // cannot be counted on once it has closed. If no dialog came they stay empty and the
        // comparisons fail.
        QString title, filterLabel, openLabel;
        AnswerNextModal(window.get(), [&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            title = dialog->windowTitle();
            if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
                filterLabel = combo->currentText();
            // Qt marks a button's shortcut letter with an ampersand in the text, which is no part
            // of the word the user reads.
            if (auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
                openLabel = buttons->button(QDialogButtonBox::Open)->text().remove(QLatin1Char('&'));
            // Pasted whole into the name field that has the focus, as a user does. Not by
            // selectFile(): it leaves a focused field as it is, and the shown dialog gives the
            // field its focus sooner or later; with the field empty, accepting opens the folder.
            // Nor into a field without the focus: Qt then rewrites it to the bare name of the
            // file its completion selected.
            if (auto* field = dialog->findChild<QLineEdit*>(morvane::qt_inner_names::DialogFileName)) {
                dialog->activateWindow();
                field->setFocus();
                (void)QTest::qWaitFor([&] { return field->hasFocus(); });  // the text compared below shows it
                field->setText(Native(withBlank));
            }
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it; the base dispatches to it
        });
        QTest::mouseClick(Picker("FilenameEdit1")->findChild<QToolButton*>("browseButton"), Qt::LeftButton);

        QCOMPARE(title, QStringLiteral("Список"));
        QCOMPARE(filterLabel, QStringLiteral("Все файлы (*.*)"));
        QCOMPARE(openLabel, QStringLiteral("Открыть"));  // Qt's own texts are Russian too
        // The path holds a blank, so the picker shows it in quotes. Bare, it could be cut at that
        // blank once it is read as typed text.
        QCOMPARE(Picker("FilenameEdit1")->text(), '"' + Native(withBlank) + '"');
        QCOMPARE(window->focusWidget(), Picker("FilenameEdit1"));

        const auto shown = AnswerNextBox();
        QTest::mouseClick(Find<QPushButton>("Button2"), Qt::LeftButton);
        QCOMPARE(shown->title, QStringLiteral("Информация"));
        QVERIFY(fs::exists(*folder / "picked firmware.img.bin"));
    }

    void fileChosenInTheDialogIsTheOneConvertedWhateverItsName()
    {
        // Quotes are legal in names here: read by the rule, the shown text would name "…/ab".
        const fs::path chosen = *folder / "a\"b c.img";
        morvane::testing::WriteFile(chosen, plusImage);
        // A real file under the name the wrong reading gives. Without it that reading would end in
        // an error box; with it, the mistake would convert quietly and shows as "ab.bin".
        morvane::testing::WriteFile(*folder / "ab", plusImage);
        // Qt's own dialog reads quotes in its name field as syntax; the platform's dialog hands
        // such a name back whole, as this one does.
        ShowWindow(morvane::ShowOutcomeBox, [&](QWidget*, const morvane::form::DialogStart&) { return Native(chosen); });
        // Set after ShowWindow, as the new window starts with empty pickers.
        Picker("FilenameEdit2")->setText(Native(path72));
        QTest::mouseClick(Picker("FilenameEdit1")->findChild<QToolButton*>("browseButton"), Qt::LeftButton);
        QCOMPARE(Picker("FilenameEdit1")->text(), '"' + Native(chosen) + '"');

        const auto shown = AnswerNextBox();
        QTest::mouseClick(Find<QPushButton>("Button2"), Qt::LeftButton);
        QCOMPARE(shown->title, QStringLiteral("Информация"));
        QVERIFY(fs::exists(*folder / "a\"b c.img.bin"));
        QVERIFY(!fs::exists(*folder / "ab.bin"));

        // Once the user edits the text, the rule reads it as typed.
        Picker("FilenameEdit1")->setText(Picker("FilenameEdit1")->text() + QStringLiteral(" "));
        // One added blank makes the text differ from what the dialog put there, so the chosen path
        // no longer counts. Quotes are dropped and the blank after the second one ends the name,
        // which leaves ".../ab", and its output now appears.
        const auto edited = AnswerNextBox();
        QTest::mouseClick(Find<QPushButton>("Button2"), Qt::LeftButton);
        QCOMPARE(edited->title, QStringLiteral("Информация"));
        QVERIFY(fs::exists(*folder / "ab.bin"));
    }

    void dialogDetailsReadWholeAndInRussian()
    {
        // A subfolder is needed because its type column is a word of Qt's own, which must read
        // "Папка"; a file's type comes from the MIME database instead.
        fs::create_directory(*folder / "прошивки");
        Picker("FilenameEdit1")->setText(Native(plusPath));
        Picker("FilenameEdit1")->setFocus();

        QStringList cut;
        QString folderType;
        bool listed = false;
        AnswerNextModal(window.get(), [&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            auto* details = dialog ? dialog->findChild<QTreeView*>(morvane::qt_inner_names::DialogDetails) : nullptr;
            if (!details) {
                modal->close();
                return;
            }
            dialog->setViewMode(QFileDialog::Detail);
            QAbstractProxyModel* files = dialog->proxyModel();
            auto* system = qobject_cast<QFileSystemModel*>(files->sourceModel());
            // The view shows a proxy over the file system model, so an index of the model has to
            // be mapped before its row can be read as the user sees it.
            const QModelIndex file = files->mapFromSource(system->index(Native(plusPath)));
            const QModelIndex subfolder = files->mapFromSource(system->index(Native(*folder / "прошивки")));
            // The wait lets the view appear and the folder load. Its result is checked first after
            // the key, because with invalid indexes the type would be empty and no column would
            // seem cut.
            listed = QTest::qWaitFor([&] { return file.isValid() && subfolder.isValid() && details->isVisible(); });
            // QFileSystemModel's columns are name 0, size 1, type 2 and date 3.
            folderType = subfolder.siblingAtColumn(2).data().toString();
            QHeaderView* header = details->header();
            // Starts at 1, leaving out the name column, whose width depends on what the files
            // happen to be called.
            for (int column = 1; column < header->count(); ++column) {
                const QString text = file.siblingAtColumn(column).data().toString();
                // A section narrower than its contents ask for would show them with dots. The cast
                // is needed because QTreeView makes this function protected, while the base class
                // has it public.
                if (header->sectionSize(column) < static_cast<QAbstractItemView*>(details)->sizeHintForColumn(column))
                    cut << text;
            }
            dialog->reject();
        });
        QTest::keyClick(Picker("FilenameEdit1"), Qt::Key_Down, Qt::AltModifier);

        QVERIFY(listed);
        QCOMPARE(folderType, QStringLiteral("Папка"));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String(" | "))));
    }

    void datesAndFileTypesAreRussianWhateverTheSystemLocale()
    {
        // The suite runs under the machine's locale (C.UTF-8 here), not a Russian one.
        const auto cyrillic = [](const QString& text) {
            // The Cyrillic block, U+0400 to U+04FF. One such letter is enough, as the texts also
            // hold digits and blanks.
            return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x400 && c.unicode() < 0x500; });
        };
        QCOMPARE(QLocale().language(), QLocale::Russian);
        // The format with a month name is used because a date in digits alone would look the same
        // in many languages.
        QVERIFY2(cyrillic(QLocale().toString(QDate(2026, 12, 18), QStringLiteral("d MMM"))),
                 qPrintable(QLocale().toString(QDate(2026, 12, 18), QStringLiteral("d MMM"))));
        const QString rawType = QMimeDatabase().mimeTypeForName(QStringLiteral("application/octet-stream")).comment();
        QVERIFY2(cyrillic(rawType), qPrintable(rawType));
    }

    // Busy while converting: the wait cursor, and no input, so that a press meanwhile cannot
    // queue a second conversion; given back before the box, the focus on the button pressed.
    void windowIsBusyWhileAConversionRuns()
    {
        std::optional<Qt::CursorShape> during;
        std::optional<bool> enabledDuring;
        bool restoredBeforeTheBox = false;
        window = std::make_unique<TfmMain>(
            [&](QWidget*, const morvane::ConversionOutcome&) { restoredBeforeTheBox = !QApplication::overrideCursor(); },
            morvane::ShowOpenFileDialog,
            [&](const fs::path& plus, const fs::path& template72, morvane::TransferDirection direction) {
                if (const QCursor* cursor = QApplication::overrideCursor())
                    during = cursor->shape();
                enabledDuring = window->isEnabled();
                return morvane::RunConversion(plus, template72, direction);
            });
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));

        QTest::mouseClick(Find<QPushButton>("Button3"), Qt::LeftButton);

        QCOMPARE(during, std::optional<Qt::CursorShape>(Qt::WaitCursor));
        QCOMPARE(enabledDuring, std::optional<bool>(false));
        QVERIFY(restoredBeforeTheBox);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(window->isEnabled());
        QCOMPARE(QApplication::focusWidget(), Find<QPushButton>("Button3"));
    }

    void outcomeBoxWrapsLongPathsWithinItsUsualWidth()
    {
        // Two hundred equal letters give the layout no blank or hyphen to break at, so the box
        // must offer break places of its own or grow too wide.
        const QString longName = QString(200, QLatin1Char('x')) + QStringLiteral(".img.bin");
        const QString text = QStringLiteral("Результирующий файл сохранен как /home/user/data/") + longName;
        // A message of one line, whose label height is the unit for the last check of this test.
        const auto one = AnswerNextBox();
        morvane::ShowOutcomeBox(window.get(), {morvane::OutcomeKind::Information, "Готово"});
        const auto wrapped = AnswerNextBox();
        morvane::ShowOutcomeBox(window.get(), {morvane::OutcomeKind::Information, text.toStdString()});

        QCOMPARE(wrapped->text, text);
        QCOMPARE(wrapped->copied, text);  // no invisible characters in a copied path
        // A screen reader reads the message exactly, without the break marks.
        QVERIFY2(wrapped->accessibleTexts.contains(text), qPrintable(wrapped->accessibleTexts.join(QLatin1Char('|'))));
        for (const QString& spoken : wrapped->accessibleTexts)
            QVERIFY2(!spoken.contains(QChar(0x200B)), qPrintable(spoken));
        for (const auto& box : {one, wrapped})
            QVERIFY2(box->okOffCentre <= 1, qPrintable(QString::number(box->okOffCentre)));
        const int screenWidth = window->screen()->availableGeometry().width();
        // Half the screen, but at least 600: on a screen 1920 wide the limit is 960, on one 1024
        // wide it is 600.
        QVERIFY2(wrapped->width <= std::max(600, screenWidth / 2), qPrintable(QString::number(wrapped->width)));
        QVERIFY(wrapped->labelHeight >= 3 * one->labelHeight);  // wrapped onto several lines, not cut
    }

    void addressReadsOnLightAndDarkDesktops()
    {
        // The palette belongs to the whole application, so it is put back at the end for the tests
        // that follow.
        const QPalette original = QApplication::palette();
        const struct {
            const char* name;
            QColor background;
            QColor link;
        } desktops[] = {
            {"light", QColor(0xEF, 0xEF, 0xEF), QColor(0x00, 0x00, 0xFF)},
            {"dark grey, dim link", QColor(0x35, 0x35, 0x35), QColor(0x2A, 0x82, 0xDA)},
            {"black, bright link", QColor(0x10, 0x10, 0x10), QColor(0x6C, 0xB4, 0xEE)},
        };
        for (const auto& desktop : desktops) {
            QPalette palette = original;
            palette.setColor(QPalette::Button, desktop.background);
            palette.setColor(QPalette::Window, desktop.background);
            palette.setColor(QPalette::Link, desktop.link);
            QApplication::setPalette(palette);
            // A new window for each palette, so that its colours are worked out under that palette
            // from the beginning.
            ShowWindow();
            const QColor text = Find<QLabel>("URLLabel1")->palette().color(QPalette::WindowText);
            const QColor behind = window->palette().color(QPalette::Window);
            // 0xEF is 239 and counts as light, 0x35 is 53 and 0x10 is 16. On the two dark ones no
            // exact colour is asked for, just enough contrast.
            if (desktop.background.lightness() > 128)
                QCOMPARE(text, QColor(0, 0, 255));  // the described blue stays where it reads
            // 4.5 is WCAG's least ratio for ordinary text. Pure blue on the light background has
            // about 7.5. The dim link on dark grey has just about 3.1, so there the window cannot
            // simply take the palette's link colour.
            QVERIFY2(ContrastRatio(text, behind) >= 4.5, desktop.name);
        }
        QApplication::setPalette(original);
    }

    void pickersShowTheirEdgeOnAnAllDarkPalette()
    {
        const QPalette original = QApplication::palette();
        QPalette dark = original;
        // With all four background roles black, a frame shaded from them would vanish, so an edge
        // that is seen has to come from elsewhere.
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
            dark.setColor(role, Qt::black);
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            dark.setColor(role, Qt::white);
        QApplication::setPalette(dark);
        ShowWindow();
        QLineEdit* picker = Picker("FilenameEdit1");
        const QImage shot = picker->grab().toImage();
        // The picture is taken while the dark palette holds; restoring it before the check means a
        // failure leaves nothing dark for the next test.
        QApplication::setPalette(original);

        // The strongest of the two leftmost columns at half height against the box's black.
        const int middle = shot.height() / 2;
        // Against black the ratio is (L + 0.05) / 0.05, so the limit of 3 asks for a luminance of
        // at least 0.1. Two columns are looked at because a style may leave the outermost one
        // blank.
        const double edge = std::max(ContrastRatio(shot.pixelColor(0, middle), Qt::black),
                                     ContrastRatio(shot.pixelColor(1, middle), Qt::black));
        QVERIFY2(edge >= 3, qPrintable(QString::number(edge)));
    }

    void browseButtonsAndPickersSpeakToAssistiveTechnology()
    {
        // Each browse button says which file it picks: its picker's caption.
        for (const auto& [picker, caption] : {std::pair{"FilenameEdit1", "Label1"}, std::pair{"FilenameEdit2", "Label2"}}) {
            auto* browse = Picker(picker)->findChild<QToolButton*>("browseButton");
            QCOMPARE(browse->toolTip(), QStringLiteral("Выбрать файл"));
            QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(browse);
            QCOMPARE(spoken->text(QAccessible::Name), QStringLiteral("Выбрать файл"));
            // The name is the same on both buttons, so the description is what tells a listener
            // which of the two files is meant.
            QCOMPARE(spoken->text(QAccessible::Description), Find<QLabel>(caption)->text());
        }
        // The window is a window to a screen reader, named by its caption.
        QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window.get());
        QCOMPARE(frame->role(), QAccessible::Window);
        QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("Morvane"));
        // The buddy link ties the caption to its picker for assistive technology, which reads the
        // caption as the field's label.
        QCOMPARE(Find<QLabel>("Label1")->buddy(), Picker("FilenameEdit1"));
        QCOMPARE(Find<QLabel>("Label2")->buddy(), Picker("FilenameEdit2"));
        // No accelerator is made of it: the captions are shown as they are.
        QVERIFY(!Find<QLabel>("Label1")->text().contains(QLatin1Char('&')));
    }

    void dialogListsFilesWithoutADotAndStartsAtTheCurrentName()
    {
        // The filter is labelled "*.*". Taken to the letter it would hide a name without a dot,
        // and the user could not pick such a file.
        morvane::testing::WriteFile(*folder / "nodot", plusImage);
        // One byte less than the smallest 7.2+ image: only the exact size tells them apart.
        morvane::testing::WriteFile(*folder / "short.img", FirmwareImage(0x80000, 1));
        // Chosen for its last digit: Russian uses "байта" after 3 but "байт" after 8 and 9, so the
        // three sizes together test the plural forms.
        morvane::testing::WriteFile(*folder / "three.img", FirmwareImage(18093, 1));
        Picker("FilenameEdit1")->setText(Native(plusPath));
        Picker("FilenameEdit1")->setFocus();

        QString directory;
        QStringList preset;
        QStringList listed;
        QString size, shortSize, threeSize;
        bool detailsShown = false;
        bool everyColumnShown = false;
        QString modified;
        AnswerNextModal(window.get(), [&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            directory = dialog->directory().absolutePath();
            preset = dialog->selectedFiles();
            // The dialog lists the folder in the background; wait until both files are in.
            if (auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"))) {
                (void)QTest::qWaitFor([&] {  // the list is checked below, found or not
                    // Replaced on each try, so after a wait that ran out it still holds the last
                    // list seen, which the failure message prints.
                    listed = NamesShown(view);
                    return listed.contains(QStringLiteral("fw72plus.img")) && listed.contains(QStringLiteral("nodot")) &&
                           listed.contains(QStringLiteral("three.img"));
                });
            }
            // Shown in details from the start, every column whole once the folder is listed.
            if (auto* details = dialog->findChild<QTreeView*>(morvane::qt_inner_names::DialogDetails)) {
                detailsShown = details->isVisible();
                // The columns' total length must fit the visible width. It is waited for because
                // widths can settle only when the rows have arrived.
                everyColumnShown = QTest::qWaitFor(
                    [&] { return details->header()->length() <= details->viewport()->width(); });
            }
            // Its details read in Russian, whatever the system locale: size and date.
            QAbstractProxyModel* files = dialog->proxyModel();
            if (auto* system = files ? qobject_cast<QFileSystemModel*>(files->sourceModel()) : nullptr) {
                const auto sizeOf = [&](const fs::path& path) {
                    return files->mapFromSource(system->index(Native(path))).siblingAtColumn(1).data().toString();
                };
                size = sizeOf(plusPath);
                shortSize = sizeOf(*folder / "short.img");
                threeSize = sizeOf(*folder / "three.img");
                modified = files->mapFromSource(system->index(Native(plusPath))).siblingAtColumn(3).data().toString();
            }
            dialog->reject();
        });
        QTest::keyClick(Picker("FilenameEdit1"), Qt::Key_Down, Qt::AltModifier);

        QVERIFY(detailsShown);
        QVERIFY(everyColumnShown);
        // Grouped by no-break spaces, as Russian writes numbers.
        QCOMPARE(size, QStringLiteral("524\u00A0289 байт"));
        QCOMPARE(shortSize, QStringLiteral("524\u00A0288 байт"));
        QCOMPARE(threeSize, QStringLiteral("18\u00A0093 байта"));
        // Parsing with the exact pattern checks the form, day first and a four-digit year, without
        // depending on when the file was written.
        QVERIFY2(QDateTime::fromString(modified, QStringLiteral("dd.MM.yyyy HH:mm")).isValid(), qPrintable(modified));
        QCOMPARE(directory, Native(folder->Path()));
        QCOMPARE(preset, QStringList{Native(plusPath)});
        QVERIFY2(listed.contains(QStringLiteral("nodot")), qPrintable(listed.join(QLatin1Char(' '))));
        QCOMPARE(Picker("FilenameEdit1")->text(), Native(plusPath));  // Cancel leaves the text
        QCOMPARE(window->focusWidget(), Picker("FilenameEdit1"));
    }

    // What is typed in Qt's own dialog is the file converted, quotes and all.
    void nameTypedInTheDialogIsTheFileConvertedWhateverItsCharacters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("file");
        // In each row the typed text and the file name are the same, so nothing in the field may
        // be taken as syntax or dropped.
        QTest::newRow("a quote inside") << "x\"y.img" << "x\"y.img";
        QTest::newRow("quoted whole") << "\"y.img\"" << "\"y.img\"";
        QTest::newRow("a blank inside") << "x y.img" << "x y.img";
    }
    void nameTypedInTheDialogIsTheFileConvertedWhateverItsCharacters()
    {
        QFETCH(QString, typed);
        QFETCH(QString, file);
        const fs::path chosen = *folder / file.toStdString();
        morvane::testing::WriteFile(chosen, plusImage);
        // The file that remains if the quotes of `"y.img"` are stripped. It exists, so a wrong
        // reading would convert it without an error, and the check for "y.img.bin" at the end
        // finds that out.
        morvane::testing::WriteFile(*folder / "y.img", plusImage);
        Picker("FilenameEdit1")->setText(Native(*folder / "y.img"));
        Picker("FilenameEdit2")->setText(Native(path72));
        Picker("FilenameEdit1")->setFocus();

        AnswerNextModal(window.get(), [&](QWidget* modal) {
            auto* field = modal->findChild<QLineEdit*>(morvane::qt_inner_names::DialogFileName);
            if (!field) {
                modal->close();
                return;
            }
            // Typed as a user types, into the field that has the focus (Qt rewrites the field
            // from the list's selection while it has not).
            modal->activateWindow();
            field->setFocus();
            (void)QTest::qWaitFor([&] { return field->hasFocus(); });  // the text below shows it
            // The dialog opens with the picker's current file in this field, so it is emptied
            // before typing; otherwise the new name could be added to the old one.
            field->clear();
            QTest::keyClicks(field, typed);
            QTest::keyClick(field, Qt::Key_Return);
        });
        QTest::keyClick(Picker("FilenameEdit1"), Qt::Key_Down, Qt::AltModifier);
        // Quotes are added for a blank alone. A path with just a quote inside, like `x"y.img`, is
        // shown bare and still has to convert as chosen.
        QCOMPARE(Picker("FilenameEdit1")->text(), Native(chosen).contains(QLatin1Char(' '))
                                                       ? '"' + Native(chosen) + '"'
                                                       : Native(chosen));

        const auto shown = AnswerNextBox();
        QTest::mouseClick(Find<QPushButton>("Button2"), Qt::LeftButton);
        QCOMPARE(shown->title, QStringLiteral("Информация"));
        QVERIFY(fs::exists(chosen.native() + ".bin"));
        QVERIFY(!fs::exists(*folder / "y.img.bin"));
    }

    // No state outlives a run: the dialog leaves nothing in the user's settings. (The whole
    // test runs with HOME and XDG_CONFIG_HOME in a folder of its own; see main.)
    void dialogRemembersNothing()
    {
        morvane::testing::WriteFile(*folder / "y.img", plusImage);
        Picker("FilenameEdit1")->setText(Native(*folder / "y.img"));
        Picker("FilenameEdit1")->setFocus();
        AnswerNextModal(window.get(), [&](QWidget* modal) {
            // Called by its slot name because accept() is protected in QFileDialog. Accepting
            // matters here: a dialog that saves its state would do so when a file has been taken.
            if (auto* dialog = qobject_cast<QFileDialog*>(modal))
                QMetaObject::invokeMethod(dialog, "accept");
            else
                modal->close();
        });
        QTest::keyClick(Picker("FilenameEdit1"), Qt::Key_Down, Qt::AltModifier);
        QCOMPARE(Picker("FilenameEdit1")->text(), Native(*folder / "y.img"));

        QStringList kept;
        // Searches the home of the whole run, so traces left by earlier tests are found too, and
        // the message lists their paths.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(UserHome()))
            kept.append(QString::fromStdString(entry.path().string()));
        QVERIFY2(kept.isEmpty(), qPrintable(kept.join(QLatin1Char(' '))));
    }

    void errorEscapingAHandlerIsShownAndTheProgramCarriesOn()
    {
        int calls = 0;
        // The presenter stands for a handler that fails. Its exception must be stopped by the
        // program and not leave Qt's event handling, and the box then shown cannot come from this
        // presenter, as it does nothing but throw.
        ShowWindow([&](QWidget*, const morvane::ConversionOutcome&) {
            ++calls;
            throw std::runtime_error("нет ресурсов");
        });

        const auto shown = AnswerNextBox();
        QTest::mouseClick(Find<QPushButton>("Button2"), Qt::LeftButton);

        QCOMPARE(calls, 1);
        QCOMPARE(shown->title, QCoreApplication::applicationName());
        QCOMPARE(shown->icon, QMessageBox::Critical);
        QCOMPARE(shown->text, QStringLiteral("Непредвиденная ошибка: нет ресурсов"));
        QVERIFY(window->isVisible());

        // A second round with the other button shows that the first error left nothing behind,
        // such as a window still disabled.
        const auto again = AnswerNextBox();
        QTest::mouseClick(Find<QPushButton>("Button3"), Qt::LeftButton);
        QCOMPARE(calls, 2);
        QCOMPARE(again->text, QStringLiteral("Непредвиденная ошибка: нет ресурсов"));
    }
};

// The macro's main calls initMain before it makes the QApplication, which is what lets the
// environment take effect. The moc file is included at the end because the class with Q_OBJECT is
// declared in this source and not in a header.
QTEST_MAIN(TestMainWindow)
#include "fm_main_test.moc"
