#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "desktop/forms/change_password_form.h"
#include "desktop/forms/welcome_form.h"
#include "desktop/startup.h"
#include "platform/message_window.h"
#include "platform/named_mutex.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/desktop/x_session.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/quiet_keychain.h"
#include "vault/app/desktop_messages.h"
#include "vault/app/settings.h"
#include "vault/files/file_procs.h"
#include "vault/keychain/dropbox.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "widgets/error_dlg.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::Return;

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string MakeVault(const fs::path& path) {
    return CreateKeychainFromTemplate(path.string(), u"startup password", 10);
}

// Runs the desktop program with this test's user while this process's event
// loop runs (its windows answer the program); the exit code, -1 when it did not
// end by itself within the time.
struct TRun {
    int exitCode = -1;
    qint64 ms = 0;
};
TRun RunProgram(const QProcessEnvironment& environment, int timeoutMs = 120000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QUILLET_DESKTOP_PROGRAM, {});
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(10);
    }
    TRun run;
    run.ms = timer.elapsed();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    return run;
}

QProcessEnvironment OffscreenEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

class Startup : public test::DesktopTest {
protected:
    fs::path Home() const { return Environment().Root() / "home"; }
    fs::path DropboxFolder() const { return Home() / "Dropbox"; }

    // The Dropbox client's files, with the vault the pointer names inside
    // its folder (or the pointer's text as given).
    void InstallDropbox(const std::string& pointer = "Quillet/Personal.tamberkeychain") {
        WriteText(Home() / ".dropbox-dist/dropboxd", "#!/bin/sh\n");
        fs::permissions(Home() / ".dropbox-dist/dropboxd", fs::perms::owner_all);
        m_dropboxVault = MakeVault(DropboxFolder() / "Quillet/Personal.tamberkeychain");
        WriteText(DropboxFolder() / DropboxPointerName(), pointer);
    }

    std::string m_dropboxVault;
};

// The Dropbox rule: where the Location ends up and whether the user is asked.
struct DropboxCase {
    const char* name;
    bool installed;
    enum { Missing, Empty, Outside, SameSpeltOtherwise, Inside, Sibling } location;
    TModalResult answer;  // mrNone: not asked
    bool takesDropbox;
    bool goesOn;
    const char* pointer = "Quillet/Personal.tamberkeychain";
};
class DropboxRuleTest : public Startup, public ::testing::WithParamInterface<DropboxCase> {};

TEST_P(DropboxRuleTest, DecidesTheLocation) {
    const DropboxCase c = GetParam();
    if (c.installed)
        InstallDropbox(c.pointer);
    else
        m_dropboxVault = MakeVault(DropboxFolder() / "Quillet/Personal.tamberkeychain");
    std::string location;
    switch (c.location) {
        case DropboxCase::Missing:
            location = (Home() / "Gone.tamberkeychain").string();
            break;
        case DropboxCase::Empty:
            break;
        case DropboxCase::Outside:
            location = MakeVault(Home() / "Mine.tamberkeychain");
            break;
        case DropboxCase::SameSpeltOtherwise:
            location = (DropboxFolder() / "Quillet/./Personal.tamberkeychain/").string();
            break;
        case DropboxCase::Inside:
            location = MakeVault(DropboxFolder() / "Other.tamberkeychain");
            break;
        case DropboxCase::Sibling:
            location = MakeVault(Home() / "Dropbox Old/Quillet.tamberkeychain");
            break;
    }
    Settings().Set(setting::Location, location);

    test::MockDialogs dialogs;
    if (c.answer == mrNone)
        EXPECT_CALL(dialogs, MessageBox).Times(0);
    else
        EXPECT_CALL(dialogs,
                    MessageBox(_, TMsgDlgType::mtConfirmation,
                               QString("Quillet Data has been detected in your Dropbox"),
                               QString("Would you like to open the Quillet Data Folder in your Dropbox?"),
                               mbYes | mbNo | mbCancel, _))
            .WillOnce(Return(c.answer));

    EXPECT_EQ(ApplyDropboxRule(Settings(), dialogs, CurrentDropboxState()), c.goesOn);
    EXPECT_EQ(Settings().Get(setting::Location), c.takesDropbox ? m_dropboxVault : location);
}
INSTANTIATE_TEST_SUITE_P(
    Table, DropboxRuleTest,
    ::testing::Values(
        DropboxCase{"NotInstalled", false, DropboxCase::Missing, mrNone, false, true},
        DropboxCase{"MissingFolderTakesItSilently", true, DropboxCase::Missing, mrNone, true, true},
        DropboxCase{"FirstRunTakesItSilently", true, DropboxCase::Empty, mrNone, true, true},
        DropboxCase{"SameVault", true, DropboxCase::SameSpeltOtherwise, mrNone, false, true},
        DropboxCase{"AnotherVaultInDropbox", true, DropboxCase::Inside, mrNone, false, true},
        DropboxCase{"OutsideYes", true, DropboxCase::Outside, mrYes, true, true},
        DropboxCase{"OutsideNo", true, DropboxCase::Outside, mrNo, false, true},
        DropboxCase{"OutsideCancel", true, DropboxCase::Outside, mrCancel, false, false},
        DropboxCase{"SiblingFolderIsOutside", true, DropboxCase::Sibling, mrNo, false, true},
        DropboxCase{"PointerLeavingDropboxIsIgnored", true, DropboxCase::Missing, mrNone, false, true,
                    "../Mine.tamberkeychain"},
        DropboxCase{"AbsolutePointerIsIgnored", true, DropboxCase::Missing, mrNone, false, true, "/etc"},
        DropboxCase{"PointerToNoVault", true, DropboxCase::Empty, mrNone, false, true,
                    "Quillet/Nothing.tamberkeychain"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Startup, APointerThroughALinkOutOfDropboxIsIgnored) {
    InstallDropbox("Escape/Mine.tamberkeychain");
    const std::string outside = MakeVault(Home() / "Elsewhere/Mine.tamberkeychain");
    fs::create_directory_symlink(Home() / "Elsewhere", DropboxFolder() / "Escape");
    TDropboxState state = CurrentDropboxState();
    EXPECT_FALSE(state.VaultValid);
    // Even a state that claims the vault is valid does not take a path outside.
    state.VaultValid = true;
    state.VaultPath = outside;
    ::testing::StrictMock<test::MockDialogs> dialogs;
    EXPECT_TRUE(ApplyDropboxRule(Settings(), dialogs, state));
    EXPECT_EQ(Settings().Get(setting::Location), "");
}

// The start-up steps up to the main window.
struct DecisionCase {
    const char* name;
    enum { Empty, Missing, Valid, DropboxOnly } location;
    bool welcomeAnswer;
    bool welcomeShown;
    TStartupDecision decision;
};
class StartupDecisionTest : public Startup, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(StartupDecisionTest, ShowsTheWelcomeDialogWhenThereIsNoVault) {
    const DecisionCase c = GetParam();
    if (c.location == DecisionCase::Missing)
        Settings().Set(setting::Location, (Home() / "Gone.tamberkeychain").string());
    if (c.location == DecisionCase::Valid)
        Settings().Set(setting::Location, MakeVault(Home() / "Mine.tamberkeychain"));
    if (c.location == DecisionCase::DropboxOnly)
        InstallDropbox();
    int welcomes = 0;
    TStartupEnvironment environment;
    environment.ComponentsInstalled = [] { return true; };
    environment.Welcome = [&] {
        ++welcomes;
        EXPECT_TRUE(platform::NamedMutex::Exists(kInstanceMutexName)) << "a second start finds the dialog";
        return c.welcomeAnswer;
    };
    std::unique_ptr<platform::NamedMutex> instance;
    ::testing::StrictMock<test::MockDialogs> dialogs;
    EXPECT_EQ(DecideStartup(Settings(), dialogs, FormServices().Beep, environment, instance), c.decision);
    EXPECT_EQ(welcomes, c.welcomeShown ? 1 : 0);
    EXPECT_EQ(instance != nullptr, c.decision == TStartupDecision::Run);
    if (c.location == DecisionCase::DropboxOnly) {
        EXPECT_EQ(Settings().Get(setting::Location), m_dropboxVault);
    }
    instance.reset();
    EXPECT_FALSE(platform::NamedMutex::Exists(kInstanceMutexName));
}
INSTANTIATE_TEST_SUITE_P(
    Table, StartupDecisionTest,
    ::testing::Values(
        DecisionCase{"FirstRun", DecisionCase::Empty, true, true, TStartupDecision::Run},
        DecisionCase{"FirstRunExit", DecisionCase::Empty, false, true, TStartupDecision::Cancelled},
        DecisionCase{"MissingFolder", DecisionCase::Missing, true, true, TStartupDecision::Run},
        DecisionCase{"ValidVault", DecisionCase::Valid, false, false, TStartupDecision::Run},
        DecisionCase{"DropboxVault", DecisionCase::DropboxOnly, false, false, TStartupDecision::Run}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Startup, MissingComponentsAreSaidBeforeAnythingElse) {
    test::MockDialogs dialogs;
    QString text;
    EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtError, QString("Quillet"), _, mbOK, _))
        .WillOnce(::testing::DoAll(::testing::SaveArg<3>(&text), Return(mrOk)));
    TStartupEnvironment environment;
    environment.ComponentsInstalled = [] { return false; };
    environment.Welcome = [] {
        ADD_FAILURE() << "no welcome";
        return false;
    };
    std::unique_ptr<platform::NamedMutex> instance;
    EXPECT_EQ(DecideStartup(Settings(), dialogs, FormServices().Beep, environment, instance),
              TStartupDecision::MissingComponents);
    EXPECT_TRUE(
        text.startsWith("Oops! An error has occurred.\n\nAn important component is missing from Quillet."))
        << text.toStdString();
    EXPECT_FALSE(platform::NamedMutex::Exists(kInstanceMutexName));
    EXPECT_TRUE(fs::is_empty(Environment().Root() / "config")) << "no setting was written";
}

TEST_F(Startup, AnotherInstanceEndsTheStartWithoutAskingAnything) {
    platform::NamedMutex first(kInstanceMutexName);
    TStartupEnvironment environment;
    environment.ComponentsInstalled = [] { return true; };
    environment.Welcome = [] {
        ADD_FAILURE() << "no welcome";
        return false;
    };
    environment.Dropbox = [] {
        ADD_FAILURE() << "no Dropbox rule";
        return TDropboxState{};
    };
    std::unique_ptr<platform::NamedMutex> instance;
    ::testing::StrictMock<test::MockDialogs> dialogs;
    EXPECT_EQ(DecideStartup(Settings(), dialogs, FormServices().Beep, environment, instance),
              TStartupDecision::AnotherInstance);
    EXPECT_EQ(instance, nullptr);
}

// A window of the class that records the messages it gets.
struct TRecordingWindow {
    explicit TRecordingWindow(const char* className) : window(className) {
        window.OnMessage = [this](const platform::WindowMessage& m) {
            messages.push_back(m.msg);
            return std::int64_t{1};
        };
    }
    platform::MessageWindow window;
    std::vector<std::uint32_t> messages;
};

// Second starts of the real program while this process plays the first one.
TEST_F(Startup, ASecondStartBringsTheWelcomeDialogForwardAndEnds) {
    platform::NamedMutex first(kInstanceMutexName);
    TRecordingWindow main(kMainWindowClass);
    TFrmQlWelcome welcome(Settings(), FormServices().Dialogs, FormServices().Beep,
                          test::QuietKeychain(Settings()));
    welcome.show();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow(); }, 60000));

    const TRun run = RunProgram(OffscreenEnvironment());
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return welcome.isActiveWindow(); }, 60000));
    EXPECT_TRUE(main.messages.empty()) << "the welcome dialog comes first";
}

TEST_F(Startup, ASecondStartReachesTheMainWindowAndEnds) {
    platform::NamedMutex first(kInstanceMutexName);
    TRecordingWindow main(kMainWindowClass);
    const TRun run = RunProgram(OffscreenEnvironment());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(main.messages, std::vector<std::uint32_t>{BringToFrontMessage});
}

TEST_F(Startup, ASecondStartBeforeAnyWindowEndsQuietly) {
    platform::NamedMutex first(kInstanceMutexName);
    const TRun run = RunProgram(OffscreenEnvironment());
    EXPECT_EQ(run.exitCode, 0);
}

// The welcome dialog.
TEST_F(Startup, TheWelcomeDialogLooksAsDesigned) {
    TFrmQlWelcome welcome(Settings(), FormServices().Dialogs, FormServices().Beep,
                          test::QuietKeychain(Settings()));
    welcome.show();
    EXPECT_EQ(welcome.size(), QSize(400, 249));
    EXPECT_TRUE(welcome.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(welcome.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(welcome.btnCreateNew->text(), "Create new Quillet Data...");
    EXPECT_EQ(welcome.btnOpenExisting->text(), "Open existing Quillet Data...");
    EXPECT_EQ(welcome.btnExit->text(), "Exit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return welcome.focusWidget() == welcome.btnCreateNew; }, 60000));
    EXPECT_EQ(welcome.btnCreateNew->pos(), QPoint(56, 120));
    EXPECT_EQ(welcome.btnOpenExisting->pos(), QPoint(56, 160));
    for (QPushButton* b : {welcome.btnCreateNew, welcome.btnOpenExisting, welcome.btnExit}) {
        EXPECT_TRUE(welcome.rect().contains(b->geometry())) << b->objectName().toStdString();
        EXPECT_GE(b->width(), b->sizeHint().width()) << "no clipped caption";
    }
    EXPECT_FALSE(welcome.btnCreateNew->geometry().intersects(welcome.btnOpenExisting->geometry()));
    EXPECT_EQ(welcome.imgWelcome->geometry(), QRect(0, 0, 400, 249));
    // Placed by the program, not left to the window manager, so the dialogs it
    // opens know where it is and centre over it.
    EXPECT_TRUE(welcome.testAttribute(Qt::WA_Moved));
    EXPECT_EQ(welcome.pos(),
              QGuiApplication::primaryScreen()->availableGeometry().center() - welcome.rect().center());
    // The greeting is written on the picture in white.
    const QImage plain = TFrmQlWelcome::Picture(QFont()).toImage();
    EXPECT_NE(plain, QPixmap(":/Welcome").toImage());
    test::SaveScreenshot(&welcome, "welcome");
}

TEST_F(Startup, ExitAndEscapeEndTheWelcomeDialog) {
    for (bool escape : {false, true}) {
        TFrmQlWelcome welcome(Settings(), FormServices().Dialogs, FormServices().Beep,
                              test::QuietKeychain(Settings()));
        test::WhenModal<TFrmQlWelcome>([escape](TFrmQlWelcome* w) {
            if (escape)
                QTest::keyClick(w, Qt::Key_Escape);
            else
                w->btnExit->click();
        });
        EXPECT_NE(welcome.exec(), QDialog::Accepted);
    }
    EXPECT_EQ(Settings().Get(setting::Location), "");
}

TEST_F(Startup, CreatingAVaultFromTheWelcomeDialogMakesItTheLocation) {
    const std::string data = GetUserDataFolder(true);
    test::MockDialogs dialogs;
    EXPECT_CALL(dialogs, SaveFile(_, _)).WillOnce([&](QWidget*, TFileDialogRequest& request) {
        request.fileName = QString::fromStdString(data + "/Mine");
        return true;
    });
    test::WhenModal<TFrmQlWelcome>([](TFrmQlWelcome* w) {
        test::WhenModal<TFrmChangePassword>([](TFrmChangePassword* form) {
            test::Control<QLineEdit>(*form, "edtNew")->setText("welcome horse");
            test::Control<QLineEdit>(*form, "edtVerify")->setText("welcome horse");
            test::Control<QAbstractButton>(*form, "btnOK")->click();
        });
        w->btnCreateNew->click();
    });
    TFrmQlWelcome welcome(Settings(), dialogs, FormServices().Beep, test::QuietKeychain(Settings()));
    EXPECT_EQ(welcome.exec(), QDialog::Accepted);
    EXPECT_EQ(Settings().Get(setting::Location), data + "/Mine.tamberkeychain");
    EXPECT_EQ(ValidateKeychainFolder(Settings().Get(setting::Location), true), 0);
}

TEST_F(Startup, OpeningAnExistingVaultAsksUntilAValidOneIsChosen) {
    const std::string valid = MakeVault(Home() / "Mine.tamberkeychain");
    const fs::path notVault = Home() / "Pictures";
    fs::create_directories(notVault);
    test::MockDialogs dialogs;
    std::vector<QString> startedIn;
    std::vector<std::string> answers = {(Home() / "Nowhere").string(), notVault.string(), valid};
    EXPECT_CALL(dialogs, SelectFolder(_, QString("Open Quillet Data Folder"), _))
        .Times(3)
        .WillRepeatedly([&](QWidget*, const QString&, QString& folder) {
            startedIn.push_back(folder);
            folder = QString::fromStdString(answers[startedIn.size() - 1]);
            return true;
        });
    QStringList errors;
    auto noteError = [&errors](TFrmErrorDlg* dlg) {
        for (QLabel* label : dlg->findChildren<QLabel*>())
            if (label->objectName() == "lblError")
                errors << label->text();
        dlg->accept();
    };
    test::WhenModal<TFrmErrorDlg>([&](TFrmErrorDlg* dlg) {
        noteError(dlg);
        test::WhenModal<TFrmErrorDlg>(noteError);
    });
    TFrmQlWelcome welcome(Settings(), dialogs, FormServices().Beep, test::QuietKeychain(Settings()));
    welcome.show();
    welcome.btnOpenExisting->click();

    EXPECT_EQ(welcome.result(), QDialog::Accepted);
    EXPECT_EQ(Settings().Get(setting::Location), valid);
    ASSERT_EQ(startedIn.size(), 3u);
    EXPECT_EQ(startedIn[0].toStdString(), GetUserDataFolder(false));
    EXPECT_EQ(startedIn[2].toStdString(), notVault.string()) << "asks again from the last choice";
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(Beeps(), std::vector<TBeepType>(2, TBeepType::Error)) << "on the beep the dialog was given";
    EXPECT_EQ(errors[0], QString::fromStdString((Home() / "Nowhere").string()) + " does not exist.");
    EXPECT_EQ(errors[1].toStdString(),
              KeychainErrorText(ValidateKeychainFolder(notVault.string(), true), notVault.string()));
}

TEST_F(Startup, ACancelledFolderChoiceKeepsTheWelcomeDialogOpen) {
    test::MockDialogs dialogs;
    EXPECT_CALL(dialogs, SelectFolder).WillOnce(Return(false));
    TFrmQlWelcome welcome(Settings(), dialogs, FormServices().Beep, test::QuietKeychain(Settings()));
    welcome.show();
    welcome.btnOpenExisting->click();
    EXPECT_TRUE(welcome.isVisible());
    EXPECT_EQ(Settings().Get(setting::Location), "");
}

// The program as a user starts it, on a private X desktop: a first run is
// greeted, a vault is made through the dialogs with the keyboard, and second
// starts end at once and bring the running window forward.
TEST_F(Startup, AsAUserOnAnXDesktop) {
    test::XSession x;
    if (!x.SkipReason().empty())
        GTEST_SKIP() << x.SkipReason();
    if (::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(x.Display()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    auto xdotool = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start("/usr/bin/xdotool", arguments);
        process.waitForFinished(60000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    auto activeTitle = [&] { return xdotool({"getactivewindow", "getwindowname"}); };
    auto waitForActive = [&](const QString& title) {
        for (int i = 0; i < 1200 && activeTitle() != title; ++i)
            QTest::qWait(50);
        return activeTitle();
    };

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(QUILLET_DESKTOP_PROGRAM, {"-no-update"});
    ASSERT_EQ(waitForActive("Quillet"), "Quillet") << "the welcome dialog shows";
    EXPECT_NE(platform::FindWindow(kWelcomeWindowClass), 0u);
    EXPECT_EQ(RunProgram(environment).exitCode, 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    // Create new (the default button), a name, the master password twice.
    xdotool({"key", "Return"});
    ASSERT_EQ(waitForActive("New Quillet Data Folder"), "New Quillet Data Folder");
    xdotool({"type", "--delay", "20", "Mine"});
    xdotool({"key", "Return"});
    ASSERT_EQ(waitForActive("Enter Master Password"), "Enter Master Password");
    xdotool({"type", "--delay", "20", "user horse 42"});
    xdotool({"key", "Tab"});
    xdotool({"type", "--delay", "20", "user horse 42"});
    xdotool({"key", "Return"});
    ASSERT_EQ(waitForActive("Quillet - Mine"), "Quillet - Mine") << "the main window opens the new vault";
    TQlSettings reread;  // what the program wrote, not what this process last saw
    const std::string location = reread.Get(setting::Location);
    EXPECT_EQ(location, GetUserDataFolder(false) + "/Mine.tamberkeychain");
    EXPECT_EQ(ValidateKeychainFolder(location, false), 0);

    xdotool({"getactivewindow", "windowminimize"});
    for (int i = 0; i < 1200 && activeTitle() == "Quillet - Mine"; ++i)
        QTest::qWait(50);
    ASSERT_NE(activeTitle(), "Quillet - Mine");
    EXPECT_EQ(RunProgram(environment).exitCode, 0);
    EXPECT_EQ(waitForActive("Quillet - Mine"), "Quillet - Mine") << "the second start brought it back";
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

}  // namespace
}  // namespace quillet
