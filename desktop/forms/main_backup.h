#pragma once

#include <functional>
#include <string>

#include "desktop/backup.h"
#include "platform/file_write.h"
#include "vault/keychain/keychain_services.h"

class QWidget;

namespace quillet {

class IQlAutoLock;
class IQlBeep;
class IQlDialogs;
class TKeychain;
class TQlActionUpdater;
class IQlUrlOpener;
class TQlSettings;

// The main window's backup and restore commands and the automatic backup.
class TQlMainBackup {
public:
    // keychainServices serve the vault a restore opens for a moment to check
    // its password; openVault opens the vault folder a restore made (throws
    // when it cannot); backupWrite is how the backups write their files
    // (empty: ::write).
    TQlMainBackup(TQlSettings& settings, IQlDialogs& dialogs, IQlBeep& beep, IQlUrlOpener& urlOpener,
                  QWidget& window, TKeychain& keychain, TKeychainServices keychainServices,
                  IQlAutoLock& autoLock, TQlActionUpdater& updater,
                  std::function<void(const std::string& folder)> openVault,
                  platform::FileWrite backupWrite = {});
    TQlMainBackup(const TQlMainBackup&) = delete;
    TQlMainBackup& operator=(const TQlMainBackup&) = delete;

    // The Backup command: backs the open vault up, showing the progress, and
    // offers to open the backup folder when done.
    void BackupNow();
    // The Restore command: restores a chosen backup into a new vault folder
    // and opens that when the user agrees.
    void RestoreBackup();
    // The automatic backup. Nothing happens when the vault fails the backup
    // check or an automatic backup of it runs already.
    void RunScheduled();
    // A backup of the window's is running; the Backup command waits for it.
    bool Running() const { return m_backups.Running(); }

private:
    // A manual backup ended: the new file, or why there is none (both empty when stopped).
    void BackupDone(const std::string& file, const std::string& error);

    TQlSettings& m_settings;
    IQlDialogs& m_dialogs;
    IQlBeep& m_beep;
    IQlUrlOpener& m_urlOpener;
    QWidget& m_window;
    TKeychain& m_keychain;
    TKeychainServices m_keychainServices;
    IQlAutoLock& m_autoLock;
    TQlActionUpdater& m_updater;
    std::function<void(const std::string&)> m_openVault;
    TQlBackups m_backups;  // last: its backups' handlers use the members above
};

}  // namespace quillet
