#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <memory>

#include "desktop/forms/main_form.h"
#include "desktop/forms/main_messages.h"
#include "desktop/item_list.h"
#include "desktop/tray.h"
#include "desktop/update_check_service.h"
#include "platform/folder_watch.h"
#include "platform/global_atoms.h"
#include "platform/message_window.h"
#include "tests/desktop/harness/browse_vault.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/main_window_services.h"
#include "tests/desktop/harness/second_process.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/quiet_keychain.h"
#include "vault/app/desktop_messages.h"
#include "vault/app/settings.h"
#include "vault/files/directory_watch.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/progress_dlg_form.h"

namespace quillet {
namespace {

using test::Action;
using test::Control;

using platform::GlobalAtoms;

// A login saved by another program while the desktop program runs: the vault
// opened on its own, the watch stopped around the write, as an add-on does.
std::string SaveLoginAsAddon(const std::u16string& title, bool sayItIsSaved) {
    TQlSettings settings;  // this process's own, read from the test's store
    TKeychain keychain(test::QuietKeychain(settings));
    if (!keychain.Open(settings.Get(setting::Location)) || !keychain.Unlock(test::TBrowseVault::kPassword))
        return {};
    if (!NotifySuspendWatch(""))
        return {};
    TQlLoginFactory factory(keychain, "", "echo.example", title);
    if (!factory.SaveContents())
        return {};
    if (sayItIsSaved && !NotifyItemSaved(factory.Uuid()))
        return {};
    return factory.Uuid();
}

QUILLET_SECOND_PROCESS_STEP(AddonSavesALogin) {
    std::printf("%s", SaveLoginAsAddon(u"Echo", true).c_str());
    return 0;
}

// Another program writes a login and says nothing (the way a synced copy
// or a browser without the add-on's notices changes the vault).
QUILLET_SECOND_PROCESS_STEP(WritesALogin) {
    TQlSettings settings;  // this process's own, read from the test's store
    TKeychain keychain(test::QuietKeychain(settings));
    if (!keychain.Open(settings.Get(setting::Location)) || !keychain.Unlock(test::TBrowseVault::kPassword))
        return 1;
    TQlLoginFactory factory(keychain, "", "quiet.example",
                            qEnvironmentVariable("QUILLET_TEST_TITLE").toStdU16String());
    return factory.SaveContents() ? 0 : 1;
}

QUILLET_SECOND_PROCESS_STEP(SecondStart) {
    return BringExistingToFront() ? 0 : 1;
}

// Messages that only the program itself may send, from another process.
QUILLET_SECOND_PROCESS_STEP(SendsPrivateMessages) {
    const platform::WindowHandle main = platform::FindWindow(kMainWindowClass);
    int answered = 0;
    for (std::uint32_t msg : {CheckForUpdateMessage, AutoBackupMessage, RefreshCategoryMessage})
        answered += platform::SendMessage(main, msg, 0, 0, kDesktopMessageTimeout).value_or(0) != 0;
    std::printf("%d", answered);
    return main != 0 ? 0 : 1;
}

// An item-saved message whose atom names something other than an item id.
QUILLET_SECOND_PROCESS_STEP(SendsAMalformedId) {
    // The atom table is the user's: a name of this run only.
    const std::uint16_t atom = GlobalAtoms::Add("../../contents." + std::to_string(::getpid()), true);
    const auto answer = platform::SendMessage(platform::FindWindow(kMainWindowClass), ItemSavedMessage, 0,
                                              atom, kDesktopMessageTimeout);
    std::printf("%u", atom);
    return answer ? 0 : 1;
}

// A desktop program's main window that answers one message and then dies
// without cleaning up, as a crashed or killed program does.
QUILLET_SECOND_PROCESS_STEP(ServesOneMessageThenDies) {
    platform::MessageWindow window(kMainWindowClass);
    window.OnMessage = [](const platform::WindowMessage&) {
        QTimer::singleShot(100, [] { ::_exit(0); });
        return std::int64_t{1};
    };
    QTimer::singleShot(120000, [] { ::_exit(3); });  // only when the test failed
    std::printf("READY\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Runs a step of this program in another process while this one's event
// loop runs, since the step talks to this process's windows.
test::TStepResult RunStepWhileServing(const std::string& step) {
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process.start(QCoreApplication::applicationFilePath(),
                  {QString(test::kSecondProcessOption) + QString::fromStdString(step)});
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(10);
    }
    test::TStepResult result;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput().toStdString();
    return result;
}

// An update check that answers as told and reports a download half done.
class TFakeUpdateCheck : public IQlUpdateCheck {
public:
    TUpdateCheckResult Result;
    QString ProgressSeen;
    bool ProgressClosed = false;
    TUpdateCheckResult CheckForUpdate(QWidget* owner, const QString&,
                                      std::function<void(qint64, qint64)> progress,
                                      std::function<void()> done) override {
        if (Result.offered) {
            progress(0, 0);
            progress(200, 100);
            auto* main = static_cast<TFrmQlMain*>(owner);
            if (main->Messages().DownloadProgress())
                ProgressSeen = main->Messages().DownloadProgress()->lblMsg->text();
            done();
            ProgressClosed = main->Messages().DownloadProgress() == nullptr;
        }
        return Result;
    }
};

class WindowMessages : public test::DesktopTest {
protected:
    // The main window on the browse vault, unlocked, with Logins shown; a
    // test's own dialogs (TestDialogs()) answer it when given.
    TFrmQlMain& MakeForm(bool unlock = true, IQlDialogs* dialogs = nullptr) {
        m_browse = std::make_unique<test::TBrowseVault>(Environment().Root(), Settings());
        Settings().Set(setting::Location, m_browse->Path());
        Settings().Set(setting::DefaultCategory, std::string("Logins"));
        TFrmQlMain::TServices services =
            MainWindowServices(dialogs ? FormServicesWith(*dialogs) : FormServices());
        services.UpdateCheck = &m_updateCheck;
        m_form = std::make_unique<TFrmQlMain>(std::move(services));
        m_form->show();
        if (unlock) {
            EXPECT_TRUE(m_form->Keychain().Unlock(test::TBrowseVault::kPassword));
            QCoreApplication::processEvents();
        }
        return *m_form;
    }

    QStringList Titles() {
        QStringList titles;
        TQlItemModel& model = *Control<TQlListView>(*m_form, "lvItems")->ItemModel();
        for (int row = 0; row < model.rowCount(); ++row)
            titles << model.data(model.index(row, 0)).toString();
        return titles;
    }

    std::string SelectedUuid() {
        TQlItem* item = m_form->SelectedItem();
        return item ? item->GetUuid() : std::string();
    }

    // A login written behind the window's back by another vault object of
    // this program, whose saves pause the window's watch as the program's do.
    std::string WriteLogin(const std::u16string& title) {
        TKeychain keychain(test::QuietKeychain(Settings(), nullptr, &Watch()));
        EXPECT_TRUE(keychain.Open(m_browse->Path()));
        EXPECT_TRUE(keychain.Unlock(test::TBrowseVault::kPassword));
        TQlLoginFactory factory(keychain, "", "foxtrot.example", title);
        EXPECT_TRUE(factory.SaveContents()) << factory.Error();
        return factory.Uuid();
    }

    TFakeUpdateCheck m_updateCheck;  // the window's
    std::unique_ptr<test::TBrowseVault> m_browse;
    std::unique_ptr<TFrmQlMain> m_form;
};

TEST_F(WindowMessages, AnAddonsSaveInAnotherProcessShowsAndSelectsTheItem) {
    TFrmQlMain& form = MakeForm();
    ASSERT_FALSE(Titles().contains("Echo"));
    const test::TStepResult step = RunStepWhileServing("AddonSavesALogin");
    ASSERT_EQ(step.exitCode, 0);
    ASSERT_TRUE(IsItemId(step.output)) << step.output;
    EXPECT_TRUE(Titles().contains("Echo"));
    EXPECT_EQ(SelectedUuid(), step.output);
    EXPECT_TRUE(Watch().Active());
    EXPECT_EQ(GlobalAtoms::Find(step.output), 0) << "the receiver deletes the atom";
    (void)form;
}

// What the item-saved message does in each state of the window.
struct SavedCase {
    const char* name;
    enum { Uuid, NoAtom, Malformed } id;
    bool dialogOpen;
    bool locked;
    bool refreshed;  // the new login is listed
    bool selected;   // and selected
};
class ItemSavedTest : public WindowMessages, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(ItemSavedTest, RefreshesOnlyWhenItMayAndAlwaysRestoresTheWatch) {
    const SavedCase c = GetParam();
    TFrmQlMain& form = MakeForm();
    const std::string before = SelectedUuid();
    const std::string uuid = WriteLogin(u"Foxtrot");
    QDialog dialog;
    if (c.dialogOpen)
        dialog.show();
    if (c.locked)
        form.Keychain().Lock();
    form.Messages().SuspendWatchMessage();
    ASSERT_FALSE(Watch().Active());

    std::uint16_t atom = 0;
    if (c.id == SavedCase::Uuid)
        atom = GlobalAtoms::Add(uuid, true);
    else if (c.id == SavedCase::Malformed)
        atom = GlobalAtoms::Add(uuid.substr(1) + "g", true);
    form.Messages().ItemSavedMessage(atom);

    EXPECT_EQ(Watch().Active(), !c.locked);
    if (atom != 0) {
        EXPECT_FALSE(GlobalAtoms::GetName(atom)) << "the atom is deleted in every case";
    }
    if (c.locked)
        return;
    EXPECT_EQ(Titles().contains("Foxtrot"), c.refreshed);
    EXPECT_EQ(SelectedUuid(), c.selected ? uuid : before);
}
INSTANTIATE_TEST_SUITE_P(
    States, ItemSavedTest,
    ::testing::Values(SavedCase{"Selects", SavedCase::Uuid, false, false, true, true},
                      SavedCase{"NoIdRefreshesOnly", SavedCase::NoAtom, false, false, true, false},
                      SavedCase{"MalformedIdChangesNothing", SavedCase::Malformed, false, false, false,
                                false},
                      SavedCase{"DialogOpenSkipsTheRefresh", SavedCase::Uuid, true, false, false, false},
                      SavedCase{"LockedLeavesTheWatchOff", SavedCase::Uuid, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowMessages, AMalformedIdFromAnotherProcessChangesNothing) {
    MakeForm();
    const QStringList before = Titles();
    const std::string selected = SelectedUuid();
    WriteLogin(u"Golf");
    const test::TStepResult step = RunStepWhileServing("SendsAMalformedId");
    ASSERT_EQ(step.exitCode, 0);
    EXPECT_EQ(Titles(), before);
    EXPECT_EQ(SelectedUuid(), selected);
    EXPECT_FALSE(GlobalAtoms::GetName(static_cast<std::uint16_t>(std::stoul(step.output))));
}

TEST_F(WindowMessages, ASuspendedWatchComesBackWhenTheSaveIsNeverReported) {
    TFrmQlMain& form = MakeForm();
    form.Messages().SetWatchSuspendTimeout(200);
    form.Messages().SuspendWatchMessage();
    EXPECT_FALSE(Watch().Active());
    ASSERT_TRUE(QTest::qWaitFor([this] { return Watch().Active(); }, 60000));

    // Locked by then: it stays off once the wait for the save has run out.
    form.Messages().SuspendWatchMessage();
    form.Keychain().Lock();
    auto* resume = test::Control<QTimer>(form.Messages());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !resume->isActive(); }, 60000));
    EXPECT_FALSE(Watch().Active());
}

TEST_F(WindowMessages, AnotherProgramsWriteShowsUnlessTheWatchIsSuspended) {
    TFrmQlMain& form = MakeForm();
    QSignalSpy changes(&form, &TFrmQlMain::FolderChanged);
    qputenv("QUILLET_TEST_TITLE", "India");
    ASSERT_EQ(RunStepWhileServing("WritesALogin").exitCode, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() > 0; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Titles().contains("India"); }, 60000))
        << Titles().join(", ").toStdString();

    // Suspended for longer than a slow machine takes to run the step. A watch
    // of the test's own on the same folder shows when the write could have
    // been seen.
    form.Messages().SetWatchSuspendTimeout(10 * 60 * 1000);
    form.Messages().SuspendWatchMessage();
    std::atomic<bool> written{false};
    const std::unique_ptr<platform::FolderWatch> control = platform::CreateFolderWatch();
    control->OnChange = [&written] { written = true; };
    ASSERT_TRUE(control->SetFolder(Watch().Folder()));
    ASSERT_TRUE(control->Start());
    changes.clear();
    qputenv("QUILLET_TEST_TITLE", "Juliet");
    ASSERT_EQ(RunStepWhileServing("WritesALogin").exitCode, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return written.load(); }, 60000)) << "the step's write was never seen";
    control->Stop();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Watch().Active());
    EXPECT_EQ(changes.count(), 0) << "the add-on's save is under way";
    EXPECT_FALSE(Titles().contains("Juliet"));
    qunsetenv("QUILLET_TEST_TITLE");
}

TEST_F(WindowMessages, AFolderChangeRefreshesUnlessADialogIsOpen) {
    TFrmQlMain& form = MakeForm();
    WriteLogin(u"Hotel");
    {
        QDialog dialog;
        dialog.show();
        emit form.FolderChanged();
        EXPECT_FALSE(Titles().contains("Hotel"));
    }
    emit form.FolderChanged();
    EXPECT_TRUE(Titles().contains("Hotel"));
}

TEST_F(WindowMessages, ASecondStartBringsTheHiddenWindowBack) {
    TFrmQlMain& form = MakeForm();
    form.hide();
    const test::TStepResult step = RunStepWhileServing("SecondStart");
    EXPECT_EQ(step.exitCode, 0);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(WindowMessages, OtherProcessesReachOnlyTheMessagesMeantForThem) {
    TFrmQlMain& form = MakeForm();
    QSignalSpy updates(&form, &TFrmQlMain::UpdateCheckDue);
    QSignalSpy backups(&form, &TFrmQlMain::BackupDue);
    const test::TStepResult step = RunStepWhileServing("SendsPrivateMessages");
    ASSERT_EQ(step.exitCode, 0);
    EXPECT_EQ(step.output, "0");
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.count(), 0);
    EXPECT_EQ(backups.count(), 0);
}

struct PeerCase {
    const char* name;
    std::uint32_t msg;
    bool fromOther;
    enum { Ours, Foreign, Gone } sender;
    bool accepted;
};
class PeerTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerTest, OnlyThisUserReachesTheWindowFromOutside) {
    const PeerCase c = GetParam();
    std::optional<uid_t> uid;
    if (c.sender == PeerCase::Ours)
        uid = ::geteuid();
    else if (c.sender == PeerCase::Foreign)
        uid = ::geteuid() + 4242;
    EXPECT_EQ(AcceptDesktopMessage(c.msg, c.fromOther, uid), c.accepted);
}
INSTANTIATE_TEST_SUITE_P(
    Table, PeerTest,
    ::testing::Values(PeerCase{"SavedFromThisUser", ItemSavedMessage, true, PeerCase::Ours, true},
                      PeerCase{"SuspendFromThisUser", SuspendWatchMessage, true, PeerCase::Ours, true},
                      PeerCase{"FrontFromThisUser", BringToFrontMessage, true, PeerCase::Ours, true},
                      PeerCase{"SavedFromAnotherUser", ItemSavedMessage, true, PeerCase::Foreign, false},
                      PeerCase{"SuspendFromAnotherUser", SuspendWatchMessage, true, PeerCase::Foreign, false},
                      PeerCase{"FrontFromAnotherUser", BringToFrontMessage, true, PeerCase::Foreign, false},
                      PeerCase{"SenderGone", ItemSavedMessage, true, PeerCase::Gone, false},
                      PeerCase{"UpdateFromOutside", CheckForUpdateMessage, true, PeerCase::Ours, false},
                      PeerCase{"RefreshFromOutside", RefreshCategoryMessage, true, PeerCase::Ours, false},
                      PeerCase{"UpdateFromItself", CheckForUpdateMessage, false, PeerCase::Gone, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ItemIds, AreThirtyTwoHexDigits) {
    EXPECT_TRUE(IsItemId("0123456789abcdefABCDEF0123456789"));
    for (const char* bad : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                            "0123456789abcdef0123456789abcdeg", "../../../../../../../../../../..",
                            "0123456789abcdef 123456789abcdef"})
        EXPECT_FALSE(IsItemId(bad)) << bad;
}

TEST_F(WindowMessages, SendersSayWhenNoProgramTakesTheNotice) {
    EXPECT_FALSE(NotifySuspendWatch(""));
    EXPECT_FALSE(BringExistingToFront());
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016x", 0xfeedULL, static_cast<unsigned>(::getpid()));
    EXPECT_FALSE(NotifyItemSaved(id));
    EXPECT_EQ(GlobalAtoms::Find(id), 0);

    // A window that does not take the notice leaves its atom to the sender.
    platform::MessageWindow refusing(kMainWindowClass);
    refusing.OnMessage = [](const platform::WindowMessage&) { return std::int64_t{0}; };
    EXPECT_FALSE(NotifyItemSaved(id));
    EXPECT_EQ(GlobalAtoms::Find(id), 0) << "no atom is left behind";
}

TEST_F(WindowMessages, AddonsReachTheDesktopProgramAfterItWasRestarted) {
    auto start = [](QProcess& process) {
        process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process.start(QCoreApplication::applicationFilePath(),
                      {QString(test::kSecondProcessOption) + "ServesOneMessageThenDies"});
        return process.waitForReadyRead(120000) && process.readLine().trimmed() == "READY";
    };
    QProcess first;
    ASSERT_TRUE(start(first));
    EXPECT_TRUE(NotifySuspendWatch(""));
    ASSERT_TRUE(first.waitForFinished(60000));

    // A new run of the program; this process still holds its way to the old one.
    QProcess second;
    ASSERT_TRUE(start(second));
    EXPECT_TRUE(NotifySuspendWatch(""));
    EXPECT_TRUE(second.waitForFinished(60000));
}

struct ProgressCase {
    qint64 position, total;
    const char* text;
};
class DownloadProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(DownloadProgressTest, ShowsTheShareRoundedHalfToEven) {
    EXPECT_EQ(TQlMainMessages::DownloadProgressText(GetParam().position, GetParam().total), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Table, DownloadProgressTest,
                         ::testing::Values(ProgressCase{0, 100, "Downloading update... (0%)"},
                                           ProgressCase{50, 100, "Downloading update... (50%)"},
                                           ProgressCase{100, 100, "Downloading update... (100%)"},
                                           ProgressCase{-5, 100, "Downloading update... (0%)"},
                                           ProgressCase{1, 8, "Downloading update... (12%)"},
                                           ProgressCase{3, 8, "Downloading update... (38%)"},
                                           ProgressCase{500, 0, "Downloading update... (0%)"},
                                           ProgressCase{5, -1, "Downloading update... (0%)"}));

TEST_F(WindowMessages, TheUpdateCheckEndsTheProgramOnlyWhenItsInstallerRuns) {
    TFrmQlMain& form = MakeForm();
    int ended = 0;
    form.Messages().EndApplication = [&ended] { ++ended; };
    TFakeUpdateCheck& check = m_updateCheck;
    check.Result.offered = true;
    form.CheckForUpdateMessage();
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(check.ProgressSeen, "Downloading update... (50%)");
    EXPECT_TRUE(check.ProgressClosed);

    check.Result.installerStarted = true;
    form.CheckForUpdateMessage();
    EXPECT_EQ(ended, 1);
    Action(form, "acCheckForNewVersion")->trigger();
    EXPECT_EQ(ended, 2);
}

TEST_F(WindowMessages, NoUpdateOfferedThenADueBackupIsPosted) {
    TFrmQlMain& form = MakeForm();
    TFakeUpdateCheck& check = m_updateCheck;
    Settings().Set(setting::AutoBackup, true);
    Settings().Set(setting::BackupLastCheck, 1.0);
    QSignalSpy backups(&form, &TFrmQlMain::BackupDue);
    form.CheckForUpdateMessage();
    QCoreApplication::processEvents();
    EXPECT_EQ(backups.count(), 1);

    check.Result.offered = true;  // offered, not installed: nothing more
    form.CheckForUpdateMessage();
    QCoreApplication::processEvents();
    EXPECT_EQ(backups.count(), 1);
}

struct HelpCheckCase {
    const char* name;
    bool offered, cancelled;
    const char* error;
    TMsgDlgType shown;  // mtWarning: no box
};
class HelpCheckTest : public WindowMessages, public ::testing::WithParamInterface<HelpCheckCase> {};

TEST_P(HelpCheckTest, TellsTheOutcome) {
    const HelpCheckCase c = GetParam();
    auto& dialogs = TestDialogs<test::MockDialogs>();
    TFrmQlMain& form = MakeForm(true, &dialogs);
    TFakeUpdateCheck& check = m_updateCheck;
    check.Result.cancelled = c.cancelled;
    check.Result.error = c.error;
    QString text;
    if (c.shown == TMsgDlgType::mtWarning)
        EXPECT_CALL(dialogs, MessageBox).Times(0);
    else
        EXPECT_CALL(dialogs,
                    MessageBox(::testing::_, c.shown, QString("Quillet"), ::testing::_, mbOK, ::testing::_))
            .WillOnce(::testing::DoAll(::testing::SaveArg<3>(&text), ::testing::Return(mrOk)));
    Action(form, "acCheckForNewVersion")->trigger();
    if (*c.error) {
        EXPECT_EQ(text, c.error);
    } else if (c.shown != TMsgDlgType::mtWarning) {
        EXPECT_TRUE(text.contains("latest version")) << text.toStdString();
    }
}
INSTANTIATE_TEST_SUITE_P(
    Table, HelpCheckTest,
    ::testing::Values(HelpCheckCase{"UpToDate", false, false, "", TMsgDlgType::mtInformation},
                      HelpCheckCase{"Failed", false, false, "No answer from the update service.",
                                    TMsgDlgType::mtError},
                      HelpCheckCase{"Cancelled", false, true, "", TMsgDlgType::mtWarning}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestoredWindow, ShrinksTheListOnlyWhenTheDetailPaneWouldBeOutOfReach) {
    EXPECT_EQ(TFrmQlMain::RestoredListHeight(30, 500, 600, 60, 300), -1);
    EXPECT_EQ(TFrmQlMain::RestoredListHeight(30, 570, 600, 60, 300), 240);
    EXPECT_EQ(TFrmQlMain::RestoredListHeight(30, 700, 400, 60, 50), 1);
}

}  // namespace
}  // namespace quillet
