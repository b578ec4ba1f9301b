#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "tests/desktop/harness/find_control.h"
#include "tests/support/modal.h"

namespace quillet::test {

// Clicks the named button of the next modal window of type W once it shows,
// after prepare (ticking a box, say) ran on it.
template <typename W = QDialog>
void ClickWhenModal(const QString& button, std::function<void(W*)> prepare = {}) {
    WhenModal<W>([button, prepare = std::move(prepare)](W* window) {
        if (prepare)
            prepare(window);
        // A missing button fails the test, and the window is closed (WhenModal).
        Control<QAbstractButton>(*window, button)->click();
    });
}

// Notes every modal window that shows while it lives and closes it, for code
// that must not ask: the test checks Titles() is empty.
class TModalWatch {
public:
    TModalWatch() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            m_titles << modal->windowTitle();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        });
        m_timer.start(10);
    }
    TModalWatch(const TModalWatch&) = delete;
    TModalWatch& operator=(const TModalWatch&) = delete;

    const QStringList& Titles() const { return m_titles; }

private:
    QTimer m_timer;
    QStringList m_titles;
};

}  // namespace quillet::test
