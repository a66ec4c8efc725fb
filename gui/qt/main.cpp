// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>

#include <csignal>

#include "application_start.h"
#include "fm_main.h"

int main(int argc, char* argv[])
{
#ifdef SIGXFSZ
    // Past a file-size limit a write then fails and is reported, instead of killing the window.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QApplication application(argc, argv);
    morvane::PrepareApplication(application);

    morvane::TfmMain fmMain;
    morvane::FinishStartOnceShown(fmMain);
    fmMain.show();
    application.exec();
    return 0;
}
