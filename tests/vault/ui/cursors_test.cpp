#include "vault/ui/cursors.h"

#include <gtest/gtest.h>

#include "tests/support/wait_cursor.h"

namespace quillet {
namespace {

using test::ShowsWaitCursor;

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
