// SPDX-License-Identifier: GPL-3.0-or-later
// Starts the application, shows one window and quits at its first paint: the wait a user sees
// before the window. Built three times: with Morvane's window, started as the program starts
// it, with a bare window of the same size, and with that bare window showing one line of text
// (which alone loads the fonts).
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>

#ifdef MORVANE_WINDOW
#include "application_start.h"
#include "fm_main.h"
#endif

namespace {

class QuitOnFirstPaint : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            QCoreApplication::quit();
        return false;
    }
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
#ifdef MORVANE_WINDOW
    morvane::PrepareApplication(application);
    morvane::TfmMain window;
    morvane::FinishStartOnceShown(window);
#else
    QWidget window;
    window.setFixedSize(295, 213);
#ifdef WITH_LABEL
    new QLabel(QStringLiteral("Файл с оригинальной прошивкой Январь-7.2+"), &window);
#endif
#endif
    QuitOnFirstPaint quit;
    window.installEventFilter(&quit);
    window.show();
    return application.exec();
}
