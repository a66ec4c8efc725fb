// SPDX-License-Identifier: GPL-3.0-or-later
#include "application_start.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QWidget>

#include "qt_translations.h"
#include "window_font.h"

namespace morvane {
namespace {

// Sets the icon once, after the first paint of the window it watches, and goes.
class AfterFirstPaint : public QObject {
public:
    explicit AfterFirstPaint(QWidget& window) : QObject(&window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Queued: the paint itself goes first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    QApplication::setWindowIcon(QIcon(QStringLiteral(":/morvane/morvane.png")));
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

void PrepareApplication(QApplication& application)
{
    InstallRussianQtTranslations(application);
    UseAProportionalApplicationFont();
    QGuiApplication::setDesktopFileName(QStringLiteral("morvane"));
}

void FinishStartOnceShown(QWidget& window) { new AfterFirstPaint(window); }

}  // namespace morvane
