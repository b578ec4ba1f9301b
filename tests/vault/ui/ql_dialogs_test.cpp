/*
 * Tests TQlQtDialogs, the Qt-backed dialogs. MessageBox maps type, button flags and default button
 * onto a QMessageBox and maps the pressed button back to a result. OpenFile, SaveFile and
 * SelectFolder drive a QFileDialog from a TFileDialogRequest or folder string and write the choice
 * back. ToQtNameFilters turns pipe-separated description/pattern pairs into Qt name filters. Each
 * test passes the actions for the dialog to test::WhenModal before making the call that blocks.
 * SelectFolder is also run against a mock to check which start folder it passes on.
 */
#include "vault/ui/ql_dialogs.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "tests/support/file_dialog.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/modal.h"
#include "tests/support/qt_print.h"
#include "tests/support/test_env.h"
#include "vault/ui/select_folder.h"

namespace quillet {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SaveArg;
using ::testing::SetArgReferee;

TEST(QtMessageBox, ShowsTheTextAndAnswersWithTheButtonPressed) {
    TQlQtDialogs dialogs;
    test::WhenModal<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Quillet");
        EXPECT_EQ(box->text(), "/v/item.js does not exist.");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Retry | QMessageBox::Cancel);
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Retry));
        box->button(QMessageBox::Retry)->click();
    });
    // mtError gives the Critical icon and mbRetry becomes the default button. Clicking Retry
    // returns mrRetry.
    EXPECT_EQ(dialogs.MessageBox(nullptr, TMsgDlgType::mtError, "Quillet", "/v/item.js does not exist.",
                                 mbRetry | mbCancel, mbRetry),
              mrRetry);
}

TEST(QtMessageBox, ClosingCountsAsCancel) {
    TQlQtDialogs dialogs;
    // Closing the box without pressing any button gives mrCancel.
    test::WhenModal<QMessageBox>([](QMessageBox* box) { box->close(); });
    EXPECT_EQ(dialogs.MessageBox(nullptr, TMsgDlgType::mtConfirmation, "Quillet", "Open it?",
                                 mbYes | mbNo | mbCancel),
              mrCancel);
    // A real No press gives mrNo, so the cancel result comes from closing, not from every answer.
    test::WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    EXPECT_EQ(dialogs.MessageBox(nullptr, TMsgDlgType::mtConfirmation, "Quillet", "Open it?",
                                 mbYes | mbNo | mbCancel),
              mrNo);
}

// The window system may name a window active just after it was closed (its
// activation was still on the way), and the window is deleted a moment later:
// a question asked meanwhile without an owner must not go with it.
TEST(QtMessageBox, OutlivesAClosedWindowNamedActive) {
    TQlQtDialogs dialogs;
    auto* closed = new QDialog;
    closed->show();
    closed->reject();
    QCoreApplication::processEvents();  // its activation arrives after it closed
    // The premise depends on the window system: if it did not report the closed dialog as active,
    // the test stops here.
    ASSERT_EQ(QApplication::activeWindow(), closed) << "the window system named no closed window active";
    closed->deleteLater();
    QPointer<QWidget> watch(closed);
    test::WhenModal<QMessageBox>([&watch](QMessageBox* shown) {
        QPointer<QMessageBox> box(shown);
        // Running the deferred delete while the question is open removes the closed window. The
        // box must still exist afterwards, so it was not parented to that window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watch.isNull());
        ASSERT_TRUE(box) << "the question went with the closed window";
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_EQ(dialogs.MessageBox(nullptr, TMsgDlgType::mtConfirmation, "Quillet", "Fill it in anyway?",
                                 mbYes | mbNo, mbNo),
              mrYes);
}

TEST(QtMessageBox, ShowsMarkupInTheTextAsWritten) {
    TQlQtDialogs dialogs;
    const QString text = "<b>Bank</b> & <a href='file:///etc'>here</a> does not exist.";
    test::WhenModal<QMessageBox>([&text](QMessageBox* box) {
        const auto labels = box->findChildren<QLabel*>();
        const bool shown = std::any_of(labels.begin(), labels.end(), [&text](QLabel* label) {
            // The text must reach some label unchanged and in PlainText format, so the tags, the
            // ampersand and the link show as characters.
            return label->text() == text && label->textFormat() == Qt::PlainText;
        });
        EXPECT_TRUE(shown);
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(dialogs.MessageBox(nullptr, TMsgDlgType::mtError, "Quillet", text, mbOK), mrOk);
}

TEST(QtFileDialogs, OpenGivesAnExistingFileAndTheFilterPicked) {
    TQlQtDialogs dialogs;
    test::TempDir dir;
    test::WriteFile(dir.Path() / "data.csv", "a,b");
    test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Import");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        // filterIndex 2 counts from 1 and selects the second pair, "Delimited text", whose
        // ";"-separated patterns become space-separated.
        EXPECT_EQ(dialog->selectedNameFilter(), "Delimited text (*.csv *.txt)");
        dialog->selectNameFilter("All Files (*)");
        test::ChooseFile(dialog, platform::ToQString(dir / "data.csv"));
        static_cast<QDialog*>(dialog)->accept();
    });
    TFileDialogRequest request;
    request.title = "Import";
    request.filter = "Backup|*.bak|Delimited text|*.csv;*.txt|All Files (*.*)|*.*";
    request.filterIndex = 2;
    request.initialDir = platform::ToQString(dir.Path().string());
    ASSERT_TRUE(dialogs.OpenFile(nullptr, request));
    EXPECT_EQ(request.fileName, platform::ToQString(dir / "data.csv"));
    // The user picked "All Files (*)", the third filter, so the index written back is 3.
    EXPECT_EQ(request.filterIndex, 3);
}

TEST(QtFileDialogs, SaveAddsTheDefaultExtensionAndCancelChangesNothing) {
    TQlQtDialogs dialogs;
    test::TempDir dir;
    test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        // overwritePrompt true keeps Qt's overwrite confirmation switched on.
        EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        test::ChooseFile(dialog, platform::ToQString(dir / "report"));
        static_cast<QDialog*>(dialog)->accept();
    });
    TFileDialogRequest request;
    request.filter = "Quillet Diagnostics Report (*.zip)|*.zip";
    request.defaultExt = "zip";
    request.initialDir = platform::ToQString(dir.Path().string());
    request.overwritePrompt = true;
    ASSERT_TRUE(dialogs.SaveFile(nullptr, request));
    // The name "report" was chosen without an extension, so defaultExt "zip" is appended.
    EXPECT_EQ(request.fileName, platform::ToQString(dir / "report.zip"));

    test::WhenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    TFileDialogRequest cancelled;
    cancelled.fileName = "kept";
    EXPECT_FALSE(dialogs.SaveFile(nullptr, cancelled));
    // Rejecting returns false and leaves fileName as it was.
    EXPECT_EQ(cancelled.fileName, "kept");
}

TEST(QtFileDialogs, FiltersBecomeQtNameFilters) {
    EXPECT_EQ(ToQtNameFilters("Quillet Data Backup|*.tamberkeychain_backup|All Files (*.*)|*.*"),
              QStringList({"Quillet Data Backup (*.tamberkeychain_backup)", "All Files (*)"}));
    EXPECT_EQ(ToQtNameFilters("Quillet Diagnostics Report (*.zip)|*.zip"),
              QStringList({"Quillet Diagnostics Report (*.zip)"}));
    // A trailing description without a pattern is dropped, and an empty string gives no filters.
    EXPECT_EQ(ToQtNameFilters("Text|*.csv;*.txt|dangling"), QStringList({"Text (*.csv *.txt)"}));
    EXPECT_TRUE(ToQtNameFilters("").isEmpty());
}

TEST(QtFolderDialog, GivesTheChosenFolder) {
    TQlQtDialogs dialogs;
    test::TempDir dir;
    QDir(platform::ToQString(dir.Path().string())).mkdir("chosen");
    test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Select Backup Folder");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        // The dialog opens on the given folder, with the trailing "/" passed below removed.
        EXPECT_EQ(dialog->directory().absolutePath(), platform::ToQString(dir.Path().string()));
        // Typed into the name box, as a user picks it: a selectFile leaves that
        // box as it is once it holds the keyboard, which comes with the
        // window's activation at a moment of the system's choosing.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!name) {
            ADD_FAILURE() << "the folder dialog has no name box";
            dialog->reject();
            return;
        }
        name->clear();
        QTest::keyClicks(name, "chosen");
        static_cast<QDialog*>(dialog)->accept();
    });
    QString folder = platform::ToQString(dir.Path().string()) + "/";
    ASSERT_TRUE(SelectFolder(dialogs, nullptr, "Select Backup Folder", folder));
    // The result is the full path of the picked subfolder, with no trailing slash.
    EXPECT_EQ(folder, platform::ToQString(dir / "chosen"));
}

TEST(SelectFolder, OpensOnTheGivenOrTheCurrentFolder) {
    test::MockDialogs dialogs;
    QString seen;
    // Three calls in order: the first sets "/picked" and accepts, and the other two cancel.
    // SaveArg records the start folder each call was given.
    EXPECT_CALL(dialogs, SelectFolder(_, QString("Open"), _))
        .WillOnce(DoAll(SaveArg<2>(&seen), SetArgReferee<2>(QString("/picked")), Return(true)))
        .WillOnce(DoAll(SaveArg<2>(&seen), Return(false)))
        .WillOnce(DoAll(SaveArg<2>(&seen), Return(false)));

    QString folder = "/data/vault/";
    EXPECT_TRUE(SelectFolder(dialogs, nullptr, "Open", folder));
    // The trailing separator is stripped from the start folder before the dialog sees it.
    EXPECT_EQ(seen, "/data/vault");
    EXPECT_EQ(folder, "/picked");

    folder = "";
    EXPECT_FALSE(SelectFolder(dialogs, nullptr, "Open", folder));
    // An empty folder starts the dialog at the current directory.
    EXPECT_EQ(seen, QDir::currentPath());
    EXPECT_EQ(folder, "");  // cancelled: unchanged

    folder = "/";
    EXPECT_FALSE(SelectFolder(dialogs, nullptr, "Open", folder));
    // The root "/" is passed as it is, not stripped to an empty string.
    EXPECT_EQ(seen, "/");
}

}  // namespace
}  // namespace quillet
