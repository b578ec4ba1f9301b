#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonObject>
#include <QWidget>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/addon_installer.h"
#include "desktop/auto_type.h"
#include "desktop/forms/form_services.h"
#include "desktop/hyperlink.h"
#include "tests/desktop/harness/fixture_vault.h"
#include "tests/desktop/harness/main_window_services.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/desktop/item_peer.h"
#include "tests/support/full_disk.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/files/directory_watch.h"
#include "vault/scan/vault_caches.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/message_beep.h"

namespace quillet::test {

// A message sound that is written down instead of played.
class TRecordedBeep : public IQlBeep {
public:
    explicit TRecordedBeep(std::vector<TBeepType>& beeps) : m_beeps(beeps) {}
    void Beep(TBeepType type) override { m_beeps.push_back(type); }

private:
    std::vector<TBeepType>& m_beeps;
};

// The base of desktop form tests: a private user (HOME, XDG_CONFIG_HOME,
// XDG_RUNTIME_DIR, TMPDIR in a temporary folder, so the settings store starts
// empty), its own settings and vault caches, a beep (in FormServices()) that
// records the message sounds instead of playing them, the Qt dialogs (a test
// that answers them itself hands its own through FormServicesWith()), the
// fixture vault on first use, the disk its vaults write to (Disk()), and no
// window left behind for the next test.
class DesktopTest : public ::testing::Test {
protected:
    ~DesktopTest() override {
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        m_vault.reset();
    }

    TFixtureVault& Vault() {
        if (!m_vault)
            m_vault = std::make_unique<TFixtureVault>(
                m_env.Root(), m_settings, &m_caches, &m_watch,
                m_inUseClock ? m_inUseClock->Wait() : TVaultLockWait(VaultLockSleep), m_disk.Disk());
        return *m_vault;
    }
    // The disk the fixture vault and the main windows' vaults write to: whole
    // until a test breaks it.
    FaultyDisk& Disk() { return m_disk; }
    // From now on the writers of the fixture vault and of the main windows'
    // vaults wait on the test's clock instead of the program's sleep while
    // another program holds the vault; call it before the first Vault() and
    // before MainWindowServices().
    InUseClock& DriveInUseWait() {
        if (m_vault)
            throw std::logic_error("the fixture vault already waits with the program's sleep");
        if (!m_inUseClock)
            m_inUseClock = std::make_unique<InUseClock>();
        return *m_inUseClock;
    }
    // Every file of the vault but its lock, by its path in the vault, and its
    // bytes: equal snapshots show that nothing was written.
    std::map<std::string, std::string> VaultFiles() {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Vault().Path()))
            if (entry.is_regular_file() && entry.path().filename() != ".lock")
                files[std::filesystem::relative(entry.path(), Vault().Path()).string()] =
                    ReadFile(entry.path());
        return files;
    }
    // The item as another program reads it from the vault's files.
    QJsonObject Peer(const std::string& uuid) {
        return PeerReadItem(Vault().Path(), TFixtureVault::kPassword, uuid);
    }

    const std::vector<TBeepType>& Beeps() const { return m_beeps; }
    // The beep that records into Beeps(), for what a test makes itself.
    IQlBeep& RecordingBeep() { return m_beep; }
    TQlSettings& Settings() { return m_settings; }
    // The folder watch of the main windows made with MainWindowServices() and
    // of the fixture vault: their saves pause it, as the program's do.
    TDirectoryWatch& Watch() { return m_watch; }
    // The clipboard of the forms and main windows made with FormServices():
    // one per test, as each program makes its own.
    TQlClipboard& Clipboard() { return m_clipboard; }
    // The fixture's settings, recorded sounds and clipboard, the fixture's Qt
    // dialogs, the address opener and the desktop's auto-type, for
    // the forms and the main window.
    TQlFormServices FormServices() {
        if (!m_autoType)
            m_autoType = CreateDesktopAutoType(m_settings, m_qtDialogs, nullptr);
        return {m_settings, m_clipboard, m_qtDialogs, m_beep, UrlOpener(), *m_autoType};
    }
    // The form services made from now on open addresses with opener (a test's
    // fake, which outlives them) instead of the desktop's.
    void UseUrlOpener(IQlUrlOpener& opener) { m_urlOpener = &opener; }
    // The form services with a test's own dialogs (which outlive them) in place
    // of the fixture's, an auto-type that asks through them among them.
    TQlFormServices FormServicesWith(IQlDialogs& dialogs) {
        m_otherAutoTypes.push_back(CreateDesktopAutoType(m_settings, dialogs, nullptr));
        return {m_settings, m_clipboard, dialogs, m_beep, UrlOpener(), *m_otherAutoTypes.back()};
    }
    // The fixture's Qt dialogs, for what a test makes itself.
    IQlDialogs& QtDialogs() { return m_qtDialogs; }
    // Dialogs of a test's own kind (a mock) to hand to its forms and windows:
    // they outlive every window the test and its fixture make.
    template <class TDialogs>
    TDialogs& TestDialogs() {
        auto dialogs = std::make_unique<TDialogs>();
        TDialogs& made = *dialogs;
        m_testDialogs.push_back(std::move(dialogs));
        return made;
    }
    // test::MainWindowServices() with the browser add-ons of this system on the
    // forms' settings and dialogs, and an update check that cannot check (a
    // test that checks sets its own).
    TFrmQlMain::TServices MainWindowServices(
        TQlFormServices forms, std::unique_ptr<IQlTray> tray = std::make_unique<TFakeTray>(),
        IQlAutoLockPtr autoLock = std::make_shared<FakeAutoLock>(),
        QString commandLine = QStringLiteral("TamberQuillet -no-update")) {
        m_addons.push_back(std::make_unique<TQlBrowserAddons>(forms.Settings, forms.Dialogs));
        TFrmQlMain::TServices services =
            test::MainWindowServices(forms, *m_addons.back(), m_unavailableCheck, m_watch, std::move(tray),
                                     std::move(autoLock), std::move(commandLine));
        if (m_inUseClock)
            services.Keychain.InUseWait = m_inUseClock->Wait();
        services.Keychain.Disk = m_disk.Disk();
        return services;
    }
    const ScopedUserEnvironment& Environment() const { return m_env; }

private:
    IQlUrlOpener& UrlOpener() {
        if (!m_urlOpener) {
            m_desktopOpener = std::make_unique<TQlDesktopUrlOpener>();
            m_urlOpener = m_desktopOpener.get();
        }
        return *m_urlOpener;
    }

    ScopedUserEnvironment m_env;
    TQlSettings m_settings;   // fresh for each test
    TQlVaultCaches m_caches;  // cold for each test
    TDirectoryWatch m_watch;  // stopped until a window or a test starts it
    std::vector<TBeepType> m_beeps;
    TRecordedBeep m_beep{m_beeps};
    TQlQtDialogs m_qtDialogs;
    TQlClipboard m_clipboard;  // outlives the windows, which the derived fixtures hold
    // Made on first use: the add-on's tests share this fixture without the desktop's objects.
    std::unique_ptr<IQlUrlOpener> m_desktopOpener;
    IQlUrlOpener* m_urlOpener = nullptr;
    std::unique_ptr<IQlAutoType> m_autoType;
    std::vector<std::unique_ptr<IQlAutoType>> m_otherAutoTypes;  // of FormServicesWith()
    // Of TestDialogs() and MainWindowServices(): they outlive the windows,
    // which the derived fixtures and the tests hold.
    std::vector<std::unique_ptr<IQlDialogs>> m_testDialogs;
    TUnavailableUpdateCheck m_unavailableCheck;
    std::vector<std::unique_ptr<TQlBrowserAddons>> m_addons;
    std::unique_ptr<InUseClock> m_inUseClock;  // outlives the vault that waits on it
    FaultyDisk m_disk;                         // outlives the vaults that write to it
    std::unique_ptr<TFixtureVault> m_vault;
};

}  // namespace quillet::test
