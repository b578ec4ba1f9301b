/*
 * Checks that dialogs with foldable sections keep OK and Cancel inside the screen's free area as
 * sections open, on a primary screen 800 pixels high. SmallScreen measures each button in global
 * coordinates against that area and places a dialog either centred or low on the screen.
 * Screenshots are saved for inspection.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <vector>

#include "desktop/forms/generate_password_form.h"
#include "desktop/forms/wallet_forms.h"
#include "tests/desktop/harness/browse_vault.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/screenshot.h"
#include "vault/items/ql_items.h"
#include "widgets/random_password_frame.h"
#include "widgets/speed_button.h"

// Dialogs whose sections open, on a screen 800 pixels high: whatever the
// person opens, OK and Cancel stay on the screen.
namespace quillet {
namespace {

class SmallScreen : public test::DesktopTest {
protected:
    // The available area, excluding space the platform reserves for panels.
    static QRect Room() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    static void ExpectOnScreen(const QWidget* widget, const char* what) {
        // The widget's own rectangle in screen coordinates; all of it must lie inside Room.
        const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        EXPECT_TRUE(Room().contains(global)) << what << " at " << global.y() << ".." << global.bottom();
    }

    // Shown where the window manager puts a new dialog: in the middle of the screen.
    static void ShowCentred(QWidget& dialog) {
        // Shown before measuring, so frameGeometry reflects the laid-out window.
        dialog.show();
        QRect frame = dialog.frameGeometry();
        frame.moveCenter(Room().center());
        dialog.move(frame.topLeft());
    }
};

TEST_F(SmallScreen, TheCreditCardDialogKeepsOKAndCancelOnTheScreenAsEverySectionOpens) {
    // The checks only mean something on the 800-pixel screen the test main sets up.
    ASSERT_EQ(Room().height(), 800);
    test::TBrowseVault browse(Environment().Root(), Settings());
    TQlWalletItem card(browse.Keychain(), browse.WalletUuid());  // "Visa card"
    card.AssignIndexRow();
    TFrmWalletItemEdit dialog(FormServices());
    dialog.LoadItem(&card);
    ShowCentred(dialog);
    ExpectOnScreen(dialog.btnOK, "OK at the start");

    int opened = 0;
    for (TWalletGroupBox* box : dialog.GroupBoxes()) {
        TQlSpeedButton* fold = box->CollapseButton();
        // Only sections that start collapsed are opened and counted.
        if (!fold || !fold->IsCollapsed())
            continue;
        // The click lands 5 pixels below the box's top edge, halfway across; the check after it
        // requires that this opens the section.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, 5));
        ++opened;
        EXPECT_FALSE(fold->IsCollapsed()) << "the section the person opened stays open";
        // After each section opens, the whole frame must still fit the screen's height.
        EXPECT_LE(dialog.frameGeometry().height(), Room().height());
        ExpectOnScreen(dialog.btnOK, "OK");
        ExpectOnScreen(dialog.btnCancel, "Cancel");
    }
    EXPECT_EQ(opened, 2);  // "Contact Information" and "Additional Details"
    test::SaveScreenshot(&dialog, "credit_card_every_section_opened");
    dialog.ReleaseItem();
}

TEST_F(SmallScreen, TheGeneratorsAdvancedOptionsNeverPushItsButtonsOffTheScreen) {
    TFrmGeneratePassword dialog(FormServices());
    TQlSpeedButton* advanced = dialog.FrmRandomPassword->btnAdvanced;
    // Start collapsed so the click below opens the advanced options.
    if (!advanced->IsCollapsed())
        advanced->SetCollapsed(true);
    dialog.show();
    // Low on the screen, its foot just above the bottom edge.
    dialog.move(dialog.x(), Room().bottom() - dialog.frameGeometry().height() - 2);
    ExpectOnScreen(dialog.btnOK, "OK before");

    advanced->click();
    ASSERT_FALSE(advanced->IsCollapsed());
    ExpectOnScreen(dialog.btnOK, "OK");
    ExpectOnScreen(dialog.btnCancel, "Cancel");
}

}  // namespace
}  // namespace quillet
