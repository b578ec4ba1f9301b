#pragma once

#include <QRect>

#include "addon/page_contract.h"

class QWidget;

namespace quillet::addon {

// Where an add-on window goes: over the browser window, kept above it.
struct TQlBrowserWindow {
    TQlWindowId Window = 0;  // the browser's top-level X11 window; 0 when unknown
    QRect Rect;              // its rectangle on the screen, when the page binding gives one
};

// The browser window of the controller's current tab.
TQlBrowserWindow BrowserWindowOf(TQlDOM& controller);

// The area an add-on window is centred over: the browser window's rectangle
// (from the page binding, else from the X server), else the work area of the
// screen the pointer is on, else the primary screen's.
QRect BrowserArea(const TQlBrowserWindow& browser);

// The top left corner of a window of the size centred over the area (halves
// cut toward zero), moved back inside the screen's work area where the area
// reaches past it; a window larger than the work area keeps its top left on it.
QPoint CentredOnScreen(const QRect& area, const QSize& size, const QRect& screen);

// Keeps the window on top and, on X11 with a known browser window, transient
// for it; then centres it over BrowserArea, on the screen that area is on.
void PlaceOverBrowser(QWidget* window, const TQlBrowserWindow& browser);

}  // namespace quillet::addon
