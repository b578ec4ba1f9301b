/*
 * Tests the forms that add, edit and show wallet, account and software-licence items, using
 * GoogleTest and QTest against a vault supplied by the desktop fixture. A parameterized test runs
 * once for each template from AllTemplates. It creates the item, through the chooser and edit
 * dialog when the template is offered or through TQlItemFactory when it is not, and fills every
 * editor with a distinct value. It then reopens the item and checks the edit dialog, the Peer JSON
 * view of the stored item, and the detail frame. The remaining tests cover cancelling, the
 * chooser's layout and selection, the credit card's scope box, folding section boxes, and
 * shrinking the dialog to fit a short screen.
 */
#include "desktop/forms/wallet_forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <filesystem>
#include <map>
#include <set>

#include "desktop/masked_edit.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/desktop/item_peer.h"
#include "vault/app/settings.h"
#include "vault/items/data_types.h"
#include "vault/items/open_contents.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/ui/images.h"
#include "widgets/speed_button.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Picks the list a template comes from, the New...Item call that creates it and the item class
// OpenItem uses to reopen it.
enum class TKind { Wallet, Account, Software };

// One test parameter. typeName also becomes the test instance's name and selects which cases save
// screenshots.
struct TTemplateCase {
    TKind kind;
    int index;  // in its list; 0 for the software licence
    std::string typeName;
};

// Resolves a case to its data type. For Software the index is ignored, because there is only the
// one licence type.
const TDataType& TypeOf(const TTemplateCase& c) {
    switch (c.kind) {
        case TKind::Wallet:
            return WalletDataTypes().GetDataType(c.index);
        case TKind::Account:
            return AccountDataTypes().GetDataType(c.index);
        default:
            return SoftwareLicenseDataType();
    }
}

// Lists wallet templates, then account templates, then the single software licence. Each index is
// the template's position in its own list, which is the value ChooseTemplate matches against a
// chooser node's UserRole data.
std::vector<TTemplateCase> AllTemplates() {
    std::vector<TTemplateCase> cases;
    for (int i = 0; i < WalletDataTypes().Count(); ++i)
        cases.push_back({TKind::Wallet, i, WalletDataTypes().GetDataType(i).GetTypeName()});
    for (int i = 0; i < AccountDataTypes().Count(); ++i)
        cases.push_back({TKind::Account, i, AccountDataTypes().GetDataType(i).GetTypeName()});
    cases.push_back({TKind::Software, 0, SoftwareLicenseDataType().GetTypeName()});
    return cases;
}

// Reopens a stored item by uuid with the class that matches kind. AssignIndexRow is called for
// every kind before the item is returned.
std::unique_ptr<TQlItem> OpenItem(TKind kind, TKeychain& keychain, const std::string& uuid) {
    std::unique_ptr<TQlItem> item;
    if (kind == TKind::Wallet)
        item = std::make_unique<TQlWalletItem>(keychain, uuid);
    else if (kind == TKind::Account)
        item = std::make_unique<TQlAccountItem>(keychain, uuid);
    else
        item = std::make_unique<TQlSoftwareItem>(keychain, uuid);
    item->AssignIndexRow();
    return item;
}

// Selects the template's node in the chooser and clicks Add.
void ChooseTemplate(TFrmWalletItemAdd* chooser, int index) {
    // Only nodes with a parent are matched, so the top-level group nodes (whose UserRole is -1, as
    // the chooser test checks) are never chosen. If several nodes matched, the last one would stay
    // current.
    for (QTreeWidgetItemIterator it(chooser->TV); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == index && (*it)->parent())
            chooser->TV->setCurrentItem(*it);
    // In a void helper a failed ASSERT returns from the helper alone, so Add is not clicked when
    // no template got selected.
    ASSERT_TRUE(chooser->SelectedDataType());
    QTest::mouseClick(chooser->btnAdd, Qt::LeftButton);
}

// A distinct value in every editor: numbered texts, a menu's last entry,
// the 17th, April, 2031.
void FillEditors(const TQlControls& editors) {
    // n counts from 1, so the third editor gets "Wert 3 ü". The non-ASCII letter also checks that
    // text survives the round trip.
    int n = 0;
    for (QWidget* editor : editors) {
        ++n;
        const QString name = editor->objectName();
        if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            // Year edits, named with the suffix _yy, get 2031 instead, so the peer check can
            // expect the string "2031".
            edit->setText(name.endsWith("_yy") ? QStringLiteral("2031") : QStringLiteral("Wert %1 ü").arg(n));
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) {
            memo->setPlainText(QStringLiteral("first %1\nsecond").arg(n));
        } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // Day and month are chosen by their item data (17 and 4), not by position. If findData
            // finds nothing it returns -1, and setCurrentIndex(-1) leaves the combo with no
            // selection.
            if (name.endsWith("_dd"))
                combo->setCurrentIndex(combo->findData(17));
            else if (name.endsWith("_mm"))
                combo->setCurrentIndex(combo->findData(4));
            else
                combo->setCurrentIndex(combo->count() - 1);
        } else {
            // ADD_FAILURE records the failure but goes on, so the remaining editors are still
            // filled.
            ADD_FAILURE() << "editor of an unexpected kind: " << name.toStdString();
        }
    }
}

// What each editor shows, by name.
std::map<QString, QString> EditorValues(const TQlControls& editors) {
    // Keyed by object name, so a repeated name keeps only the last editor's value. An editor of
    // any other kind is recorded with an empty string.
    std::map<QString, QString> values;
    for (QWidget* editor : editors) {
        QString value;
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            value = edit->text();
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor))
            value = memo->toPlainText();
        else if (auto* combo = qobject_cast<QComboBox*>(editor))
            value = combo->currentText();
        values[editor->objectName()] = value;
    }
    return values;
}

// NewItem runs the New...Item call that matches the case's kind, with a null second argument and
// the fixture vault's keychain, categories and folder uuid, and returns the new uuid.
class WalletForms : public test::DesktopTest {
protected:
    std::string NewItem(const TTemplateCase& c) {
        switch (c.kind) {
            case TKind::Wallet:
                return NewWalletItem(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(),
                                     Vault().FolderUuid());
            case TKind::Account:
                return NewAccountItem(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(),
                                      Vault().FolderUuid());
            default:
                return NewSoftwareItem(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(),
                                       Vault().FolderUuid());
        }
    }
};

// Parameterized over the TTemplateCase values that INSTANTIATE_TEST_SUITE_P supplies below.
class WalletTemplates : public WalletForms, public ::testing::WithParamInterface<TTemplateCase> {};

TEST_P(WalletTemplates, NewItemKeepsEveryFieldAndStoresDatesAsTheirKinds) {
    const TTemplateCase c = GetParam();
    const TdtContents& contents = TypeOf(c).GetContents();
    std::map<QString, QString> entered;
    // Both creation paths share this lambda so they enter the same values. entered is read back
    // after FillEditors, so it holds what the editors really show, such as a combo's text rather
    // than its index.
    const auto fill = [&](TFrmWalletItemEdit* dialog) {
        EXPECT_FALSE(dialog->windowTitle().isEmpty());
        EXPECT_FALSE(dialog->Editors().empty());
        dialog->edtTitle->setText("Mine");
        // The trailing spaces and blank lines are there to be dropped: every later check expects
        // exactly "a note".
        dialog->edtNote->setPlainText("a note  \n\n");
        // Index 1 is checked again on the reopened dialog.
        dialog->cboSecurity->setCurrentIndex(1);
        FillEditors(dialog->Editors());
        entered = EditorValues(dialog->Editors());
        if (c.typeName == "wallet.financial.CreditCard")
            test::SaveScreenshot(dialog, "wallet_credit_card");
        if (c.typeName == "wallet.financial.BankAccountUS")
            test::SaveScreenshot(dialog, "wallet_bank_account");
        if (c.typeName == "wallet.onlineservices.Email")
            test::SaveScreenshot(dialog, "wallet_email");
        if (c.typeName == "wallet.computer.Router")
            test::SaveScreenshot(dialog, "wallet_router");
    };
    std::string uuid;
    // Offered templates go through the UI. Only wallet and account items show the chooser first; a
    // software licence opens the edit dialog directly.
    if (TypeOf(c).GetOffered()) {
        if (c.kind != TKind::Software)
            test::WhenModal<TFrmWalletItemAdd>(
                [&](TFrmWalletItemAdd* chooser) { ChooseTemplate(chooser, c.index); });
        // Set up before NewItem so it is in place when that call shows the dialog. Clicking OK is
        // what saves the item.
        test::WhenModal<TFrmWalletItemEdit>([&](TFrmWalletItemEdit* dialog) {
            fill(dialog);
            QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        });
        // NewItem is expected to return the uuid of the saved item; the ASSERT below fails on an
        // empty one.
        uuid = NewItem(c);
    } else {
        // Kept for existing items only: not offered for new ones.
        TQlItemFactory factory(Vault().Keychain(), "", "", TypeOf(c).GetCaption(), c.typeName,
                               Vault().Categories().GetWallet());
        // The contents must be stored before the dialog loads the item. Otherwise the ASSERT stops
        // the test.
        ASSERT_TRUE(factory.SaveContents());
        TFrmWalletItemEdit dialog(FormServices());
        dialog.LoadItem(factory.Item());
        fill(&dialog);
        // Saved before release, so the entered values reach the keychain before the dialog lets go
        // of the item.
        dialog.SaveItem();
        dialog.ReleaseItem();
        uuid = factory.Uuid();
    }
    ASSERT_FALSE(uuid.empty());

    // Reopened, the dialog shows what was entered.
    auto item = OpenItem(c.kind, Vault().Keychain(), uuid);
    TFrmWalletItemEdit again(FormServices());
    again.LoadItem(item.get());
    // Comparing the whole map fails on any editor whose value changed, or that appeared or
    // vanished across the reopen.
    EXPECT_EQ(EditorValues(again.Editors()), entered);
    EXPECT_EQ(again.edtTitle->text(), "Mine");
    // Trimmed on save: "a note  \n\n" comes back as "a note".
    EXPECT_EQ(again.edtNote->toPlainText(), "a note");
    EXPECT_EQ(again.cboSecurity->currentIndex(), 1);
    again.ReleaseItem();

    // As another program reads it: numbers for day and month, text for the year.
    const QJsonObject peer = Peer(uuid);
    // The peer view splits into "item" for the type name and title, and "secure" for the note and
    // the field values.
    EXPECT_EQ(peer["item"]["typeName"].toString().toStdString(), c.typeName);
    EXPECT_EQ(peer["item"]["title"].toString(), "Mine");
    const QJsonObject secure = peer["secure"].toObject();
    EXPECT_EQ(secure["notesPlain"].toString(), "a note");
    // Walks every field of every section. A date is stored under three keys (name_dd, name_mm,
    // name_yy); an expiration is stored under only the last two.
    for (int s = 0; s < contents.Count(); ++s) {
        const TdtFields& fields = contents.GetSet(s).GetFields();
        for (int f = 0; f < fields.Count(); ++f) {
            const TdtField& field = fields.GetField(f);
            const QString name = QString::fromStdString(field.GetName());
            SCOPED_TRACE(name.toStdString());
            switch (field.GetFieldType()) {
                case dtfDate:
                    EXPECT_TRUE(secure[name + "_dd"].isDouble());
                    EXPECT_EQ(secure[name + "_dd"].toInt(), 17);
                    // Falls through on purpose: a date also gets the month and year checks shared
                    // with an expiration.
                    [[fallthrough]];
                case dtfExpiration:
                    EXPECT_TRUE(secure[name + "_mm"].isDouble());
                    EXPECT_EQ(secure[name + "_mm"].toInt(), 4);
                    EXPECT_TRUE(secure[name + "_yy"].isString());
                    EXPECT_EQ(secure[name + "_yy"].toString(), "2031");
                    break;
                default:
                    // FillEditors gave every editor a value, so any other field must be stored as
                    // a string that is not empty.
                    EXPECT_TRUE(secure[name].isString());
                    EXPECT_FALSE(secure[name].toString().isEmpty());
            }
        }
    }

    // The detail frame shows the disclosed sections' values.
    TFrmWalletItemDetail frame(FormServices());
    // A fixed size keeps the layout positions comparable and the screenshots alike from run to
    // run.
    frame.resize(600, 400);
    frame.LoadItem(item.get());
    if (c.typeName == "wallet.financial.CreditCard")
        test::SaveScreenshot(&frame, "wallet_credit_card_detail");
    if (c.typeName == "wallet.onlineservices.Email")
        test::SaveScreenshot(&frame, "wallet_email_detail");
    if (c.typeName == "wallet.onlineservices.GenericAccount")
        test::SaveScreenshot(&frame, "wallet_generic_account_detail");
    // A named section starts under its heading, so its fields never read as
    // repeats of the section above (the outgoing server after the incoming one);
    // the e-mail account's unnamed first section is headed as the incoming mail.
    for (int i = 0; i < contents.Count(); ++i) {
        const TdtSet& set = contents.GetSet(i);
        QString caption = QString::fromStdU16String(set.GetCaption()).trimmed();
        // The Email template's first section is expected under the heading "Incoming Mail"
        // whatever its own caption trims to.
        if (c.typeName == "wallet.onlineservices.Email" && i == 0)
            caption = QStringLiteral("Incoming Mail");
        const QString name = QStringLiteral("lblSet%1").arg(i);
        // Sections that are not disclosed or have no caption get no lblSet heading at all.
        if (!set.GetDisclosed() || caption.isEmpty()) {
            EXPECT_FALSE(test::HasControl<QLabel>(frame, name)) << i;
            continue;
        }
        auto* heading = test::Control<QLabel>(frame, name);
        ASSERT_NE(heading, nullptr) << caption.toStdString();
        EXPECT_EQ(heading->text(), caption);
        for (QWidget* editor : frame.Editors()) {
            // The low 16 bits of an editor's tag are read as its section index; the higher bits
            // are ignored here.
            const int section = GetEditorTag(editor) & 0xFFFF;
            // Editors of this section must sit below its heading, and editors of earlier sections
            // above it. Editors of later sections are not checked against this heading.
            if (section == i) {
                EXPECT_GE(editor->y(), heading->y() + heading->height())
                    << editor->objectName().toStdString();
            } else if (section < i) {
                EXPECT_LT(editor->y(), heading->y()) << editor->objectName().toStdString();
            }
        }
    }
    // Every field of a section that shows is there: a section without a name has
    // no fold, so nothing can hide it (a generic account's user name and password).
    std::set<QString> shown;
    for (QWidget* editor : frame.Editors())
        shown.insert(editor->objectName());
    for (int i = 0; i < contents.Count(); ++i) {
        const TdtSet& set = contents.GetSet(i);
        // Only captioned sections that are not disclosed are skipped. An uncaptioned section is
        // checked even when it is not disclosed.
        if (!QString::fromStdU16String(set.GetCaption()).trimmed().isEmpty() && !set.GetDisclosed())
            continue;
        const TdtFields& fields = set.GetFields();
        for (int f = 0; f < fields.Count(); ++f) {
            const QString name = QString::fromStdString(fields.GetField(f).GetName());
            // lower_bound yields the name itself or the first name sorting after it. So a date
            // field "exp" is accepted when "exp_dd" is shown, since "exp_dd" sorts right after
            // "exp" and starts with "exp_".
            const auto at = shown.lower_bound(name);
            EXPECT_TRUE(at != shown.end() && (*at == name || at->startsWith(name + "_")))
                << "section " << i << " field " << name.toStdString();
        }
    }
    // Only line edits with a Normal echo mode and an entered value are compared. Year edits and
    // edits that echo in any other mode are left out.
    for (QWidget* editor : frame.Editors()) {
        const auto it = entered.find(editor->objectName());
        if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && it != entered.end() &&
                                                           !editor->objectName().endsWith("_yy") &&
                                                           edit->echoMode() == QLineEdit::Normal) {
            EXPECT_EQ(edit->text(), it->second) << editor->objectName().toStdString();
        }
    }
    EXPECT_EQ(frame.edtNote->toPlainText(), "a note");
    // The note has to start at least 42 pixels down the frame.
    EXPECT_GT(frame.edtNote->y(), 42 - 1);
}

// Names each instance after its type name. Every character that is not a letter or digit becomes
// '_', so "wallet.financial.CreditCard" gives "wallet_financial_CreditCard", a name GoogleTest
// accepts.
INSTANTIATE_TEST_SUITE_P(AllTemplates, WalletTemplates, ::testing::ValuesIn(AllTemplates()),
                         [](const ::testing::TestParamInfo<TTemplateCase>& info) {
                             std::string name = info.param.typeName;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// An e-mail account's stored password stays masked when its box is clicked;
// only what is typed in place of it shows.
TEST_F(WalletForms, AStoredAccountPasswordStaysMaskedWhenClicked) {
    // Password concealing is switched on before any dialog is built, so both dialogs see it.
    Settings().Set(setting::ConcealPasswords, true);
    // Created directly in the accounts category with caption "Mail" and empty first strings, so no
    // chooser or modal dialog is involved.
    TQlItemFactory factory(Vault().Keychain(), "", "", u"Mail", "wallet.onlineservices.Email",
                           Vault().Categories().GetAccounts());
    ASSERT_TRUE(factory.SaveContents());
    {
        TFrmWalletItemEdit dialog(FormServices());
        dialog.LoadItem(factory.Item());
        auto* password = test::Control<TQlEdit>(dialog, "pop_password");
        ASSERT_NE(password, nullptr);
        password->setText("s3cret");
        dialog.SaveItem();
        dialog.ReleaseItem();
    }
    // A fresh item read from the keychain, not the one the factory still holds.
    auto item = OpenItem(TKind::Account, Vault().Keychain(), factory.Uuid());
    TFrmWalletItemEdit dialog(FormServices());
    dialog.LoadItem(item.get());
    dialog.show();
    // The window must be active for the click to give the edit focus. The wait allows up to 60000
    // ms.
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 60000));
    auto* password = test::Control<TQlEdit>(dialog, "pop_password");
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->text(), "s3cret");
    QTest::mouseClick(password, Qt::LeftButton, {}, password->rect().center());
    ASSERT_TRUE(password->hasFocus());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    test::SaveScreenshot(&dialog, "email_account_clicked");
    // End then "!" only appends to the stored password, so it must stay masked.
    QTest::keyClick(password, Qt::Key_End);
    QTest::keyClicks(password, "!");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password) << "adding to it shows nothing";
    // Ctrl+A selects everything, so "fresh" replaces the stored password. Only then does the text
    // show plainly.
    QTest::keyClick(password, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(password, "fresh");
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal) << "a new one is shown as it is typed";
    test::SaveScreenshot(&dialog, "email_account_typing");
    // Moving focus away masks the password again.
    dialog.edtTitle->setFocus();
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    dialog.ReleaseItem();
}

TEST_F(WalletForms, EveryTemplateIsThere) {
    // The wallet and account lists plus the one software licence must come to 25 templates.
    EXPECT_EQ(WalletDataTypes().Count() + AccountDataTypes().Count() + 1, 25);
}

TEST_F(WalletForms, CancelInTheChooserOrTheDialogLeavesTheVaultAsItWas) {
    // A snapshot of the vault's files, compared after each of the three cancel paths.
    const auto before = VaultFiles();
    test::WhenModal<TFrmWalletItemAdd>(
        [](TFrmWalletItemAdd* chooser) { QTest::mouseClick(chooser->btnCancel, Qt::LeftButton); });
    // Cancel in the chooser must make the call return an empty uuid and write nothing.
    EXPECT_EQ(NewWalletItem(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), ""), "");
    EXPECT_EQ(VaultFiles(), before);

    // This time a template is chosen, and the dialog is cancelled after every editor has been
    // filled.
    test::WhenModal<TFrmWalletItemAdd>([](TFrmWalletItemAdd* chooser) { ChooseTemplate(chooser, 0); });
    test::WhenModal<TFrmWalletItemEdit>([](TFrmWalletItemEdit* dialog) {
        FillEditors(dialog->Editors());
        QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(NewAccountItem(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), ""), "");
    EXPECT_EQ(VaultFiles(), before);

    // A software licence has no chooser, so only the dialog's Cancel is exercised.
    test::WhenModal<TFrmWalletItemEdit>(
        [](TFrmWalletItemEdit* dialog) { QTest::mouseClick(dialog->btnCancel, Qt::LeftButton); });
    EXPECT_EQ(NewSoftwareItem(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), ""), "");
    EXPECT_EQ(VaultFiles(), before);
}

TEST_F(WalletForms, TheAccountsChooserShowsItsOwnPictureAndEveryKindWithoutScrolling) {
    test::WhenModal<TFrmWalletItemAdd>([](TFrmWalletItemAdd* chooser) {
        test::SaveScreenshot(chooser, "wallet_accounts_chooser");
        EXPECT_EQ(chooser->windowTitle(), "Add Accounts Item");
        // The chooser's picture must match the Accounts image scaled to 32x32 and must not match
        // the Wallet image scaled the same way.
        const QImage shown = chooser->imgSmallTux->pixmap().toImage();
        const QImage accounts = LoadPngResource("Accounts").scaled(32, 32, Qt::KeepAspectRatio);
        const QImage wallet = LoadPngResource("Wallet").scaled(32, 32, Qt::KeepAspectRatio);
        // Alike up to the rounding of premultiplied alpha.
        const auto alike = [](QImage a, QImage b) {
            a = a.convertToFormat(QImage::Format_ARGB32);
            b = b.convertToFormat(QImage::Format_ARGB32);
            if (a.size() != b.size())
                return false;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x) {
                    const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
                    // Alpha may differ by up to 3. Colour is compared, within 8 per channel, only
                    // where alpha exceeds 32, because nearly transparent pixels lose colour
                    // precision when alpha is premultiplied.
                    if (std::abs(p.alpha() - q.alpha()) > 3 ||
                        (p.alpha() > 32 &&
                         (std::abs(p.red() - q.red()) > 8 || std::abs(p.green() - q.green()) > 8 ||
                          std::abs(p.blue() - q.blue()) > 8)))
                        return false;
                }
            return true;
        };
        EXPECT_TRUE(alike(shown, accounts));
        EXPECT_FALSE(alike(shown, wallet));
        // The last child of the last group is the bottom-most node, since every group is expanded.
        QTreeWidgetItem* last = chooser->TV->topLevelItem(chooser->TV->topLevelItemCount() - 1);
        last = last->child(last->childCount() - 1);
        // A maximum of 0 means the list has nothing to scroll. The next check then requires the
        // last node to lie wholly inside the viewport.
        EXPECT_EQ(chooser->TV->verticalScrollBar()->maximum(), 0);
        EXPECT_TRUE(chooser->TV->viewport()->rect().contains(chooser->TV->visualItemRect(last)));
        // The description and the buttons stay below the list, inside the dialog.
        EXPECT_GE(chooser->lblDescription->y(), chooser->TV->geometry().bottom());
        EXPECT_LE(chooser->btnAdd->geometry().bottom(), chooser->height());
        QTest::mouseClick(chooser->btnCancel, Qt::LeftButton);
    });
    // Cancel in the chooser leaves NewAccountItem returning an empty uuid.
    EXPECT_EQ(NewAccountItem(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), ""), "");
}

TEST_F(WalletForms, ChooserGroupsOfferedTemplatesAndOnlyATemplateCanBeAdded) {
    const TDataTypes& types = WalletDataTypes();
    // Built directly from a name and a type list. The name "Wallet" appears in the title as "Add
    // Wallet Item".
    TFrmWalletItemAdd chooser(nullptr, "Wallet", types);
    EXPECT_EQ(chooser.windowTitle(), "Add Wallet Item");
    EXPECT_EQ(chooser.lblTitle1->text(), "Add Wallet Item");
    test::SaveScreenshot(&chooser, "wallet_chooser");

    // Counts the offered templates; the tree must hold exactly that many child nodes, so templates
    // that are not offered are absent.
    int offered = 0;
    for (int i = 0; i < types.Count(); ++i)
        offered += types.GetDataType(i).GetOffered() ? 1 : 0;
    int children = 0;
    QStringList groups;
    for (int g = 0; g < chooser.TV->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = chooser.TV->topLevelItem(g);
        EXPECT_EQ(group->data(0, Qt::UserRole).toInt(), -1);
        EXPECT_TRUE(group->isExpanded());
        // Group names must be unique, ignoring case, and each child's group caption must equal its
        // group's text, ignoring case.
        EXPECT_FALSE(groups.contains(group->text(0), Qt::CaseInsensitive));
        groups << group->text(0);
        for (int k = 0; k < group->childCount(); ++k) {
            const int index = group->child(k)->data(0, Qt::UserRole).toInt();
            EXPECT_EQ(QString::fromStdU16String(types.GetDataType(index).GetGroupCaption())
                          .compare(group->text(0), Qt::CaseInsensitive),
                      0);
            ++children;
        }
    }
    EXPECT_EQ(children, offered);

    // The first template starts selected, its description shown.
    ASSERT_EQ(chooser.SelectedDataType(), &types.GetDataType(0));
    EXPECT_TRUE(chooser.btnAdd->isEnabled());
    EXPECT_EQ(chooser.lblDescription->text().toStdU16String(), types.GetDataType(0).GetDescription());

    // A group: nothing to add, no description, a double click does nothing.
    QTreeWidgetItem* group = chooser.TV->topLevelItem(0);
    // Selecting a group clears the selection, disables Add and empties the description.
    chooser.TV->setCurrentItem(group);
    EXPECT_EQ(chooser.SelectedDataType(), nullptr);
    EXPECT_FALSE(chooser.btnAdd->isEnabled());
    EXPECT_TRUE(chooser.lblDescription->text().isEmpty());
    // Shown so that the tree is laid out before visualItemRect and the mouse events are used.
    chooser.show();
    const QRect at = chooser.TV->visualItemRect(group);
    QTest::mouseDClick(chooser.TV->viewport(), Qt::LeftButton, {}, at.center());
    EXPECT_TRUE(chooser.isVisible());
    // A result of 0 means the dialog was not accepted.
    EXPECT_EQ(chooser.result(), 0);

    // A template: a double click chooses it.
    QTreeWidgetItem* node = group->child(0);
    const QRect nodeAt = chooser.TV->visualItemRect(node);
    // Clicked first to select the node, then double-clicked, which must accept the dialog.
    QTest::mouseClick(chooser.TV->viewport(), Qt::LeftButton, {}, nodeAt.center());
    QTest::mouseDClick(chooser.TV->viewport(), Qt::LeftButton, {}, nodeAt.center());
    EXPECT_EQ(chooser.result(), QDialog::Accepted);
}

// Scope: written only from the credit card's check box; a bank account's
// stored scope survives a save.
TEST_F(WalletForms, ScopeIsTheCreditCardsAlone) {
    // IndexOfTypeName gives a negative index for an unknown name, which the ASSERTs below reject.
    const int card = WalletDataTypes().IndexOfTypeName("wallet.financial.CreditCard");
    const int bank = WalletDataTypes().IndexOfTypeName("wallet.financial.BankAccountUS");
    ASSERT_GE(card, 0);
    ASSERT_GE(bank, 0);
    std::string cardUuid;
    std::string bankUuid;
    // Each template is added with OK and no edits, and its uuid is written through the pointer.
    for (auto [index, uuid] : {std::pair{card, &cardUuid}, std::pair{bank, &bankUuid}}) {
        test::WhenModal<TFrmWalletItemAdd>(
            [index = index](TFrmWalletItemAdd* c) { ChooseTemplate(c, index); });
        test::WhenModal<TFrmWalletItemEdit>(
            [](TFrmWalletItemEdit* dialog) { QTest::mouseClick(dialog->btnOK, Qt::LeftButton); });
        *uuid = NewWalletItem(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), "");
        ASSERT_FALSE(uuid->empty());
    }
    // Reopens the item on every call, so the scope read is the stored one.
    const auto scopeOf = [&](const std::string& uuid) {
        auto item = OpenItem(TKind::Wallet, Vault().Keychain(), uuid);
        return GetOpenContents().GetScope(item->GetItemObject());
    };

    auto cardItem = OpenItem(TKind::Wallet, Vault().Keychain(), cardUuid);
    TFrmWalletItemEdit dialog(FormServices());
    dialog.LoadItem(cardItem.get());
    EXPECT_FALSE(dialog.chkDisplay->isHidden());
    EXPECT_TRUE(dialog.chkDisplay->isChecked());
    // The check box sits 8 pixels below the note, and the security combo 8 pixels below the check
    // box.
    EXPECT_EQ(dialog.chkDisplay->y(), dialog.edtNote->y() + dialog.edtNote->height() + 8);
    EXPECT_EQ(dialog.cboSecurity->y(), dialog.chkDisplay->y() + dialog.chkDisplay->height() + 8);
    dialog.chkDisplay->setChecked(false);
    dialog.SaveItem();
    // Unchecking the box and saving must store a scope of 3.
    EXPECT_EQ(scopeOf(cardUuid), 3);

    auto bankItem = OpenItem(TKind::Wallet, Vault().Keychain(), bankUuid);
    // The update is started before SetScope and committed after it. The bank item gets scope 3
    // directly because the dialog never writes a bank account's scope.
    TQlItemUpdate update(*bankItem);
    bankItem->SetScope(3);
    update.Commit();
    dialog.LoadItem(bankItem.get());
    // Without the scope controls, the security combo moves up to 8 pixels below the note.
    EXPECT_TRUE(dialog.chkDisplay->isHidden());
    EXPECT_TRUE(dialog.lblScope->isHidden());
    EXPECT_EQ(dialog.cboSecurity->y(), dialog.edtNote->y() + dialog.edtNote->height() + 8);
    dialog.edtTitle->setText("Bank");
    dialog.SaveItem();
    dialog.ReleaseItem();
    // The save stored the new title but left the scope set directly above unchanged.
    EXPECT_EQ(scopeOf(bankUuid), 3);
    const QJsonObject bankPeer = Peer(bankUuid);
    EXPECT_EQ(bankPeer["item"]["title"].toString(), "Bank");
}

// One box per section; a section without "disclosed" starts folded in the
// dialog and is missing from the frame; the header folds and unfolds a box.
TEST_F(WalletForms, SectionsBecomeBoxesFoldedWhenNotDisclosed) {
    // The item is saved with OK and its default contents.
    test::WhenModal<TFrmWalletItemEdit>(
        [](TFrmWalletItemEdit* dialog) { QTest::mouseClick(dialog->btnOK, Qt::LeftButton); });
    const std::string uuid =
        NewSoftwareItem(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), "");
    ASSERT_FALSE(uuid.empty());
    auto item = OpenItem(TKind::Software, Vault().Keychain(), uuid);
    const TdtContents& contents = SoftwareLicenseDataType().GetContents();

    TFrmWalletItemEdit dialog(FormServices());
    dialog.LoadItem(item.get());
    EXPECT_FALSE(dialog.btnSelectThumb->isHidden());
    // Exactly one box per section. Box i has tag i, and the boxes stack 8 pixels apart starting
    // below the security combo.
    const auto boxes = dialog.GroupBoxes();
    ASSERT_EQ(static_cast<int>(boxes.size()), contents.Count());
    int lastBottom = dialog.cboSecurity->y() + dialog.cboSecurity->height();
    for (int i = 0; i < contents.Count(); ++i) {
        const TdtSet& set = contents.GetSet(i);
        TWalletGroupBox* box = boxes[size_t(i)];
        EXPECT_EQ(box->Tag(), i);
        EXPECT_EQ(box->y(), lastBottom + 8);
        lastBottom = box->y() + box->height();
        const bool captioned = !QString::fromStdU16String(set.GetCaption()).trimmed().isEmpty();
        // Only a captioned box has a collapse button. It starts folded exactly when its section is
        // not disclosed.
        ASSERT_EQ(box->CollapseButton() != nullptr, captioned);
        if (captioned) {
            EXPECT_EQ(box->CollapseButton()->IsCollapsed(), !set.GetDisclosed());
        }
    }
    // The dialog ends 8 pixels below the last box plus the OK button's height and 14. For example,
    // a last bottom of 500 and a 25-pixel button give 539.
    EXPECT_EQ(dialog.height(), lastBottom + 8 - 8 + dialog.btnOK->height() + 14);

    // A click on a captioned box's header toggles it and the dialog follows.
    for (TWalletGroupBox* box : boxes) {
        if (!box->CollapseButton())
            continue;
        const bool folded = box->CollapseButton()->IsCollapsed();
        const int height = dialog.height();
        // y = 5 lands on the header strip; the dialog's height must change with the fold.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, 5));
        EXPECT_NE(box->CollapseButton()->IsCollapsed(), folded);
        EXPECT_NE(dialog.height(), height);
        // Hovering a folded box shows the hand; leaving it, the arrow.
        if (!box->CollapseButton()->IsCollapsed())
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, 5));
        // Synthetic enter and leave events, sent directly, so no real pointer movement is needed.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(box, &enter);
        EXPECT_EQ(box->cursor().shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(box, &leave);
        EXPECT_EQ(box->cursor().shape(), Qt::ArrowCursor);
        // Unfolded, a click below the header does nothing.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, 5));
        ASSERT_FALSE(box->CollapseButton()->IsCollapsed());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() - 2));
        EXPECT_FALSE(box->CollapseButton()->IsCollapsed());
        break;
    }
    dialog.ReleaseItem();

    TFrmWalletItemDetail frame(FormServices());
    frame.resize(600, 300);
    frame.LoadItem(item.get());
    // The frame must show only editors from disclosed sections, and each editor must map back to a
    // field.
    for (QWidget* editor : frame.Editors()) {
        const TdtField* field = FieldOfEditor(contents, editor);
        ASSERT_TRUE(field);
        const int section = GetEditorTag(editor) & 0xFFFF;
        EXPECT_TRUE(contents.GetSet(section).GetDisclosed()) << editor->objectName().toStdString();
    }
}

// A screen too small for every section: the last ones fold, one at a time
// from the bottom, until the dialog fits or nothing is left to fold.
TEST_F(WalletForms, TooTallDialogFoldsTheLastSections) {
    test::WhenModal<TFrmWalletItemEdit>(
        [](TFrmWalletItemEdit* dialog) { QTest::mouseClick(dialog->btnOK, Qt::LeftButton); });
    const std::string uuid =
        NewSoftwareItem(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), "");
    ASSERT_FALSE(uuid.empty());
    auto item = OpenItem(TKind::Software, Vault().Keychain(), uuid);
    TFrmWalletItemEdit dialog(FormServices());
    dialog.LoadItem(item.get());
    // Collects the buttons of captioned boxes that start unfolded. At least two are needed to tell
    // the last one apart from the rest.
    std::vector<TQlSpeedButton*> open;
    for (TWalletGroupBox* box : dialog.GroupBoxes())
        if (box->CollapseButton() && !box->CollapseButton()->IsCollapsed())
            open.push_back(box->CollapseButton());
    ASSERT_GE(open.size(), 2u);

    // Just too tall for the last box: only that one folds.
    const int full = dialog.height();
    // One pixel short of the full height folds only the last open box.
    dialog.FitToHeight(full - 1);
    EXPECT_TRUE(open.back()->IsCollapsed());
    for (size_t i = 0; i + 1 < open.size(); ++i)
        EXPECT_FALSE(open[i]->IsCollapsed());
    EXPECT_LE(dialog.height(), full - 1);

    // Far too small: everything that can fold is folded, and it stops.
    dialog.FitToHeight(10);
    for (TQlSpeedButton* button : open)
        EXPECT_TRUE(button->IsCollapsed());
    EXPECT_GT(dialog.height(), 10);
    dialog.ReleaseItem();
}

}  // namespace
}  // namespace quillet
