#include "vault/ui/cursors.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>

namespace quillet {
namespace {

bool ShowsWaitCursor() {
    const QCursor* c = QGuiApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor;
}

TEST(BusyCursor, NestsAndIgnoresAnUnpairedEnd) {
    ASSERT_FALSE(ShowsWaitCursor());
    BeginBusyCursor();
    BeginBusyCursor();
    EndBusyCursor();
    EXPECT_TRUE(ShowsWaitCursor());
    EndBusyCursor();
    EXPECT_FALSE(ShowsWaitCursor());
    EndBusyCursor();  // one too many: changes nothing
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    BeginBusyCursor();
    EXPECT_TRUE(ShowsWaitCursor());
    EndBusyCursor();
}

TEST(BusyCursor, ScopeGuardRestoresOnException) {
    try {
        TBusyCursor busy;
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(ShowsWaitCursor());
}

}  // namespace
}  // namespace quillet
