#pragma once

#include <string>

#include "vault/script/java_script.h"

namespace quillet {
class IQlItemVault;
}

namespace quillet::addon {

// The positions these give are positions in the list of the scan they ran
// (TQlKeychainScans::ListItemsByTrashed(false) for the title, ListItems
// ("webforms") for the logins); callers build that list the same way to use them.

// The first untrashed item, folders left out, whose title equals the title
// ignoring case; -1 when none.
int IndexOfItemTitle(IQlItemVault& vault, const std::u16string& title);

// The item object's "openContents" object; null when it has none.
IQlObjectPtr GetOpenContentsObject(const IQlObjectPtr& itemObject);

// Logins belong to a location key by their site key (TQlKeychainItem::SiteKey).
// The first login of the location key whose stored user-name hash is the hash
// of the location key and the user name. Decrypts nothing, so it works while
// the vault is locked. -1 when none.
int FindLoginByUsernameHash(IQlItemVault& vault, const std::u16string& userName,
                            const std::u16string& locationKey);

// The first login of the location key whose field designated "password" holds
// exactly the password; with cutAt, one whose longer password a field taking
// at most cutAt characters cuts to it. -1 when none, and always while the
// vault is locked.
int FindLoginByPassword(IQlItemVault& vault, const std::u16string& password,
                        const std::u16string& locationKey, std::size_t cutAt = 0);

}  // namespace quillet::addon
