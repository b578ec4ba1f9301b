#include "widgets/desktop_app.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>

#include "platform/dialog_frame.h"

namespace quillet {

namespace {

// Without the hints named, the window manager is left to decorate a dialog
// as it likes, which can mean minimise and maximise buttons; before its
// window is mapped, a plain dialog names a title, a menu and a close button.
// A manager that reads the window's type rather than those hints is told by
// the type, on every showing: Qt writes the type afresh when the flags change.
// A progress window is a tool window, and goes without them too.
void LeaveOutMinMaxButtons(QDialog& dialog) {
    const Qt::WindowFlags flags = dialog.windowFlags();
    const Qt::WindowFlags type = flags & Qt::WindowType_Mask;
    if ((type != Qt::Dialog && type != Qt::Tool) ||
        (flags & (Qt::WindowMinMaxButtonsHint | Qt::FramelessWindowHint)))
        return;
    if (!(flags & Qt::CustomizeWindowHint)) {
        const Qt::WindowFlags plain = flags | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        dialog.overrideWindowFlags(plain);
        if (QWindow* window = dialog.windowHandle())
            window->setFlags(plain);
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && dialog.windowHandle())
        platform::LeaveOutMinMaxButtonsByType(x11->connection(),
                                              static_cast<std::uint32_t>(dialog.windowHandle()->winId()));
}

// A dialog with a parent that closes gives the keyboard back to that window;
// every dialog goes without minimise and maximise buttons.
class TFocusReturn : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Shown, the window exists but is not mapped yet.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow())
                LeaveOutMinMaxButtons(*dialog);
            return false;
        }
        if (event->type() != QEvent::Hide || !watched->isWidgetType())
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isWindow() && dialog->parentWidget())
            ReturnKeyboardTo(dialog->parentWidget()->window(), dialog);
        return false;
    }
};

}  // namespace

void ReturnKeyboardTo(QWidget* opener, QWidget* closed) {
    if (!opener)
        return;
    // Once the closing is done: a dialog that closes its own opener as well
    // passes the keyboard on to that one's opener.
    QTimer::singleShot(0, opener, [opener = QPointer<QWidget>(opener), closed = QPointer<QWidget>(closed)] {
        if (!opener || !opener->isVisible() || opener->isMinimized() || (closed && closed->isVisible()))
            return;
        QWidget* active = QApplication::activeWindow();
        if (active && active != opener && active->isVisible())
            return;
        opener->activateWindow();
    });
}

void InitDesktopApplication(QApplication& app) {
    QApplication::setApplicationName("TamberQuillet");
    QApplication::setOrganizationName("Tamberworks");
    // One look on every desktop: the forms are laid out for it.
    if (QStyle* style = QStyleFactory::create("Fusion"))
        app.setStyle(style);
    app.installEventFilter(new TFocusReturn(&app));
}

}  // namespace quillet
