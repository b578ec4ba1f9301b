/*
 * Tests the progress dialog made by ShowProgress: its title, message label and fixed size, message
 * changes through SetProgressMessage, and the optional Cancel button with its layout, Cancelled
 * flag and OnCancel callback. It also tests the busy cursor that a dialog without Cancel shows
 * while it exists. The returned pointer owns the dialog, so leaving a scope frees it.
 */
#include "vault/ui/progress_dlg_form.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "tests/desktop/harness/find_control.h"
#include "tests/support/wait_cursor.h"
#include "vault/ui/cursors.h"

namespace quillet {
namespace {

using test::ShowsWaitCursor;

TEST(ProgressDialog, ShowsTheMessageAndChangesIt) {
    QWidget owner;
    auto dlg = ShowProgress(&owner, QStringLiteral("Please wait..."), false);
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Quillet"));
    auto* label = test::Control<QLabel>(*dlg, QStringLiteral("lblMsg"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Please wait..."));
    EXPECT_FALSE(test::HasControl<QPushButton>(*dlg));
    // Without a Cancel button the dialog is exactly 474 by 45.
    EXPECT_EQ(dlg->size(), QSize(474, 45));

    EXPECT_TRUE(SetProgressMessage(dlg.get(), QStringLiteral("Step 2")));
    EXPECT_EQ(label->text(), QStringLiteral("Step 2"));
    // A null dialog gives false instead of changing anything.
    EXPECT_FALSE(SetProgressMessage(nullptr, QStringLiteral("x")));
}

TEST(ProgressDialog, CancelButtonSetsCancelledAndCallsOnCancel) {
    auto dlg = ShowProgress(nullptr, QStringLiteral("Checking..."), true);
    auto* button = test::Control<QPushButton>(*dlg, QStringLiteral("btnCancel"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(button->isDefault());
    // The button starts at y = 45, the height of the dialog without Cancel, and the dialog reaches
    // 16 px below the button's bottom edge.
    EXPECT_EQ(button->y(), 45);
    EXPECT_EQ(dlg->height(), button->geometry().bottom() + 1 + 16);
    // The button is centred horizontally to within one pixel, which allows for odd widths.
    EXPECT_LE(std::abs(button->x() + button->width() / 2 - dlg->width() / 2), 1);

    QObject* sender = nullptr;
    int calls = 0;
    dlg->OnCancel = [&](QObject* s) {
        sender = s;
        ++calls;
    };
    EXPECT_FALSE(dlg->Cancelled);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(dlg->Cancelled);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender, button);
    EXPECT_TRUE(dlg->isVisible());  // the operation decides when it goes

    QTest::keyClick(dlg.get(), Qt::Key_Escape);  // Escape is the Cancel button
    // Escape goes through the same OnCancel path, so the count reaches 2.
    EXPECT_EQ(calls, 2);
}

TEST(ProgressDialog, WithoutCancelShowsTheBusyCursorWhileItLives) {
    ASSERT_FALSE(ShowsWaitCursor());
    {
        auto dlg = ShowProgress(nullptr, QStringLiteral("Wait"), false);
        EXPECT_TRUE(ShowsWaitCursor());
        QTest::keyClick(dlg.get(), Qt::Key_Escape);  // no Cancel: nothing happens
        EXPECT_FALSE(dlg->Cancelled);
        EXPECT_TRUE(dlg->isVisible());
    }
    EXPECT_FALSE(ShowsWaitCursor());
}

TEST(ProgressDialog, FreeingOneWithCancelKeepsTheOperationsBusyCursor) {
    // An outer TBusyCursor stands for an operation's own wait cursor, and freeing a dialog with
    // Cancel must not take that cursor away.
    TBusyCursor operation;
    {
        auto dlg = ShowProgress(nullptr, QStringLiteral("Wait"), true);
        EXPECT_TRUE(ShowsWaitCursor());
    }
    EXPECT_TRUE(ShowsWaitCursor());
}

}  // namespace
}  // namespace quillet
