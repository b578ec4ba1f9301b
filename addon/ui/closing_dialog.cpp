#include "addon/ui/closing_dialog.h"

#include <QCloseEvent>
#include <QThread>
#include <QTimer>

namespace quillet::addon {

namespace {

int LoopLevel() {
    return QThread::currentThread()->loopLevel();
}

// How often a closed window looks whether the dialogs above it have ended.
constexpr int kWaitOutMs = 10;

}  // namespace

TQlClosingDialog::TQlClosingDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_loopLevel(LoopLevel()) {}

// reject() and accept() close a dialog without a close event; close() of a
// shown dialog comes here too, through its reject().
void TQlClosingDialog::done(int result) {
    QDialog::done(result);
    MarkClosed();
}

// A window never shown (the hot key's popup) closes without done().
void TQlClosingDialog::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    if (event->isAccepted())
        MarkClosed();
}

void TQlClosingDialog::MarkClosed() {
    if (m_closed)
        return;
    m_closed = true;
    hide();
    WindowClosed();
    DeleteWhenOut();
}

void TQlClosingDialog::DeleteWhenOut() {
    // A deferred deletion asked for inside a dialog's loop would run in that
    // loop, under the code that waits on the dialog: it is asked for only once
    // the loop the window was made in runs again. There it waits, as ever,
    // until the code that closed the window has returned.
    if (LoopLevel() <= m_loopLevel) {
        deleteLater();
        return;
    }
    if (!m_waitOut) {
        m_waitOut = new QTimer(this);
        m_waitOut->setInterval(kWaitOutMs);
        connect(m_waitOut, &QTimer::timeout, this, [this] {
            if (LoopLevel() > m_loopLevel)
                return;
            m_waitOut->stop();
            deleteLater();
        });
    }
    m_waitOut->start();
}

}  // namespace quillet::addon
