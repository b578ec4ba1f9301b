/*
 * Checks the test harness itself: the fixture vault's contents and where it lives, the lookup of
 * controls by name and the messages when a lookup fails, a step run in a second process,
 * screenshots saved only when a folder is set, and the modal driver and watch. Each test runs on
 * the DesktopTest fixture, so each gets its own private user environment and fresh settings. The
 * tests build their own dialogs in place, so they depend on no form of the program.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/second_process.h"

namespace quillet {
namespace {

class Harness : public test::DesktopTest {};

TEST_F(Harness, TheFixtureVaultHoldsItsItemsUnlocked) {
    test::TFixtureVault& vault = Vault();
    EXPECT_FALSE(vault.Keychain().Locked());
    TQlCategories& categories = vault.Categories();
    ASSERT_EQ(categories.GetLogins().Count(), 1);
    EXPECT_EQ(categories.GetLogins().GetItem(0)->GetTitle(), u"Example & Co");
    EXPECT_EQ(categories.GetLogins().GetItem(0)->GetFolderUuid(), vault.FolderUuid());
    ASSERT_EQ(categories.GetSecureNotes().Count(), 1);
    ASSERT_EQ(categories.GetGeneratedPasswords().Count(), 1);
    auto* password = dynamic_cast<TQlPassword*>(categories.GetGeneratedPasswords().GetItem(0));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->GetPassword(), "Correct-Horse-7");
    // Inside the test's private folder, never the user's.
    EXPECT_EQ(vault.Path().rfind(Environment().Root().string(), 0), 0u);
}

TEST_F(Harness, ControlsAreFoundByTheirOneNameOrTheFailureNamesThem) {
    QDialog dialog;
    dialog.setObjectName("FrmSample");
    auto* panel = new QWidget(&dialog);
    auto* ok = new QPushButton(panel);
    ok->setObjectName("btnOK");
    // One btnTwin sits directly under the dialog and one under the panel, so the lookup, which
    // searches all descendants, finds two.
    for (QWidget* parent : {static_cast<QWidget*>(&dialog), panel})
        (new QPushButton(parent))->setObjectName("btnTwin");
    auto* go = new QAction(&dialog);
    go->setObjectName("actGo");

    EXPECT_EQ(test::Control<QPushButton>(dialog, "btnOK"), ok);  // below a panel too
    EXPECT_EQ(test::Action(dialog, "actGo"), go);

    // Gives back the message of the runtime_error a lookup throws, or "found" when it throws none,
    // so each failure's exact text can be compared.
    const auto failure = [](const std::function<void()>& lookUp) {
        try {
            lookUp();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("found");
    };
    EXPECT_EQ(failure([&] { test::Control<QPushButton>(dialog, "btnNone"); }),
              "no control named btnNone in FrmSample");
    EXPECT_EQ(failure([&] { test::Control<QCheckBox>(dialog, "btnOK"); }),
              "no control named btnOK in FrmSample")
        << "a control of another type is not the one asked for";
    EXPECT_EQ(failure([&] { test::Control<QPushButton>(dialog, "btnTwin"); }),
              "several controls named btnTwin in FrmSample");
}

QUILLET_SECOND_PROCESS_STEP(PrintHome) {
    std::printf("%s", std::getenv("HOME"));
    // The step's return value comes back as the process's exit code; 7 is one that a run which
    // merely succeeded would not give.
    return 7;
}

TEST_F(Harness, ASecondProcessRunsInTheTestsEnvironment) {
    const test::TStepResult run = test::RunInSecondProcess("PrintHome");
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.output, Environment().Home().string());
    // The test expects exit code 125 when the step's name is not registered.
    EXPECT_EQ(test::RunInSecondProcess("NoSuchStep").exitCode, 125);
}

TEST_F(Harness, ScreenshotsAreSavedOnlyWhenAsked) {
    QDialog dialog;
    dialog.resize(120, 80);
    // The variable is cleared first so that a value set in the outer environment cannot make the
    // first call save.
    qunsetenv("QUILLET_SCREENSHOTS");
    EXPECT_FALSE(test::SaveScreenshot(&dialog, "dialog"));
    QTemporaryDir dir;
    qputenv("QUILLET_SCREENSHOTS", dir.path().toUtf8());
    EXPECT_TRUE(test::SaveScreenshot(&dialog, "dialog"));
    EXPECT_EQ(QImage(dir.filePath("dialog.png")).size(), QSize(120, 80));
}

TEST_F(Harness, TheModalDriverClicksAndTheWatchCloses) {
    QDialog dialog;
    auto* button = new QPushButton("Go", &dialog);
    button->setObjectName("btnGo");
    QObject::connect(button, &QPushButton::clicked, &dialog, [&] { dialog.done(5); });
    // Set before exec(), because exec() blocks until the dialog closes and the click must come
    // while it is open.
    test::ClickWhenModal("btnGo");
    EXPECT_EQ(dialog.exec(), 5);

    dialog.setWindowTitle("Unexpected");
    // With the watch in scope, the next modal dialog is expected to close as Rejected, with its
    // title recorded.
    test::TModalWatch watch;
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(watch.Titles(), QStringList{"Unexpected"});
}

}  // namespace
}  // namespace quillet
