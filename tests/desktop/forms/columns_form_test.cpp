/*
 * Checks the column-mapping dialog TFrmColumns, loaded with five column names of which Name and
 * NAME differ only in case. Choose picks an entry with setCurrentIndex, so the form reacts through
 * the combo box's own signal, as it would for a user. The tests then read the mapping back with
 * GetColumn, check whether OK is enabled, and read the separator with GetSeparator.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "desktop/forms/columns_form.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"

namespace quillet {
namespace {

class ColumnsForm : public test::DesktopTest {
protected:
    ColumnsForm() {
        m_form.SetColumnNames({"Name", "Login", "Secret", "URL", "NAME"});
        m_form.show();
    }
    QComboBox* List(const char* name) { return test::Control<QComboBox>(m_form, name); }
    // Chooses a column in a list as the user does, through the list's own signal.
    void Choose(const char* list, const QString& column) {
        QComboBox* box = List(list);
        // With MatchCaseSensitive, "NAME" finds index 4. MatchFixedString alone ignores case, so
        // "NAME" would find Name at index 0.
        box->setCurrentIndex(box->findText(column, Qt::MatchFixedString | Qt::MatchCaseSensitive));
    }
    bool OkEnabled() { return test::Control<QPushButton>(m_form, "btnOK")->isEnabled(); }

    TFrmColumns m_form;
};

// A column keeps at most one role, and names equal ignoring case count as the same column. OK
// needs a title plus either a user name or a password.
TEST_F(ColumnsForm, AColumnPlaysOneRoleAndOkNeedsATitleAndAUserNameOrPassword) {
    EXPECT_FALSE(OkEnabled());
    Choose("cboTitle", "Name");
    EXPECT_FALSE(OkEnabled());
    Choose("cboUserName", "Name");  // taken from the title
    EXPECT_EQ(m_form.GetColumn(kColumnTitle), -1);
    EXPECT_EQ(m_form.GetColumn(kColumnUserName), 0);
    EXPECT_FALSE(OkEnabled());
    Choose("cboTitle", "NAME");  // the same name ignoring case
    EXPECT_EQ(m_form.GetColumn(kColumnUserName), -1);
    EXPECT_EQ(m_form.GetColumn(kColumnTitle), 4);
    EXPECT_FALSE(OkEnabled());
    Choose("cboPassword", "Secret");
    EXPECT_TRUE(OkEnabled());
    Choose("cboLocation", "Secret");  // the password loses its column again
    EXPECT_FALSE(OkEnabled());
    Choose("cboUserName", "Login");
    EXPECT_TRUE(OkEnabled());
    EXPECT_EQ(m_form.GetColumn(kColumnLocation), 2);
    EXPECT_EQ(m_form.GetColumn(kColumnDescription), -1);
    // Ids outside the known roles, such as 0 and 8, give -1.
    EXPECT_EQ(m_form.GetColumn(0), -1);
    EXPECT_EQ(m_form.GetColumn(8), -1);
    // Each list carries its role.
    for (int role = kColumnTitle; role <= kColumnRoleCount; ++role) {
        int found = 0;
        for (QComboBox* box : m_form.findChildren<QComboBox*>())
            found += box->property("tag").toInt() == role;
        EXPECT_EQ(found, 1) << role;
    }
}

TEST_F(ColumnsForm, TheSeparatorCountsOnlyWhenTicked) {
    auto* check = test::Control<QCheckBox>(m_form, "chkSeparator");
    auto* edit = test::Control<QLineEdit>(m_form, "edtSeparator");
    QString separator;
    // Unticked at first: the edit is disabled and GetSeparator reports false with an empty result.
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(m_form.GetSeparator(separator));
    EXPECT_EQ(separator, "");

    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(4, check->height() / 2));
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(edit->selectedText(), "\\");  // ready to be typed over
    EXPECT_EQ(m_form.focusWidget(), edit);
    // The typed slash replaces the selected backslash, so the separator reads "/".
    QTest::keyClicks(edit, "/");
    EXPECT_TRUE(m_form.GetSeparator(separator));
    EXPECT_EQ(separator, "/");

    check->setChecked(false);
    // Unticking from code disables the edit again, and the separator stops counting.
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(m_form.GetSeparator(separator));
}

TEST_F(ColumnsForm, OkClosesWithTheChoices) {
    // The fixture showed the form non-modally. It is hidden here so that exec opens it as the
    // modal box that WhenModal acts on.
    m_form.hide();
    test::WhenModal<TFrmColumns>([this](TFrmColumns* dlg) {
        Choose("cboTitle", "URL");
        Choose("cboPassword", "Secret");
        test::SaveScreenshot(dlg, "columns_form");
        test::Control<QPushButton>(*dlg, "btnOK")->click();
    });
    ASSERT_EQ(m_form.exec(), QDialog::Accepted);
    // URL is index 3 and Secret is index 2 in the names given to SetColumnNames.
    EXPECT_EQ(m_form.GetColumn(kColumnTitle), 3);
    EXPECT_EQ(m_form.GetColumn(kColumnPassword), 2);
    EXPECT_EQ(m_form.GetColumn(kColumnUserName), -1);
}

}  // namespace
}  // namespace quillet
