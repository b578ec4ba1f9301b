#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>
#include <stdexcept>

namespace quillet::test {

// Runs act on the next modal window of type W once it shows (call it before the
// code that opens the window). Fails the test and closes whatever is modal when
// none appears within a minute (a busy machine is slow), so a test never hangs.
template <typename W>
void WhenModal(std::function<void(W*)> act) {
    auto* timer = new QTimer(qApp);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, started, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (W* window = qobject_cast<W*>(modal); window && window->isVisible()) {
            timer->stop();
            timer->deleteLater();
            // An error (a control not found by its name) fails the test here:
            // it must not unwind through the window's event loop.
            try {
                act(window);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                window->close();
            }
        } else if (started->elapsed() > 60000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal " << W::staticMetaObject.className() << " appeared";
            if (modal)
                modal->close();
        }
    });
    timer->start(10);
}

}  // namespace quillet::test
