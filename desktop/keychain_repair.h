#pragma once

class QWidget;

namespace quillet {

class IQlBeep;
class IQlDialogs;
class TKeychain;

// File > "Repair Quillet Data" is available: the vault path names an existing folder.
bool CanRepairKeychain(const TKeychain& keychain);

// File > "Repair Quillet Data": mends the open vault's folder from the program's
// template folder, locked or not, and says in one box what it found. The lists
// are not refreshed here: the folder watch reports the changed files. An error
// (another process keeps the vault's lock) shows in the error box. Clashes of
// two saves it listed are not listed again. When conflicted copies of the key
// file are no longer needed and the vault is unlocked with its key file on
// disk, it then asks whether to delete them. The boxes show through dialogs.
void RepairKeychain(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep, TKeychain& keychain);

}  // namespace quillet
