/*
 * Tests AskFolderDelete, which shows TFrmDeleteDlg for a folder name and returns the user's
 * choice: 1 for send to trash, 2 for move to unassigned, and 0 for Cancel or Escape. Each choice
 * must sound exactly one question beep on the beep passed in. A second test uses a name with an
 * ampersand and a long name. It checks that the caption shows each literally and fits, that Return
 * does not delete, and that the box has no parent and stays on top.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <ostream>

#include "desktop/forms/delete_dlg.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"

namespace quillet {
namespace {

struct DeleteCase {
    const char* name;
    const char* button;  // nullptr: Escape
    int want;
};

void PrintTo(const DeleteCase& c, std::ostream* os) {
    *os << c.name;
}

class FolderDelete : public test::DesktopTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(FolderDelete, GivesTheChoiceOfTheButton) {
    const DeleteCase& c = GetParam();
    test::WhenModal<TFrmDeleteDlg>([&](TFrmDeleteDlg* dlg) {
        if (c.button)
            test::Control<QPushButton>(*dlg, c.button)->click();
        else
            QTest::keyClick(dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(AskFolderDelete(FormServices().Beep, "Work"), c.want);
    // FormServices().Beep is the beep passed in, and Beeps() reads back what it sounded.
    EXPECT_EQ(Beeps(), std::vector<TBeepType>{TBeepType::Question});
}

INSTANTIATE_TEST_SUITE_P(Buttons, FolderDelete,
                         ::testing::Values(DeleteCase{"SendToTrash", "btnSendToTrash", 1},
                                           DeleteCase{"MoveToUnassigned", "btnMoveToUnassigned", 2},
                                           DeleteCase{"Cancel", "btnCancel", 0},
                                           DeleteCase{"Escape", nullptr, 0}),
                         [](const ::testing::TestParamInfo<DeleteCase>& info) {
                             return std::string(info.param.name);
                         });

class FolderDeleteBox : public test::DesktopTest {};

TEST_F(FolderDeleteBox, NamesTheFolderAsWrittenAndFitsIt) {
    // Enter deletes nothing; the ampersand shows as itself, not as an underlined D.
    for (const QString& name : {QString("R&D"), QString("Projects & plans ").repeated(6).trimmed()}) {
        QString caption, title;
        bool fits = false, captionTooShort = true, onTop = false;
        // A non-null value that is never dereferenced, so the nullptr check below holds only if
        // the callback ran and read a null parent.
        QWidget* parent = reinterpret_cast<QWidget*>(1);
        test::WhenModal<TFrmDeleteDlg>([&](TFrmDeleteDlg* dlg) {
            const auto* label = test::Control<QLabel>(*dlg, "lblCaption");
            caption = label->text();
            title = dlg->windowTitle();
            parent = dlg->parentWidget();
            onTop = dlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            const QFontMetrics metrics(label->font());
            // True when the label's preferred width is less than the caption's width in its font.
            // It is checked only for R&D.
            captionTooShort = label->sizeHint().width() < metrics.horizontalAdvance(caption);
            fits = label->geometry().right() < dlg->width();
            // Names shorter than 5 characters get the short screenshot name.
            test::SaveScreenshot(dlg, name.size() < 5 ? "delete_dlg" : "delete_dlg_long");
            // Return is pressed first, and Cancel closes the box only if Return left it open.
            // Either way the call must come back with 0.
            QTest::keyClick(dlg, Qt::Key_Return);
            if (dlg->isVisible())
                test::Control<QPushButton>(*dlg, "btnCancel")->click();
        });
        EXPECT_EQ(AskFolderDelete(FormServices().Beep, name), 0) << name.toStdString();
        EXPECT_EQ(caption, name + " will be permanently deleted.");
        if (name == "R&D") {
            EXPECT_FALSE(captionTooShort);
        }
        EXPECT_TRUE(fits) << name.toStdString();
        EXPECT_EQ(title, "Confirmation");
        EXPECT_EQ(parent, nullptr);
        EXPECT_TRUE(onTop);
    }
}

}  // namespace
}  // namespace quillet
