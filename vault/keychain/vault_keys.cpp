#include "vault/keychain/vault_keys.h"

#include <cstdint>
#include <vector>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file.h"
#include "vault/keychain/keychain.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet {

namespace crypt2 = platform::crypt2;

std::vector<std::string> RemoveKeyFileConflicts(TKeychain& vault, const std::vector<std::string>& names) {
    return RemoveKeyFileConflicts(
        vault.Path(), [&vault] { return vault.UnlockedWithKeysOnDisk(); }, names, vault.InUseWait());
}

namespace {

TQlSL GetCurrentKey(TKeychain& vault, const std::string& level) {
    const std::string expression = "keychain.keyIDs." + level;
    const std::string error = "Error evaluating " + expression + ".";
    std::string id;
    if (!vault.EvalString(expression, id))
        throw EQuillet(error);
    const std::string placeholder = "%" + level + "_ID%";
    if (id == placeholder) {
        // A key file still holding the template's placeholder: the property list knows the id.
        const std::string plist = ReadTextFile(JoinPath(vault.Path(), "data/default/quillet.keys"));
        const size_t key = plist.find("<key>" + level + "</key>");
        const size_t open = key == std::string::npos ? key : plist.find("<string>", key);
        const size_t close = open == std::string::npos ? open : plist.find("</string>", open);
        if (close != std::string::npos)
            id = plist.substr(open + 8, close - open - 8);
    }
    // Only a well-formed id may stand in the statement below.
    if (!IsValidId(id))
        throw EQuillet(error);
    TQlSL sl;
    sl.ID = id;
    std::vector<std::uint8_t> bytes;
    const crypt2::ScopedWipe wipeBytes(bytes);
    if (!vault.GetEngine().EvalBytes("keychain.getEncryptionKey('" + id + "')", bytes))
        throw EQuillet("Error evaluating keychain.getEncryptionKey.");
    sl.Key.assign(bytes.begin(), bytes.end());
    return sl;
}

}  // namespace

TQlSL GetCurrentKeySL3(TKeychain& vault) {
    return GetCurrentKey(vault, "SL3");
}

TQlSL GetCurrentKeySL5(TKeychain& vault) {
    return GetCurrentKey(vault, "SL5");
}

void ChangeMasterPassword(TKeychain& vault, std::u16string_view currentPassword,
                          std::u16string_view newPassword) {
    if (vault.Locked())
        throw EQuillet("Quillet Data is locked.");
    // An unlocked vault accepts any password, so the check goes to the key file itself.
    if (!VerifyMasterPassword(vault.Path(), currentPassword))
        throw EQuillet("The current master password is not correct.");
    // The copies an earlier change left go first, as the unlock would have had them go.
    vault.FinishUnlockWork();
    const TQlSL sl5 = GetCurrentKeySL5(vault);
    const TQlSL sl3 = GetCurrentKeySL3(vault);
    WriteKeyFiles(vault.Path(), sl3, kDefaultKeyIterations, newPassword, sl5, vault.Disk());
    if (vault.LoadEncryptionKeys(vault.GetKeysFileName()))
        vault.Lock();
}

}  // namespace quillet
