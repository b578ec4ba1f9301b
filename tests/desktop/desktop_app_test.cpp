#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <filesystem>

#include "desktop/app_context.h"
#include "tests/support/lock_holder.h"
#include "tests/support/test_env.h"
#include "vault/files/vault_lock.h"
#include "vault/keychain/keychain.h"

TEST(DesktopApp, TheProgramsNamesAndLookAreSet) {
    EXPECT_EQ(QApplication::applicationName(), "TamberQuillet");
    EXPECT_EQ(QApplication::organizationName(), "Tamberworks");
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
}

// The set-up makes one auto-lock and one clipboard and hands the same to every
// main window it serves; two programs' set-ups share neither.
// A dialog's frame has a title, a menu and a close button: no minimise or
// maximise button, which the window manager would otherwise add. A dialog
// that asks for them keeps them.
TEST(DesktopApp, DialogsComeWithoutMinimiseAndMaximiseButtons) {
    QWidget owner;
    QDialog owned(&owner);
    QDialog alone;
    alone.setSizeGripEnabled(true);
    QDialog asking;
    asking.setWindowFlags(asking.windowFlags() | Qt::WindowMaximizeButtonHint);
    for (QDialog* dialog : {&owned, &alone}) {
        dialog->show();
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_FALSE(flags & Qt::WindowMinMaxButtonsHint);
        EXPECT_EQ(dialog->windowHandle()->flags(), flags);
    }
    asking.show();
    EXPECT_TRUE(asking.windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST(DesktopContext, TheMainWindowsShareTheSetUpsOwnAutoLockAndClipboard) {
    using namespace quillet;
    const test::ScopedUserEnvironment env;
    TDesktopContext context;
    const TFrmQlMain::TServices first = context.MainWindow();
    const TFrmQlMain::TServices second = context.MainWindow();
    ASSERT_NE(first.AutoLock, nullptr);
    EXPECT_EQ(first.AutoLock, second.AutoLock);
    EXPECT_EQ(first.AutoLock, context.AutoLock);
    EXPECT_EQ(first.AutoLock->GetTimeoutMinutes(), 20);
    EXPECT_EQ(first.Clipboard, &context.Clipboard);
    EXPECT_EQ(second.Clipboard, &context.Clipboard);

    TDesktopContext other;
    EXPECT_NE(other.MainWindow().AutoLock, first.AutoLock);
    EXPECT_NE(&other.Clipboard, &context.Clipboard);
}

// The set-up's vaults wait for another program's save with the event loop
// running, and locking a vault ends that wait: the writer gives up.
TEST(DesktopContext, TheVaultsWaitForAnotherProgramsSaveWithTheWindowsLiveUntilALock) {
    using namespace quillet;
    const test::ScopedUserEnvironment env;
    TDesktopContext context;
    TKeychain keychain(context.Keychain);
    test::TempDir dir;
    const std::string vault = dir / "Wait.tamberkeychain";
    std::filesystem::create_directories(vault + "/data/default");
    test::OtherProcessLock holder(TVaultLock::LockFileOf(vault));
    ASSERT_TRUE(holder.WaitReady());
    bool waiting = false;
    QTimer::singleShot(0, [&] {
        waiting = context.InUseWait.Waiting();
        keychain.Lock();
    });
    TVaultLock lock(vault);
    EXPECT_FALSE(lock.LockWithInUseWait(keychain.InUseWait()));
    EXPECT_TRUE(waiting);
    holder.Tell();
    EXPECT_EQ(holder.Wait(), 0);
}
