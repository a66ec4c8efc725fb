// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace morvane::testing {

// Answers the next modal window as soon as it appears, so that no test waits on a person.
// Looks for it for up to a minute, however slowly a busy machine runs the timers, and never
// after `context` (the test's window) is gone, so that it cannot answer a later test's window;
// `answer` must close the window, and is called again while it has not.
inline void AnswerNextModal(QObject* context, std::function<void(QWidget* modal)> answer,
                            QDeadlineTimer deadline = QDeadlineTimer(60'000))
{
    QTimer::singleShot(10, context, [context, answer = std::move(answer), deadline]() mutable {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            answer(modal);
            // A window may not close at the first answer (a file dialog not yet active on a
            // busy machine): it is answered again until it is gone.
            if (QApplication::activeModalWidget() == modal && modal->isVisible()) {
                if (!deadline.hasExpired())
                    AnswerNextModal(context, std::move(answer), deadline);
                else
                    modal->close();  // a failed test, never one that waits for ever
            }
        } else if (!deadline.hasExpired()) {
            AnswerNextModal(context, std::move(answer), deadline);
        }
    });
}

}  // namespace morvane::testing
