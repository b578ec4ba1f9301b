#pragma once

// What tests give a vault object: the test's settings, no lock sound reaching
// the sound service, and the caches given (none: the vault's own, cold).

#include <string>

#include "vault/keychain/keychain.h"

namespace quillet::test {

inline TKeychainServices QuietKeychain(TQlSettings& settings, TQlVaultCaches* caches = nullptr) {
    return {.LockSound = [](const std::string&) {}, .Settings = &settings, .Caches = caches};
}
// The same for an add-on controller, which gives its vault its own settings.
inline TKeychainServices QuietKeychain() {
    return {.LockSound = [](const std::string&) {}};
}

}  // namespace quillet::test
