#pragma once

// What tests give a vault object: the test's settings, no lock sound reaching
// the sound service, the caches given (none: the vault's own, cold), the
// folder watch its saves pause (none: nothing to pause), and the in-use wait
// given (by default the program's own sleep; a test that holds the vault from
// another process drives an InUseClock instead), and the disk its writers reach
// (by default the file system itself; a test breaks or watches a FaultyDisk).

#include <string>
#include <utility>

#include "vault/keychain/keychain.h"

namespace quillet::test {

inline TKeychainServices QuietKeychain(TQlSettings& settings, TQlVaultCaches* caches = nullptr,
                                       TDirectoryWatch* watch = nullptr,
                                       TVaultLockWait inUseWait = VaultLockSleep, platform::Disk disk = {}) {
    return {.LockSound = [](const std::string&) {},
            .Settings = &settings,
            .Caches = caches,
            .InUseWait = std::move(inUseWait),
            .Watch = watch,
            .Disk = std::move(disk)};
}
// The same for an add-on controller, which gives its vault its own settings.
inline TKeychainServices QuietKeychain() {
    return {.LockSound = [](const std::string&) {}};
}

}  // namespace quillet::test
