/*
 * Tests the new-vault flow: a save dialog picks the name, a password dialog sets the master
 * password, and then the folder is created and its path is stored in the Location setting. Most
 * tests script the save dialog through the mocked m_dialogs and the password form through a
 * WhenModal handler. Each handler has to be registered before NewKeychainDialog runs, because the
 * dialogs open inside that call. One test drives the real Qt file dialog instead. A parameterised
 * suite checks how NormalizeKeychainPath adds the vault extension.
 */
#include "desktop/forms/new_keychain.h"

#include <gmock/gmock.h>

#include <filesystem>

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "desktop/forms/change_password_form.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/desktop/unlock_fixture.h"
#include "tests/support/file_dialog.h"
#include "tests/support/modal.h"
#include "tests/support/quiet_keychain.h"
#include "vault/files/file_procs.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::InSequence;
using ::testing::Return;

// Records every file name the save dialog offers, so tests can check the proposed default and
// count how many times the dialog came back.
class NewKeychainTest : public test::UnlockTest {
protected:
    // m_data is the folder that every scripted answer is made relative to, and the folder the save
    // dialog is expected to open in.
    NewKeychainTest() : m_data(GetUserDataFolder(true)) {}

    // The save dialog answers with the name (relative to the data folder), or Cancel for none.
    void AnswerSave(const std::string& name) {
        // Each call adds one expectation that is met once; several calls under InSequence answer
        // successive dialog rounds in order.
        EXPECT_CALL(m_dialogs, SaveFile(_, _)).WillOnce([this, name](QWidget*, TFileDialogRequest& request) {
            // The offered name is recorded before the answer overwrites request.fileName.
            m_offered.push_back(request.fileName.toStdString());
            // An empty name stands for Cancel, so the dialog returns false and the flow stops.
            if (name.empty())
                return false;
            // The answer is an absolute path, for example "Taken" becomes m_data + "/Taken", which
            // the code under test then normalises.
            request.fileName = QString::fromStdString(m_data + "/" + name);
            return true;
        });
    }

    // The handler only fires when the password form becomes modal, so it must be registered before
    // NewKeychainDialog is called.
    static void EnterPassword(const QString& password) {
        test::WhenModal<TFrmChangePassword>([password](TFrmChangePassword* form) {
            EXPECT_EQ(form->windowTitle(), "Enter Master Password");
            // Both edits get the same text so the form accepts it as verified.
            test::Type(form, "edtNew", password);
            test::Type(form, "edtVerify", password);
            test::Click(form, "btnOK");
        });
    }

    std::string m_data;
    std::vector<std::string> m_offered;
    // Built from m_settings of the base fixture, which is constructed before any member here.
    TKeychain m_vault{test::QuietKeychain(m_settings)};
};

TEST_F(NewKeychainTest, NameWithAnotherSuffixIsCreatedAndStoredUnderTheVaultName) {
    TFileDialogRequest seen;
    // Copies the request before changing it, so the title, filter, extension, start folder and
    // default name can be checked afterwards.
    EXPECT_CALL(m_dialogs, SaveFile(_, _)).WillOnce([&](QWidget*, TFileDialogRequest& request) {
        seen = request;
        request.fileName = QString::fromStdString(m_data + "/My.Vault");
        return true;
    });
    EnterPassword("s3cret horse");

    ASSERT_TRUE(NewKeychainDialog(nullptr, m_settings, m_dialogs, m_vault));

    EXPECT_EQ(seen.title, "New Quillet Data Folder");
    EXPECT_EQ(seen.filter, "Quillet Data Folder|*.tamberkeychain");
    EXPECT_EQ(seen.defaultExt, "tamberkeychain");
    EXPECT_EQ(seen.initialDir.toStdString(), m_data);
    // No vault exists yet in m_data, so the plain default name is offered with no number.
    EXPECT_EQ(seen.fileName, "Quillet.tamberkeychain");

    const std::string location = m_settings.GetFresh(setting::Location);
    // "My.Vault" keeps its dot part and gets the vault extension appended rather than replacing
    // ".Vault".
    EXPECT_EQ(location, m_data + "/My.Vault.tamberkeychain");
    // A result of 0 means the created folder passes validation.
    EXPECT_EQ(ValidateKeychainFolder(location, true), 0);
    // Only the normalised name is created, not the raw one that was typed.
    EXPECT_FALSE(fs::exists(m_data + "/My.Vault"));
    // The progress window and the busy cursor are gone.
    test::ExpectNoProgressLeft();

    // Other tools read both level keys with the password, at the format's 1000 iterations.
    EXPECT_EQ(test::CheckLevelsWithPeers(location, "s3cret horse"), "SL3 1024 1000|SL5 1024 1000|");
    // A fresh keychain proves the password was written to disk, not just kept in m_vault.
    TKeychain reopened(test::QuietKeychain(m_settings));
    ASSERT_TRUE(reopened.Open(location));
    // A password one character short is refused.
    EXPECT_FALSE(reopened.Unlock(u"s3cret hors"));
    EXPECT_TRUE(reopened.Unlock(u"s3cret horse"));
}

TEST_F(NewKeychainTest, DefaultNameSkipsExistingFoldersButNotFiles) {
    fs::create_directories(m_data + "/Quillet.tamberkeychain");
    fs::create_directories(m_data + "/Quillet 2.tamberkeychain");
    // A plain file named "Quillet 3" does not count as taken for the default, so the count stops
    // at 3 even though the file exists.
    test::WriteFile(m_data + "/Quillet 3.tamberkeychain", "a file");
    AnswerSave("");

    EXPECT_FALSE(NewKeychainDialog(nullptr, m_settings, m_dialogs, m_vault));

    // Only one round: cancelling the first save dialog ends the flow.
    EXPECT_EQ(m_offered, std::vector<std::string>{"Quillet 3.tamberkeychain"});
    // A cancelled flow leaves Location empty.
    EXPECT_EQ(m_settings.GetFresh(setting::Location), "");
}

TEST_F(NewKeychainTest, TakenAndForbiddenNamesAreRefusedAndTheDialogComesBack) {
    fs::create_directories(m_data + "/Taken.tamberkeychain");
    test::WriteFile(m_data + "/File.tamberkeychain", "a file");
    {
        // Enforces the order save answer, warning, save answer, and so on, so every refusal has to
        // reopen the save dialog.
        InSequence order;
        // Each refusal is one save answer followed by one warning box that is dismissed with OK.
        const auto refused = [this](const char* name, const std::string& message) {
            AnswerSave(name);
            EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtWarning, QString("Quillet"),
                                              QString::fromStdString(message), mbOK, _))
                .WillOnce(Return(mrOk));
        };
        // The one in the way is named.
        refused("Taken",
                "A Quillet Data Folder with this name already exists.\n" + m_data + "/Taken.tamberkeychain");
        // A plain file that already has the full vault name is refused just like a folder.
        refused("File.tamberkeychain",
                "A Quillet Data Folder with this name already exists.\n" + m_data + "/File.tamberkeychain");
        refused("What?",
                "A Quillet Data Folder name cannot contain the following characters: / * ? \" < > |");
        // A name made only of blanks gets the same message as one with forbidden characters.
        refused("   ", "A Quillet Data Folder name cannot contain the following characters: / * ? \" < > |");
        AnswerSave("");
    }

    EXPECT_FALSE(NewKeychainDialog(nullptr, m_settings, m_dialogs, m_vault));

    // Four refused rounds plus the final cancel give 5 offers.
    EXPECT_EQ(m_offered.size(), 5u);
    EXPECT_FALSE(fs::exists(m_data + "/What?.tamberkeychain"));
    EXPECT_EQ(m_settings.GetFresh(setting::Location), "");
}

// The file dialog enters a folder of the name chosen, so choosing an existing
// vault and saving again comes back as a path inside it: refused as the name it
// is, and asked again beside that vault. Deeper inside one is refused too.
TEST_F(NewKeychainTest, AnExistingVaultChosenInTheFileDialogIsRefusedNotEntered) {
    // The existing vault has content inside it, so the deeper choice at "data/Other" has a real
    // folder to go into.
    const std::string existing = m_data + "/Quillet.tamberkeychain";
    fs::create_directories(existing + "/data/default");
    // Uses the real Qt dialogs instead of the mock, so the file dialog's own folder-entering
    // behaviour is exercised.
    TQlQtDialogs dialogs;
    bool entered = false;
    QStringList refusals;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString askedAgainIn;
    // Handles the next warning box, then registers `then`, so the next file dialog is already
    // being watched when the box closes.
    const auto refusal = [&](std::function<void()> then) {
        test::WhenModal<QMessageBox>([&, then](QMessageBox* box) {
            refusals << box->text();
            icon = box->icon();
            test::SaveScreenshot(box, "new_vault_name_taken");
            box->button(QMessageBox::Ok)->click();
            then();
        });
    };
    test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        // "fileNameEdit" is the object name of the name field in Qt's own file dialog.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText("Quillet.tamberkeychain");
        // Accepting a name that is an existing folder makes Qt enter it and keep the dialog open
        // rather than return.
        static_cast<QDialog*>(dialog)->accept();  // into the existing vault's folder
        entered = dialog->isVisible() && dialog->directory().absolutePath().toStdString() == existing;
        name->setText("Quillet.tamberkeychain");
        refusal([&] {
            test::WhenModal<QFileDialog>([&](QFileDialog* again) {
                // The reopened dialog must start beside the existing vault (m_data), not inside
                // it.
                askedAgainIn = again->directory().absolutePath();
                // Deeper in, under another name.
                test::ChooseFile(again, QString::fromStdString(existing + "/data/Other"));
                // After the second refusal the third dialog is rejected, which ends the flow with
                // false.
                refusal([&] { test::WhenModal<QFileDialog>([](QFileDialog* last) { last->reject(); }); });
                static_cast<QDialog*>(again)->accept();
            });
        });
        static_cast<QDialog*>(dialog)->accept();
    });

    EXPECT_FALSE(NewKeychainDialog(nullptr, m_settings, dialogs, m_vault));

    EXPECT_TRUE(entered);
    ASSERT_EQ(refusals.size(), 2);
    EXPECT_EQ(refusals[0],
              QString::fromStdString("A Quillet Data Folder with this name already exists.\n" + existing));
    EXPECT_EQ(refusals[1], QString::fromStdString("A Quillet Data Folder cannot be made inside another "
                                                  "Quillet Data Folder:\n" +
                                                  existing));
    EXPECT_EQ(icon, QMessageBox::Warning);
    // Confirms the dialog was asked again in the folder that holds the vault.
    EXPECT_EQ(askedAgainIn.toStdString(), m_data);
    EXPECT_FALSE(fs::exists(existing + "/Quillet.tamberkeychain"));
    EXPECT_FALSE(fs::exists(existing + "/data/Other.tamberkeychain"));
    EXPECT_EQ(m_settings.GetFresh(setting::Location), "");
}

TEST_F(NewKeychainTest, CancelInThePasswordDialogCreatesNothing) {
    AnswerSave("Mine.tamberkeychain");
    // Cancelling the password form must undo the whole flow even though a name was already chosen.
    test::WhenModal<TFrmChangePassword>([](TFrmChangePassword* form) { test::Click(form, "btnCancel"); });

    EXPECT_FALSE(NewKeychainDialog(nullptr, m_settings, m_dialogs, m_vault));

    EXPECT_FALSE(fs::exists(m_data + "/Mine.tamberkeychain"));
    EXPECT_EQ(m_settings.GetFresh(setting::Location), "");
}

struct NormalizeCase {
    const char* name;
    const char* path;
    const char* want;
};
// Makes gtest print the case name instead of the struct's raw bytes when a check fails.
void PrintTo(const NormalizeCase& c, std::ostream* os) {
    *os << c.name;
}
class NormalizeKeychainPathTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeKeychainPathTest, EndsInTheVaultExtensionOnce) {
    EXPECT_EQ(NormalizeKeychainPath(GetParam().path), GetParam().want);
}

// OtherCase shows the extension is matched case-insensitively; ExtensionAlone shows a bare
// ".tamberkeychain" name still gets a suffix; DotInFolder shows that a dot in the parent folder is
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Paths, NormalizeKeychainPathTest,
    ::testing::Values(NormalizeCase{"Plain", "/d/Mine", "/d/Mine.tamberkeychain"},
                      NormalizeCase{"OtherSuffix", "/d/My.Vault", "/d/My.Vault.tamberkeychain"},
                      NormalizeCase{"AlreadyThere", "/d/Mine.tamberkeychain", "/d/Mine.tamberkeychain"},
                      NormalizeCase{"OtherCase", "/d/Mine.TamberKeychain", "/d/Mine.TamberKeychain"},
                      NormalizeCase{"TrailingSlash", "/d/Mine.tamberkeychain/", "/d/Mine.tamberkeychain"},
                      NormalizeCase{"ExtensionAlone", "/d/.tamberkeychain",
                                    "/d/.tamberkeychain.tamberkeychain"},
                      NormalizeCase{"DotInFolder", "/d.x/Mine", "/d.x/Mine.tamberkeychain"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
