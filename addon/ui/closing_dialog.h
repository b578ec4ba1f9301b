#pragma once

#include <QDialog>

class QTimer;

namespace quillet::addon {

// A window of the add-on that frees itself once it is closed, rejected or
// accepted. Browser events and locks keep arriving while one of our dialogs
// runs its own event loop, and may close the window then; code of the window,
// or code that called it, may be waiting on that dialog further down the
// stack. So the window is only hidden at once and deleted once every event
// loop opened above the one it was made in has ended: the waiting code finds
// it whole, sees Closed() and stops.
class TQlClosingDialog : public QDialog {
    Q_OBJECT
public:
    explicit TQlClosingDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // Closed and waiting to be deleted: never shown again.
    bool Closed() const { return m_closed; }

    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Once, when the window closes: stop what would run on in it.
    virtual void WindowClosed() {}

private:
    void MarkClosed();
    void DeleteWhenOut();

    int m_loopLevel;  // the event loop the window was made in
    bool m_closed = false;
    QTimer* m_waitOut = nullptr;
};

}  // namespace quillet::addon
