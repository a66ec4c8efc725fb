#include <QApplication>
#include <QIcon>

#include <csignal>

#include "fm_main.h"
#include "qt_translations.h"
#include "window_font.h"

int main(int argc, char* argv[])
{
#ifdef SIGXFSZ
    // Past a file-size limit a write then fails and is reported, instead of killing the window.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QApplication application(argc, argv);
    morvane::InstallRussianQtTranslations(application);
    morvane::UseAProportionalApplicationFont();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/morvane/morvane.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("morvane"));

    morvane::TfmMain fmMain;
    fmMain.show();
    application.exec();
    return 0;
}
