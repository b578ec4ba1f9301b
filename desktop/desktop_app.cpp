#include "desktop/desktop_app.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>

namespace quillet {

namespace {

// A dialog that closes gives the keyboard back to the window that opened it.
// Left to the window manager, the keyboard may go to another program's window.
class TFocusReturn : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Hide || !watched->isWidgetType())
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->isWindow() || !dialog->parentWidget())
            return false;
        QPointer<QWidget> opener = dialog->parentWidget()->window();
        QPointer<QDialog> closed = dialog;
        // Once the closing is done: a dialog closing its own opener goes on to that one's opener.
        QTimer::singleShot(0, opener, [opener, closed] {
            if (!opener || !opener->isVisible() || opener->isMinimized() || (closed && closed->isVisible()))
                return;
            // Another window of ours that took the keyboard meanwhile keeps it.
            QWidget* active = QApplication::activeWindow();
            if (active && active != opener && active->isVisible())
                return;
            opener->activateWindow();
        });
        return false;
    }
};

}  // namespace

void InitDesktopApplication(QApplication& app) {
    QApplication::setApplicationName("TamberQuillet");
    QApplication::setOrganizationName("Tamberworks");
    // One look on every desktop: the forms are laid out for it.
    if (QStyle* style = QStyleFactory::create("Fusion"))
        app.setStyle(style);
    app.installEventFilter(new TFocusReturn(&app));
}

}  // namespace quillet
