#pragma once

#include <cstdint>
#include <string>

#include "vault/keychain/keychain_services.h"

class QWidget;

namespace quillet {

class IQlBeep;
class IQlDialogs;
class TQlSettings;

// The name of the vault folder a backup restores to, without the extension:
// the backup's file name without extension, without a last " (N)", without
// the trailing date and time (spaces, dashes and digits). A name of digits
// only keeps its digits and leading dots go, so the folder is never hidden. When
// "<name>.tamberkeychain" is taken in the folder, "<name> 2", "<name> 3"...
std::string RestoreTargetName(const std::string& backupFile, const std::string& userDataFolder);

// How many bytes a backup of this size may unpack to: far more than any real
// vault compresses by, far less than a gzip bomb would fill.
std::uint64_t RestoreSizeLimit(std::uint64_t archiveSize);

// Unpacks the backup into the new folder "<userDataFolder>/<targetName>.tamberkeychain"
// and returns its path. Only plain files and folders are taken, and only below
// that folder: a link, a device, an absolute name or ".." fails the restore,
// and so does unpacking more than maxBytes (0: RestoreSizeLimit of the file's
// size). Entries outside a vault folder, "._" files and header records are
// skipped. Raises EQuillet saying why; nothing of the new folder is left then.
std::string ExtractBackup(const std::string& backupFile, const std::string& userDataFolder,
                          const std::string& targetName, std::uint64_t maxBytes = 0);

// The whole Restore command but for opening the vault: asks for a backup,
// restores it into the user data folder, checks that the new vault is valid
// and opens with its master password, completes it from the template folder
// and asks whether to open it. The folder to open, or empty (cancelled, failed
// and said why, or not to be opened). Its error boxes sound on the beep given.
std::string RestoreBackupInteractive(QWidget* owner, TQlSettings& settings, IQlDialogs& dialogs,
                                     IQlBeep& beep, const TKeychainServices& keychain);

}  // namespace quillet
