#pragma once

#include <optional>
#include <string>

namespace quillet::platform {

// Secrets of this user in the desktop's Secret Service (the login keyring), one per
// name, through libsecret. Every call throws EQuillet when no Secret Service answers;
// the message names the service's own reason and never the secret.

// The secret stored under the name; nullopt when there is none.
std::optional<std::string> LookupSecret(const std::string& name);

// Stores (or replaces) the secret under the name; the label is what keyring tools show.
void StoreSecret(const std::string& name, const std::string& label, const std::string& secret);

// Removes the secret stored under the name, if any.
void ClearSecret(const std::string& name);

}  // namespace quillet::platform
