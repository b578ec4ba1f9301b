#include "desktop/forms/identity_forms.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "desktop/forms/item_frames.h"
#include "desktop/masked_edit.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/desktop/item_peer.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/lock_holder.h"
#include "tests/support/mock_dialogs.h"
#include "vault/items/identity.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// --- FormatPhone

struct PhoneCase {
    const char* name;
    TQlPhone phone;
    const char* shown;
};

class FormatPhoneTest : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(FormatPhoneTest, BuildsTheNumberFromThePartsPresent) {
    QString text = QStringLiteral("left over");
    FormatPhone(GetParam().phone, text);
    EXPECT_EQ(text, QString::fromUtf8(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Phones, FormatPhoneTest,
    ::testing::Values(PhoneCase{"AllParts", {"1", "555", "123", "4567"}, "+1 (555) 123-4567"},
                      PhoneCase{"AreaAndLocal", {"", "555", "", "4567"}, "(555)4567"},
                      PhoneCase{"LocalOnly", {"", "", "", "4567"}, "4567"},
                      PhoneCase{"CountryOnly", {"44", "", "", ""}, "+44"},
                      PhoneCase{"ExchangeAndLocal", {"", "", "123", "4567"}, "123-4567"},
                      PhoneCase{"CountryAndLocal", {"1", "", "", "4567"}, "+1-4567"},
                      PhoneCase{"BlankPartsAreAbsent", {" ", "  ", "\t", "4567"}, "4567"},
                      PhoneCase{"PresentPartsKeepTheirBlanks", {"1 ", "", " 123", ""}, "+1   123"},
                      PhoneCase{"Nothing", {}, ""}),
    [](const ::testing::TestParamInfo<PhoneCase>& info) { return std::string(info.param.name); });

TEST(FormatBirthDateTest, LongDateOrNothing) {
    QString text = QStringLiteral("left over");
    FormatBirthDate(QDate(1815, 12, 10), text);
    EXPECT_EQ(text, QLocale::system().toString(QDate(1815, 12, 10), QLocale::LongFormat));
    FormatBirthDate(QDate(), text);
    EXPECT_EQ(text, "");
}

// --- The forms on a vault

class IdentityForms : public test::DesktopTest {
protected:
    std::string SecureBytes(const std::string& uuid) {
        return test::PeerSecureBytes(Vault().Path(), test::TFixtureVault::kPassword, uuid);
    }

    std::unique_ptr<TQlIdentity> Open(const std::string& uuid) {
        auto item = std::make_unique<TQlIdentity>(Vault().Keychain(), uuid);
        item->AssignIndexRow();
        return item;
    }

    // A stored identity; fill sets its members within one update.
    std::string Make(const std::function<void(TQlIdentity&)>& fill) {
        TQlItemFactory factory(Vault().Keychain(), Vault().FolderUuid(), std::string(), u"Someone",
                               "identities.Identity", Vault().Categories().GetIdentities());
        EXPECT_TRUE(factory.SaveContents()) << factory.Error();
        const std::string uuid = factory.Uuid();
        auto identity = Open(uuid);
        TQlItemUpdate update(*identity);
        fill(*identity);
        update.Commit();
        return uuid;
    }

    // Opens the item in the dialog and saves it with whatever change was made.
    void EditAndSave(const std::string& uuid, const std::function<void(TFrmIdentityEdit&)>& change = {}) {
        auto identity = Open(uuid);
        TFrmIdentityEdit dialog(FormServices());
        dialog.LoadItem(identity.get());
        if (change)
            change(dialog);
        dialog.SaveItem();
        dialog.ReleaseItem();
    }

    static void FillEverything(TQlIdentity& id) {
        id.SetFirstName(u"Ada");
        id.SetInitial(u"K.");
        id.SetLastName(u"Lovelace-Müller");
        id.SetSex("female");
        id.SetBirthDate(QDate(1815, 12, 10));
        id.SetOccupation(u"Mathematician");
        id.SetCompany(u"Analytical Engines");
        id.SetDepartment(u"Notes");
        id.SetJobTitle(u"Countess");
        id.SetCountry("gb");
        id.SetState(u"Surrey");
        id.SetAddress1(u"12 St James’s Square");
        id.SetAddress2(u"Flat 3");
        id.SetCity(u"London");
        id.SetZip("SW1Y 4JH");
        id.SetDefaultPhone({"44", "20", "7946", "0001"});
        id.SetHomePhone({"", "20", "", "0002"});
        id.SetCellPhone({"", "", "", "07700"});
        id.SetBusinessPhone({"44", "", "", ""});
        id.SetUsername(u"ada");
        id.SetReminderQuestion(u"First engine?");
        id.SetReminderAnswer(u"Difference");
        id.SetEmail("ada@example.org");
        id.SetWebsite("https://example.org/ada");
        for (int kind = mkICQ; kind <= mkMSN; ++kind)
            id.SetMessenger(kind, u"ada-" + std::u16string(1, char16_t(u'0' + kind)));
        id.SetForumSignature(u"— A. A. L.");
    }
};

TEST_F(IdentityForms, NewIdentityFilledInFullIsStoredAndShownAgain) {
    test::WhenModal<TFrmIdentityEdit>([](TFrmIdentityEdit* d) {
        EXPECT_EQ(d->windowTitle(), "Identity");
        EXPECT_EQ(d->edtTitle->text(), "New Identity");
        d->edtTitle->setText("Me");
        d->edtFirstName->setText("Ada");
        d->edtInitial->setText("K.");
        d->edtLastName->setText(QString::fromUtf8("Lovelace-Müller"));
        d->cboSex->setCurrentIndex(1);
        d->edtBirthDay->setText("10");
        d->cboBirthMonth->setCurrentIndex(11);
        d->edtBirthYear->setText("1815");
        d->edtOccupation->setText("Mathematician");
        d->edtCompany->setText("Analytical Engines");
        d->edtDepartment->setText("Notes");
        d->edtJobTitle->setText("Countess");
        d->cboCountry->setCurrentIndex(0);
        d->edtState->setText("Surrey");
        d->edtAddress1->setText("12 Square");
        d->edtAddress2->setText("Flat 3");
        d->edtCity->setText("London");
        d->edtZip->setText("SW1Y");
        const char* parts[4] = {"44", "20", "7946", "0001"};
        for (auto* phone : {&d->edtDefaultPhone, &d->edtHomePhone, &d->edtCellPhone, &d->edtBusinessPhone})
            for (int i = 0; i < 4; ++i)
                (*phone)[i]->setText(parts[i]);
        d->edtHomePhone[3]->setText("0002");
        d->edtUsername->setText("ada");
        d->edtReminderQuestion->setText("Q?");
        d->edtReminderAnswer->setText("A!");
        d->edtEmail->setText("ada@example.org");
        d->edtWebsite->setText("https://example.org");
        d->edtICQ->setText("icq1");
        d->edtSkype->setText("skype1");
        d->edtAIM->setText("aim1");
        d->edtYahoo->setText("yahoo1");
        d->edtMSN->setText("msn1");
        d->edtForumSignature->setText("sig");
        QTest::mouseClick(d->btnOK, Qt::LeftButton);
    });
    const std::string uuid =
        NewIdentity(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), Vault().FolderUuid());
    ASSERT_FALSE(uuid.empty());

    // Another program reads the members under their stored names.
    const QJsonObject peer = Peer(uuid);
    EXPECT_EQ(peer["item"]["typeName"].toString(), "identities.Identity");
    EXPECT_EQ(peer["item"]["title"].toString(), "Me");
    ASSERT_TRUE(peer["row"].isArray());
    const QJsonObject secure = peer["secure"].toObject();
    EXPECT_EQ(secure["firstname"].toString(), "Ada");
    EXPECT_EQ(secure["lastname"].toString(), QString::fromUtf8("Lovelace-Müller"));
    EXPECT_EQ(secure["sex"].toString(), "female");
    EXPECT_EQ(secure["homephone_local"].toString(), "0002");
    EXPECT_EQ(secure["email"].toString(), "ada@example.org");
    EXPECT_EQ(secure["forumsig"].toString(), "sig");

    // Opened again, the dialog shows every value as entered.
    auto identity = Open(uuid);
    EXPECT_EQ(identity->GetBirthDate(), QDate(1815, 12, 10));
    TFrmIdentityEdit again(FormServices());
    again.LoadItem(identity.get());
    EXPECT_EQ(again.edtTitle->text(), "Me");
    EXPECT_EQ(again.cboSex->currentText(), "Female");
    EXPECT_EQ(again.edtBirthDay->text(), "10");
    EXPECT_EQ(again.cboBirthMonth->currentText(), "December");
    EXPECT_EQ(again.edtBirthYear->text(), "1815");
    EXPECT_EQ(again.cboCountry->currentIndex(), 0);
    EXPECT_EQ(again.edtAddress2->text(), "Flat 3");
    EXPECT_EQ(again.edtDefaultPhone[2]->text(), "7946");
    EXPECT_EQ(again.edtHomePhone[3]->text(), "0002");
    EXPECT_EQ(again.edtMSN->text(), "msn1");
    EXPECT_EQ(again.edtReminderAnswer->text(), "A!");
    again.ReleaseItem();
}

TEST_F(IdentityForms, CancelledNewIdentityLeavesTheVaultAsItWas) {
    const auto before = VaultFiles();
    test::WhenModal<TFrmIdentityEdit>([](TFrmIdentityEdit* d) {
        d->edtFirstName->setText("Never");
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(NewIdentity(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), ""), "");
    EXPECT_EQ(VaultFiles(), before);
}

// Load and save of an untouched identity write no member: neither a full one
// nor one with values the dialog cannot show as stored (capitals, an unknown
// country, members never set).
TEST_F(IdentityForms, UntouchedSaveLeavesTheSecurePartByteForByte) {
    const std::string full = Make(FillEverything);
    const std::string odd = Make([](TQlIdentity& id) {
        id.SetSex("FEMALE");
        id.SetCountry("XX");
        id.SetFirstName(u"Only");
    });
    const std::string upper = Make([](TQlIdentity& id) { id.SetCountry("GB"); });
    for (const std::string& uuid : {full, odd, upper}) {
        const std::string before = SecureBytes(uuid);
        ASSERT_FALSE(before.empty());
        EditAndSave(uuid);
        EXPECT_EQ(SecureBytes(uuid), before);
        EditAndSave(uuid);
        EXPECT_EQ(SecureBytes(uuid), before);
    }
    // Unknown codes show no country and stay; known ones in capitals are found.
    auto odd_ = Open(odd);
    TFrmIdentityEdit dialog(FormServices());
    dialog.LoadItem(odd_.get());
    EXPECT_EQ(dialog.cboCountry->currentIndex(), -1);
    EXPECT_EQ(dialog.cboSex->currentText(), "Female");
    dialog.ReleaseItem();
    auto upper_ = Open(upper);
    dialog.LoadItem(upper_.get());
    EXPECT_NE(dialog.cboCountry->currentIndex(), -1);
    dialog.ReleaseItem();
}

TEST_F(IdentityForms, ChangedSexAndCountryAreStoredAsTheirCodes) {
    const std::string uuid = Make([](TQlIdentity& id) {
        id.SetSex("FEMALE");
        id.SetCountry("XX");
    });
    EditAndSave(uuid, [](TFrmIdentityEdit& d) {
        d.cboSex->setCurrentIndex(0);
        d.cboCountry->setCurrentIndex(d.cboCountry->findText("Germany"));
    });
    const QJsonObject secure = Peer(uuid)["secure"].toObject();
    EXPECT_EQ(secure["sex"].toString(), "male");
    EXPECT_EQ(secure["country"].toString(), "de");
}

// A birth date the fields do not make keeps the stored one.
TEST_F(IdentityForms, InvalidBirthDateKeepsTheStoredOne) {
    struct Case {
        const char *day, *year;
        int monthIndex;
    };
    const Case cases[] = {{"31", "2001", 1}, {"", "", -1},     {"x", "2001", 2}, {"5", "2001", -1},
                          {"5", "abc", 2},   {"0", "2001", 2}, {"29", "2001", 1}};
    const std::string uuid = Make([](TQlIdentity& id) { id.SetBirthDate(QDate(1990, 7, 4)); });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.day) + "/" + std::to_string(c.monthIndex) + "/" + c.year);
        EditAndSave(uuid, [&c](TFrmIdentityEdit& d) {
            d.edtBirthDay->setText(c.day);
            d.cboBirthMonth->setCurrentIndex(c.monthIndex);
            d.edtBirthYear->setText(c.year);
        });
        EXPECT_EQ(Open(uuid)->GetBirthDate(), QDate(1990, 7, 4));
    }
    // A real date replaces it: 29 February of a leap year.
    EditAndSave(uuid, [](TFrmIdentityEdit& d) {
        d.edtBirthDay->setText("29");
        d.cboBirthMonth->setCurrentIndex(1);
        d.edtBirthYear->setText("2000");
    });
    EXPECT_EQ(Open(uuid)->GetBirthDate(), QDate(2000, 2, 29));
}

TEST_F(IdentityForms, DetailFrameShowsTheIdentity) {
    const std::string uuid = Make(FillEverything);
    auto identity = Open(uuid);
    QScrollArea pane;
    pane.resize(620, 500);
    TItemForms forms(&pane, &pane, true, StandardItemForms(FormServices()));
    TFrmDetailBase* shown = forms.ShowItem(identity.get());
    auto* frame = dynamic_cast<TFrmIdentityDetail*>(shown);
    ASSERT_NE(frame, nullptr);
    pane.show();
    EXPECT_EQ(frame->Title(), "Someone");
    EXPECT_EQ(frame->edtName->text(), QString::fromUtf8("Ada K. Lovelace-Müller"));
    EXPECT_EQ(frame->edtSex->text(), "female");
    EXPECT_EQ(frame->edtBirthDate->text(),
              QLocale::system().toString(QDate(1815, 12, 10), QLocale::LongFormat));
    EXPECT_EQ(frame->edtAddress->text(), QString::fromUtf8("12 St James’s Square"));
    EXPECT_EQ(frame->edtCountry->text(), "United Kingdom");
    EXPECT_EQ(frame->edtDefaultPhone->text(), "+44 (20) 7946-0001");
    EXPECT_EQ(frame->edtHomePhone->text(), "(20)0002");
    EXPECT_EQ(frame->edtCellPhone->text(), "07700");
    EXPECT_EQ(frame->edtBusinessPhone->text(), "+44");
    EXPECT_EQ(frame->edtAIM->text(), "ada-2");
    EXPECT_EQ(frame->edtForumSignature->text(), QString::fromUtf8("— A. A. L."));
    EXPECT_TRUE(frame->lblCreated->text().startsWith("Created: "));
    EXPECT_TRUE(frame->lblModified->text().startsWith("Last modified on: "));
    EXPECT_EQ(frame->height(), TFrmIdentityDetail::kDesignHeight);
    // Everything of the layout fits in the frame; edits follow its width.
    for (QWidget* child : frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_LE(child->geometry().bottom(), frame->height()) << child->objectName().toStdString();
    EXPECT_LE(frame->edtName->geometry().right(), frame->width());
    test::SaveScreenshot(&pane, "identity_detail");
    test::SaveScreenshot(frame, "identity_detail_full");
    // The reminder answer is concealed with the passwords.
    EXPECT_EQ(frame->edtReminderAnswer->echoMode(), QLineEdit::Password);
    EXPECT_EQ(frame->edtReminderQuestion->echoMode(), QLineEdit::Normal);
    forms.SetConcealed(false);
    EXPECT_EQ(frame->edtReminderAnswer->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(frame->edtReminderAnswer->text(), "Difference");

    // An edit shows in the frame once the item is shown again.
    TFrmIdentityEdit edit(FormServices());
    edit.LoadItem(identity.get());
    edit.edtFirstName->setText("Grace");
    edit.SaveItem();
    edit.ReleaseItem();
    forms.ShowItem(identity.get());
    EXPECT_EQ(frame->edtName->text(), QString::fromUtf8("Grace K. Lovelace-Müller"));
}

// The pane names the country as the dialog does; a code the table does not know
// is shown as stored rather than hidden.
TEST_F(IdentityForms, DetailFrameNamesTheCountryAsTheDialogDoes) {
    const struct {
        const char* code;
        const char* shown;
    } cases[] = {{"de", "Germany"}, {"GB", "United Kingdom"}, {"XX", "XX"}, {"", ""}};
    QScrollArea pane;
    pane.resize(620, 500);
    TItemForms forms(&pane, &pane, true, StandardItemForms(FormServices()));
    TFrmIdentityEdit dialog(FormServices());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto identity = Open(Make([&c](TQlIdentity& id) { id.SetCountry(c.code); }));
        auto* frame = dynamic_cast<TFrmIdentityDetail*>(forms.ShowItem(identity.get()));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->edtCountry->text(), c.shown);
        dialog.LoadItem(identity.get());
        if (dialog.cboCountry->currentIndex() >= 0) {
            EXPECT_EQ(frame->edtCountry->text(), dialog.cboCountry->currentText());
        }
        dialog.ReleaseItem();
    }
}

// The columns share the dialog's width; a needed vertical scroll bar keeps its room.
TEST_F(IdentityForms, ColumnsShareTheWidthLeavingRoomForTheScrollBar) {
    TFrmIdentityEdit dialog(FormServices());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 60000));
    EXPECT_EQ(dialog.minimumWidth(), TFrmIdentityEdit::kMinWidth);
    EXPECT_EQ(dialog.maximumHeight(), TFrmIdentityEdit::kClientHeight);
    const int designRight = dialog.gbPhone->x();
    const int designScrollHeight = dialog.SB->height();
    EXPECT_GT(designScrollHeight, 400);
    dialog.resize(TFrmIdentityEdit::kMinWidth, 300);
    QTest::qWait(20);
    const int scrollBar = dialog.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, dialog.SB);
    EXPECT_TRUE(dialog.SB->verticalScrollBar()->isVisible());
    const int column = (640 - 8 - scrollBar - 24) / 2;
    for (QGroupBox* group : {dialog.gbIdentification, dialog.gbAddress, dialog.gbPhone, dialog.gbDetails})
        EXPECT_EQ(group->width(), column) << group->objectName().toStdString();
    EXPECT_EQ(dialog.gbIdentification->x(), 8);
    EXPECT_EQ(dialog.gbAddress->x(), 8);
    EXPECT_LT(dialog.gbPhone->x(), designRight);
    EXPECT_EQ(dialog.gbPhone->x(), 640 - 8 - scrollBar - column);
    EXPECT_EQ(dialog.gbDetails->x(), dialog.gbPhone->x());
    // The right column ends clear of the scroll bar.
    EXPECT_LE(dialog.gbPhone->geometry().right(), dialog.SB->viewport()->width());
    // Shrunk to its least height, the buttons stay below the title.
    dialog.resize(TFrmIdentityEdit::kMinWidth, dialog.minimumHeight());
    QTest::qWait(20);
    EXPECT_GT(dialog.btnOK->y(), dialog.edtTitle->geometry().bottom());
    EXPECT_LE(dialog.SB->geometry().bottom(), dialog.btnOK->y());
    // Grown again, the scroll box takes back the room above the buttons.
    dialog.resize(TFrmIdentityEdit::kClientWidth, TFrmIdentityEdit::kClientHeight);
    QTest::qWait(20);
    EXPECT_EQ(dialog.SB->height(), designScrollHeight);
    EXPECT_LE(dialog.edtTitle->geometry().right(), dialog.width());
    test::SaveScreenshot(&dialog, "identity_edit");
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Another program holds the vault when OK is pressed: the failure is told, the
// dialog comes back with every value entered, and the next OK stores them.
TEST_F(IdentityForms, NewIdentitySavedWhileTheVaultIsHeldComesBackWithTheEdit) {
    test::InUseClock& clock = DriveInUseWait();
    const std::string lockFile = Vault().Path() + "/data/default/.lock";
    std::unique_ptr<test::OtherProcessLock> holder;
    int holderExit = -1;
    test::RecordingDialogs dialogs;
    bool retried = false;
    dialogs.onError = [&] {
        // The new identity's file and the index each waited it out.
        EXPECT_EQ(clock.Waited(), test::InUseClock::GaveUp(2));
        holder->Tell();
        holderExit = holder->Wait();
        test::WhenModal<TFrmIdentityEdit>([&retried](TFrmIdentityEdit* d) {
            retried = true;
            EXPECT_EQ(d->edtTitle->text(), "Held");
            EXPECT_EQ(d->edtLastName->text(), "Hopper");
            EXPECT_EQ(d->cboSex->currentIndex(), 1);
            EXPECT_EQ(d->cboBirthMonth->currentIndex(), 11);
            EXPECT_EQ(d->edtCellPhone[3]->text(), "555");
            d->btnOK->click();
        });
    };
    test::WhenModal<TFrmIdentityEdit>([&](TFrmIdentityEdit* d) {
        holder = std::make_unique<test::OtherProcessLock>(lockFile);
        ASSERT_TRUE(holder->WaitReady());
        d->edtTitle->setText("Held");
        d->edtLastName->setText("Hopper");
        d->cboSex->setCurrentIndex(1);
        d->edtBirthDay->setText("9");
        d->cboBirthMonth->setCurrentIndex(11);
        d->edtBirthYear->setText("1906");
        d->edtCellPhone[3]->setText("555");
        d->btnOK->click();
    });
    const std::string uuid =
        NewIdentity(FormServicesWith(dialogs), nullptr, Vault().Keychain(), Vault().Categories(), "");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holderExit, 0);
    EXPECT_EQ(clock.Waited(), test::InUseClock::GaveUp(2));
    EXPECT_EQ(dialogs.errors.size(), 1u);
    EXPECT_TRUE(retried);
    ASSERT_FALSE(uuid.empty());
    const QJsonObject peer = Peer(uuid);
    EXPECT_EQ(peer["item"]["title"].toString(), "Held");
    EXPECT_EQ(peer["secure"]["lastname"].toString(), "Hopper");
    EXPECT_EQ(peer["secure"]["sex"].toString(), "female");
    EXPECT_EQ(peer["secure"]["cellphone_local"].toString(), "555");
    EXPECT_EQ(Open(uuid)->GetBirthDate(), QDate(1906, 12, 9));
}

}  // namespace
}  // namespace quillet
