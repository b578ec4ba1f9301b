#pragma once

#include <QCursor>
#include <QGuiApplication>

namespace quillet::test {

// Whether the application shows the busy (wait) cursor over its windows.
inline bool ShowsWaitCursor() {
    const QCursor* c = QGuiApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor;
}

}  // namespace quillet::test
