#include "vault/ui/cursors.h"

#include <QCursor>
#include <QGuiApplication>

namespace quillet {
namespace {

int g_busyCount = 0;  // the one process-wide nesting counter; user-interface thread only

}  // namespace

void BeginBusyCursor() {
    if (g_busyCount <= 0)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ++g_busyCount;
}

void EndBusyCursor() {
    if (g_busyCount <= 0)
        return;
    if (--g_busyCount == 0)
        QGuiApplication::restoreOverrideCursor();
}

}  // namespace quillet
