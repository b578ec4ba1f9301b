#include "desktop/forms/password_forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <map>

#include "desktop/forms/item_frames.h"
#include "desktop/hyperlink.h"
#include "desktop/masked_edit.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/desktop/item_peer.h"
#include "tests/desktop/standard_forms_check.h"
#include "vault/app/settings.h"
#include "vault/crypt/password_generator.h"
#include "vault/ui/clipboard.h"
#include "widgets/random_password_frame.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

class PasswordForms : public test::DesktopTest {
protected:
    std::string Data() { return Vault().Path() + "/data/default"; }

    std::unique_ptr<TQlPassword> Open(const std::string& uuid) {
        auto item = std::make_unique<TQlPassword>(Vault().Keychain(), uuid);
        item->AssignIndexRow();
        return item;
    }
};

TEST_F(PasswordForms, NewPasswordStoresTitleLocationPasswordAndStrength) {
    TFrmPasswordNew dialog(FormServices());  // kept by the caller for every new password
    std::vector<QString> generated;
    for (const char* title : {"Bank", "Mail"}) {
        test::WhenModal<TFrmPasswordNew>([&](TFrmPasswordNew* shown) {
            EXPECT_EQ(shown->windowTitle(), "Password");
            EXPECT_EQ(shown->edtTitle->text(), "New Password");
            EXPECT_EQ(shown->edtLocation->text(), "");
            EXPECT_EQ(shown->edtLocation->placeholderText(), "Service or Application Name");
            generated.push_back(shown->FrmRandomPassword->edtPassword->text());
            shown->edtTitle->setText(title);
            shown->edtLocation->setText(QString(title).toLower() + ".example");
            test::SaveScreenshot(shown, "password_new");
            QTest::mouseClick(shown->btnOK, Qt::LeftButton);
        });
        const std::string uuid = NewPassword(dialog, Vault().Keychain(), Vault().Categories(), "");
        ASSERT_FALSE(uuid.empty());
        const QString password = generated.back();
        ASSERT_FALSE(password.isEmpty());

        const QJsonObject peer = Peer(uuid);
        EXPECT_EQ(peer["item"]["title"].toString(), title);
        EXPECT_EQ(peer["item"]["typeName"].toString(), "passwords.Password");
        EXPECT_EQ(peer["item"]["location"].toString(), QString(title).toLower() + ".example");
        EXPECT_EQ(peer["secure"]["password"].toString(), password);
        EXPECT_EQ(peer["item"]["openContents"]["passwordStrength"].toInt(-1),
                  GetPasswordStrength(password.toStdString()));
        EXPECT_TRUE(peer["row"].isArray());
        EXPECT_EQ(dialog.Item(), nullptr);
    }
    // Every new item gets a password of its own.
    EXPECT_NE(generated[0], generated[1]);
}

// The prompt in the location box is a hint: OK without touching it stores no
// location, also the second time the kept dialog is used.
TEST_F(PasswordForms, UntouchedLocationIsStoredEmpty) {
    TFrmPasswordNew dialog(FormServices());
    for (const char* location : {"", "router.example", ""}) {
        test::WhenModal<TFrmPasswordNew>([&](TFrmPasswordNew* shown) {
            if (!*location)
                test::SaveScreenshot(shown, "password_new_untouched");
            if (*location)
                QTest::keyClicks(shown->edtLocation, location);
            QTest::mouseClick(shown->btnOK, Qt::LeftButton);
        });
        const std::string uuid = NewPassword(dialog, Vault().Keychain(), Vault().Categories(), "");
        ASSERT_FALSE(uuid.empty());
        const QJsonObject peer = Peer(uuid);
        EXPECT_EQ(peer["item"]["location"].toString(), location) << "typed: " << location;
        EXPECT_EQ(Open(uuid)->GetLocation(), QString(location).toStdU16String());
    }
}

TEST_F(PasswordForms, CancelledNewPasswordLeavesTheVaultAsItWas) {
    const auto before = VaultFiles();
    TFrmPasswordNew dialog(FormServices());
    test::ClickWhenModal<TFrmPasswordNew>("btnCancel",
                                          [](TFrmPasswordNew* shown) { shown->edtTitle->setText("Never"); });
    EXPECT_EQ(NewPassword(dialog, Vault().Keychain(), Vault().Categories(), Vault().FolderUuid()), "");
    EXPECT_EQ(VaultFiles(), before);
}

TEST_F(PasswordForms, AdvancedOptionsFollowTheSetting) {
    for (const bool advanced : {false, true}) {
        Settings().Set(setting::AdvancedOpts, advanced);
        TFrmPasswordNew dialog(FormServices());
        dialog.show();
        EXPECT_EQ(dialog.FrmRandomPassword->btnAdvanced->IsCollapsed(), !advanced);
        // The buttons stay below the generator, inside the dialog, as the
        // options fold and unfold.
        for (int fold = 0; fold < 2; ++fold) {
            QApplication::processEvents();
            EXPECT_GE(dialog.btnOK->y(), dialog.FrmRandomPassword->geometry().bottom()) << fold;
            EXPECT_LE(dialog.btnOK->geometry().bottom(), dialog.height()) << fold;
            EXPECT_EQ(dialog.btnCancel->y(), dialog.btnOK->y());
            dialog.FrmRandomPassword->btnAdvanced->click();
        }
    }
}

// Editing changes the title and the location; the password and its strength stay.
TEST_F(PasswordForms, EditChangesTitleAndLocationOnly) {
    const QJsonObject before = Peer(Vault().PasswordUuid());
    auto item = Open(Vault().PasswordUuid());
    TFrmPasswordEdit dialog(FormServices());
    dialog.LoadItem(item.get());
    EXPECT_EQ(dialog.windowTitle(), "Password");
    EXPECT_EQ(dialog.edtPassword->text(), "Correct-Horse-7");
    EXPECT_TRUE(dialog.edtPassword->isReadOnly());
    dialog.edtTitle->setText("Home router");
    dialog.edtLocation->setText("http://192.168.1.1/");
    dialog.SaveItem();
    dialog.ReleaseItem();

    const QJsonObject after = Peer(Vault().PasswordUuid());
    EXPECT_EQ(after["item"]["title"].toString(), "Home router");
    EXPECT_EQ(after["item"]["location"].toString(), "http://192.168.1.1/");
    EXPECT_EQ(after["secure"]["password"].toString(), "Correct-Horse-7");
    EXPECT_EQ(after["item"]["openContents"], before["item"]["openContents"]);
    EXPECT_EQ(after["row"][2].toString(), "Home router");
}

TEST_F(PasswordForms, DetailFrameShowsMaskedPasswordAndCopiesIt) {
    auto item = Open(Vault().PasswordUuid());
    item->SetLocation(u"https://router.example/admin");
    TFrmPasswordDetail frame(FormServices());
    frame.LoadItem(item.get());
    EXPECT_EQ(frame.Title(), "Router");
    EXPECT_EQ(frame.edtPassword->text(), "Correct-Horse-7");
    EXPECT_EQ(frame.edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(frame.lblLocationValue->GetURL(), "https://router.example/admin");
    EXPECT_TRUE(frame.lblLocationValue->IsLink());
    EXPECT_FALSE(frame.lblGeneratedValue->text().isEmpty());
    EXPECT_EQ(frame.btnCopy->toolTip(), "Copy to Clipboard");

    frame.SetConcealed(false);
    EXPECT_EQ(frame.edtPassword->echoMode(), QLineEdit::Normal);
    frame.SetConcealed(true);
    EXPECT_EQ(frame.edtPassword->echoMode(), QLineEdit::Password);

    QTest::mouseClick(frame.btnCopy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "Correct-Horse-7");
    // Marked as a secret, and cleared again after a while.
    EXPECT_TRUE(Clipboard().HasFormat(TQlClipboard::kSecretHintFormat));
    EXPECT_TRUE(Clipboard().Pending());
    Clipboard().Clear();
}

TEST_F(PasswordForms, EditDialogCopiesThePassword) {
    auto item = Open(Vault().PasswordUuid());
    TFrmPasswordEdit dialog(FormServices());
    dialog.LoadItem(item.get());
    QTest::mouseClick(dialog.btnCopy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "Correct-Horse-7");
    Clipboard().Clear();
    dialog.ReleaseItem();
}

TEST_F(PasswordForms, RegisteredForPasswordsInTheStandardTable) {
    auto item = Open(Vault().PasswordUuid());
    test::ExpectStandardForms<TFrmPasswordDetail, TFrmPasswordEdit>(FormServices(), *item, irPasswords);
}

TEST_F(PasswordForms, Screenshots) {
    auto item = Open(Vault().PasswordUuid());
    item->SetLocation(u"https://router.example/admin");
    QScrollArea pane;
    pane.resize(620, 300);
    TItemForms forms(&pane, &pane, true, StandardItemForms(FormServices()));
    pane.show();
    ASSERT_NE(forms.ShowItem(item.get()), nullptr);
    test::SaveScreenshot(&pane, "password_detail");
    TFrmPasswordEdit dialog(FormServices());
    dialog.LoadItem(item.get());
    dialog.show();
    test::SaveScreenshot(&dialog, "password_edit");
    dialog.ReleaseItem();
}

}  // namespace
}  // namespace quillet
