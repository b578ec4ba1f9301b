#pragma once

// What tests give a vault object: the test's settings, no lock sound reaching
// the sound service, the caches given (none: the vault's own, cold) and the
// folder watch its saves pause (none: nothing to pause).

#include <string>

#include "vault/keychain/keychain.h"

namespace quillet::test {

inline TKeychainServices QuietKeychain(TQlSettings& settings, TQlVaultCaches* caches = nullptr,
                                       TDirectoryWatch* watch = nullptr) {
    return {.LockSound = [](const std::string&) {}, .Settings = &settings, .Caches = caches, .Watch = watch};
}
// The same for an add-on controller, which gives its vault its own settings.
inline TKeychainServices QuietKeychain() {
    return {.LockSound = [](const std::string&) {}};
}

}  // namespace quillet::test
