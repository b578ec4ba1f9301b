#include "vault/ui/cursors.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/wait_cursor.h"

namespace quillet {
namespace {

using test::ShowsWaitCursor;

TEST(BusyCursor, ShowsUntilTheLastOneGoesInAnyOrder) {
    ASSERT_FALSE(ShowsWaitCursor());
    auto outer = std::make_unique<TBusyCursor>();
    auto inner = std::make_unique<TBusyCursor>();
    EXPECT_TRUE(ShowsWaitCursor());
    outer.reset();  // the first one goes first: the other still runs
    EXPECT_TRUE(ShowsWaitCursor());
    inner.reset();
    EXPECT_FALSE(ShowsWaitCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        TBusyCursor again;
        EXPECT_TRUE(ShowsWaitCursor());
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(BusyCursor, ScopeGuardRestoresOnException) {
    try {
        TBusyCursor busy;
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(ShowsWaitCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace quillet
