#include "desktop/forms/main_backup.h"

#include <QUrl>
#include <QWidget>

#include "desktop/action_updater.h"
#include "desktop/backup.h"
#include "desktop/forms/again_message_dlg.h"
#include "desktop/hyperlink.h"
#include "desktop/restore.h"
#include "platform/errors.h"
#include "vault/app/auto_lock.h"
#include "vault/app/settings.h"
#include "vault/files/tw_file.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"
#include "widgets/window_names.h"

namespace quillet {

namespace {

QString VaultFolderName(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return QString::fromStdString(name.substr(name.rfind('/') + 1));
}

}  // namespace

TQlMainBackup::TQlMainBackup(TQlSettings& settings, IQlDialogs& dialogs, IQlBeep& beep,
                             IQlUrlOpener& urlOpener, QWidget& window, TKeychain& keychain,
                             TKeychainServices keychainServices, IQlAutoLock& autoLock,
                             TQlActionUpdater& updater,
                             std::function<void(const std::string& folder)> openVault,
                             platform::FileWrite backupWrite)
    : m_settings(settings),
      m_dialogs(dialogs),
      m_beep(beep),
      m_urlOpener(urlOpener),
      m_window(window),
      m_keychain(keychain),
      m_keychainServices(std::move(keychainServices)),
      m_autoLock(autoLock),
      m_updater(updater),
      m_openVault(std::move(openVault)),
      m_backups(std::move(backupWrite)) {}

void TQlMainBackup::RunScheduled() {
    const std::string path = m_keychain.Path();
    // The message may reach more than one handler: one automatic backup at a time.
    if (path.empty() || m_backups.AutomaticRunning(path) || !CanBackup(path))
        return;
    m_backups.Start(m_settings, &m_window, path, true, {});
}

void TQlMainBackup::BackupNow() {
    const std::string path = m_keychain.Path();
    if (path.empty() || !IsDirectory(path)) {
        // No vault to back up is no name that is too long.
        ShowError(m_beep, QString::fromStdString(KeychainErrorText(1, path)));
        return;
    }
    if (!CanBackup(path)) {
        ShowError(m_beep, QStringLiteral("Cannot backup \"%1\". %2 name too long. Please rename your %3.")
                              .arg(VaultFolderName(path), kVaultFolderName, kVaultFolderName));
        return;
    }
    m_backups.Start(m_settings, &m_window, path, false,
                    [this](const TBackupResult& result) { BackupDone(result.File, result.Error); });
    m_updater.UpdateAll();
}

void TQlMainBackup::BackupDone(const std::string& file, const std::string& error) {
    m_updater.UpdateAll();
    if (file.empty()) {
        // A backup that was not made is never answered with the folder to look at.
        if (!error.empty())
            ShowError(m_beep, QStringLiteral("Your %1 was not backed up.\r\n\r\n%2")
                                  .arg(QStringLiteral("Quillet Data"), QString::fromStdString(error)));
        return;
    }
    if (AskAgain(m_settings, &m_window, kAgainOpenBackupDir) != 1)
        return;
    const std::string folder = m_settings.Get(setting::BackupPath, true);
    CreateFolderTree(folder);
    m_urlOpener.OpenUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

void TQlMainBackup::RestoreBackup() {
    m_autoLock.DisableLock();
    try {
        const std::string folder =
            RestoreBackupInteractive(&m_window, m_settings, m_dialogs, m_beep, m_keychainServices);
        if (!folder.empty()) {
            m_settings.Set(setting::Location, folder);
            m_openVault(folder);
        }
    } catch (const std::exception& e) {
        ShowError(m_beep, QString::fromStdString(e.what()));
    }
    m_autoLock.EnableLock();
}

}  // namespace quillet
