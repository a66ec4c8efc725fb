#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace morvane::testing {

// Answers the next modal window as soon as it appears, so that no test waits on a person.
// Looks for it for up to a minute, however slowly a busy machine runs the timers; `answer`
// must close the window.
inline void AnswerNextModal(std::function<void(QWidget* modal)> answer,
                            QDeadlineTimer deadline = QDeadlineTimer(60'000))
{
    QTimer::singleShot(10, qApp, [answer = std::move(answer), deadline]() mutable {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            answer(modal);
        } else if (!deadline.hasExpired()) {
            AnswerNextModal(std::move(answer), deadline);
        }
    });
}

}  // namespace morvane::testing
