/*
 * Places add-on windows over the browser window. BrowserWindowOf reads the browser's window id and
 * rectangle from the controller. BrowserArea turns them into a rectangle to centre over.
 * CentredOnScreen computes the corner and keeps it on the screen. PlaceOverBrowser keeps the
 * window on top, makes it transient for the browser window on X11, and moves it. Outside X11, only
 * the rectangle from the page binding or the pointer's screen is used.
 */
#include "addon/ui/window_place.h"

#include <algorithm>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "addon/ql_dom.h"

namespace quillet::addon {

namespace {

bool OnX11() {
    // "xcb" is the name of Qt's X11 platform plugin; only there can a foreign window id be
    // wrapped.
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The browser's window as a Qt window, owned by the add-on window; null where
// foreign windows cannot be reached (no X11).
QWindow* ForeignWindow(QWidget* owner, TQlWindowId id) {
    // An id of 0 means the browser window is unknown.
    if (id == 0 || !OnX11())
        return nullptr;
    QWindow* foreign = QWindow::fromWinId(static_cast<WId>(id));
    // Parenting the wrapper to the owner's native window makes the owner delete it, so
    // PlaceOverBrowser does not keep or free it.
    if (foreign && owner)
        foreign->setParent(owner->windowHandle());
    return foreign;
}

QRect ScreenArea() {
    // When no screen is under the pointer, the primary screen is used. A missing screen gives an
    // empty rectangle, and PlaceOverBrowser then leaves the window where it is.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

TQlBrowserWindow BrowserWindowOf(TQlDOM& controller) {
    TQlBrowserWindow browser;
    browser.Window = controller.GetWindow(false);
    browser.Rect = controller.GetWindowRect();
    return browser;
}

QRect BrowserArea(const TQlBrowserWindow& browser) {
    // A rectangle from the page binding wins over asking the X server.
    if (browser.Rect.isValid() && !browser.Rect.isEmpty())
        return browser.Rect;
    if (browser.Window != 0 && OnX11()) {
        // This wrapper only serves to read the geometry, so it is deleted right away.
        QWindow* foreign = QWindow::fromWinId(static_cast<WId>(browser.Window));
        const QRect rect = foreign ? foreign->geometry() : QRect();
        delete foreign;
        if (rect.isValid() && !rect.isEmpty())
            return rect;
    }
    return ScreenArea();
}

QPoint CentredOnScreen(const QRect& area, const QSize& size, const QRect& screen) {
    QPoint at(area.left() + area.width() / 2 - size.width() / 2,
              area.top() + area.height() / 2 - size.height() / 2);
    if (screen.isEmpty())
        return at;
    // A browser window partly off the screen must not take the dialog with it.
    at.setX(std::max(screen.left(), std::min(at.x(), screen.right() + 1 - size.width())));
    at.setY(std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - size.height())));
    return at;
}

void PlaceOverBrowser(QWidget* window, const TQlBrowserWindow& browser) {
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (browser.Window != 0 && OnX11()) {
        // winId() forces the native window, so windowHandle() is not null below.
        window->winId();  // the X window must exist to be made transient
        if (QWindow* foreign = ForeignWindow(window, browser.Window))
            window->windowHandle()->setTransientParent(foreign);
    }
    const QRect area = BrowserArea(browser);
    if (area.isEmpty())
        return;
    // The screen is the one under the area's centre, so a browser on a second monitor gets the
    // dialog there.
    QScreen* screen = QGuiApplication::screenAt(area.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen, an empty work area makes CentredOnScreen skip the clamping.
    const QRect work = screen ? screen->availableGeometry() : QRect();
    // The frame size includes the decorations, so the whole window, title bar included, is
    // centred.
    window->move(CentredOnScreen(area, window->frameGeometry().size(), work));
}

}  // namespace quillet::addon
