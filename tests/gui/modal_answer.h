#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace morvane::testing {

// Answers the next modal window as soon as it appears, so that no test waits on a person.
// Polls for a bounded time; `answer` must close the window.
inline void AnswerNextModal(std::function<void(QWidget* modal)> answer, int triesLeft = 500)
{
    QTimer::singleShot(10, qApp, [answer = std::move(answer), triesLeft]() mutable {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            answer(modal);
        } else if (triesLeft > 0) {
            AnswerNextModal(std::move(answer), triesLeft - 1);
        }
    });
}

}  // namespace morvane::testing
