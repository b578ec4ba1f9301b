#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vault/keychain/keychain_keys.h"

namespace quillet {

class TKeychain;

// Key operations on an open vault object.

// Removes the named copies (RemoveKeyFileConflicts of the folder) once the
// vault is unlocked with the key file on disk, under the vault's lock; a copy that is gone, is no conflicted
// copy of a key file or has become needed meanwhile stays. The names removed. Raises EQuillet when the vault
// is not unlocked with its key file on disk or the lock is held elsewhere.
std::vector<std::string> RemoveKeyFileConflicts(TKeychain& vault, const std::vector<std::string>& names);

// The vault's current level key of SL3 or SL5; the level must be unlocked.
// An id still "%SL3_ID%" in the key file is taken from quillet.keys. Raises
// EQuillet "Error evaluating keychain.keyIDs.SL3." when there is no usable id.
TQlSL GetCurrentKeySL3(TKeychain& vault);
TQlSL GetCurrentKeySL5(TKeychain& vault);

// Puts the unlocked vault's level keys under a new master password (1000
// iterations) after checking the current one, then reloads the key file and
// locks the vault. The keys themselves, and so every item, stay as they are.
// Raises EQuillet; on failure the old password still unlocks the vault.
void ChangeMasterPassword(TKeychain& vault, std::u16string_view currentPassword,
                          std::u16string_view newPassword);

}  // namespace quillet
