/*
 * Sets up Qt and runs the main window until the event loop ends; QApplication comes first, as
 * widgets need it.
 */
#include <QApplication>
#include <QIcon>

#include "fm_main.h"
#include "qt_translations.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    morvane::InstallRussianQtTranslations(application);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/morvane/morvane.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("morvane"));

    morvane::TfmMain fmMain;
    fmMain.show();
    application.exec();
    return 0;
}
