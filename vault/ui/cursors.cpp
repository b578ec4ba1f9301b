#include "vault/ui/cursors.h"

#include <QCursor>
#include <QGuiApplication>

namespace quillet {

TBusyCursor::TBusyCursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor() {
    QGuiApplication::restoreOverrideCursor();
}

}  // namespace quillet
