// The main window's backup and restore commands and the automatic backup.
#include <QAction>
#include <QUrl>

#include "desktop/action_updater.h"
#include "desktop/backup.h"
#include "desktop/forms/again_message_dlg.h"
#include "desktop/forms/main_form.h"
#include "desktop/hyperlink.h"
#include "desktop/restore.h"
#include "platform/errors.h"
#include "vault/keychain.h"
#include "vault/settings.h"
#include "vault/tw_file.h"
#include "widgets/error_dlg.h"

namespace quillet {

namespace {

// Used as the folder's label in the message about a name that is too long.
const QString kVaultFolderName = QStringLiteral("Quillet Data Folder");

// Trailing slashes are dropped, but a lone "/" is kept, and the last path component is returned.
// For example, "/home/a/Vault/" gives "Vault". With no slash, rfind returns npos, npos+1 wraps to
// 0, and the whole string is used.
QString VaultFolderName(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return QString::fromStdString(name.substr(name.rfind('/') + 1));
}

}  // namespace

void RunScheduledBackup(TFrmQlMain& form) {
    const std::string path = form.Keychain().Path();
    // The message may reach more than one handler: one automatic backup at a time.
    if (path.empty() || IsAutomaticBackupRunning(path) || !CanBackup(path))
        return;
    // true marks the backup as automatic; no completion callback is given.
    StartBackup(&form, path, true, {});
}

void TFrmQlMain::ConnectBackup() {
    connect(actBackupKeychain, &QAction::triggered, this, &TFrmQlMain::actBackupKeychainExecute);
    connect(actRestoreBackup, &QAction::triggered, this, &TFrmQlMain::RestoreBackup);
    connect(this, &TFrmQlMain::BackupDue, this, [this] { RunScheduledBackup(*this); });
    // The backup command stays disabled while any backup is running.
    m_updater->Add(actBackupKeychain, [](QAction& a) { a.setEnabled(!IsBackupRunning()); });
}

void TFrmQlMain::actBackupKeychainExecute() {
    const std::string path = m_keychain->Path();
    if (path.empty() || !IsDirectory(path)) {
        // No vault to back up is no name that is too long.
        ShowError(QString::fromStdString(KeychainErrorText(1, path)));
        return;
    }
    if (!CanBackup(path)) {
        ShowError(QStringLiteral("Cannot backup \"%1\". %2 name too long. Please rename your %3.")
                      .arg(VaultFolderName(path), kVaultFolderName, kVaultFolderName));
        return;
    }
    // A manual backup reports its outcome through BackupDone.
    StartBackup(this, path, false,
                [this](const TBackupResult& result) { BackupDone(result.File, result.Error); });
    // Refreshes the action states at once so the command disables while the backup runs.
    m_updater->UpdateAll();
}

void TFrmQlMain::BackupDone(const std::string& file, const std::string& error) {
    // Re-enables the backup command before any message is shown.
    m_updater->UpdateAll();
    if (file.empty()) {
        // A backup that was not made is never answered with the folder to look at.
        if (!error.empty())
            ShowError(QStringLiteral("Your %1 was not backed up.\r\n\r\n%2")
                          .arg(QStringLiteral("Quillet Data"), QString::fromStdString(error)));
        return;
    }
    // The backup folder is opened only on a 1 from AskAgain; CreateFolderTree runs first so the
    // folder exists before it is opened.
    if (AskAgain(this, kAgainOpenBackupDir) != 1)
        return;
    const std::string folder = GetSettingString(kSettingBackupPath, true);
    CreateFolderTree(folder);
    UrlOpener().OpenUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

void TFrmQlMain::RestoreBackup() {
    // Auto-lock is off for the whole interactive restore; because the catch is inside, EnableLock
    // runs even when the restore throws.
    m_autoLock->DisableLock();
    try {
        const std::string folder = RestoreBackupInteractive(this, m_keychainServices);
        if (!folder.empty()) {
            SetSettingString(kSettingLocation, folder);
            OpenKeychainAt(folder);
        }
    } catch (const std::exception& e) {
        ShowError(QString::fromStdString(e.what()));
    }
    m_autoLock->EnableLock();
}

}  // namespace quillet
