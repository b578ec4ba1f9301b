#pragma once

// What the program gives a vault object (TKeychain) when it makes one; apart
// from keychain.h so windows can hold it without the vault's other names.

#include <functional>
#include <memory>
#include <string>

#include "platform/file_write.h"
#include "vault/files/lock_wait.h"

namespace quillet {

class IQlMissingFilePrompt;
class TDirectoryWatch;
class IQlProxySettings;
class TQlSettings;
class TQlVaultCaches;

// What plays a lock sound by its name ("lockClosing", "lockOpening").
using TLockSoundPlayer = std::function<void(const std::string& name)>;

struct TKeychainServices {
    TLockSoundPlayer LockSound{};                       // empty: the sound service
    IQlMissingFilePrompt* MissingFilePrompt = nullptr;  // none: a missing item file gives up at once
    // For the items' site icons; null: those of Settings.
    std::shared_ptr<IQlProxySettings> ProxySettings{};
    // What the vault and its items read and write (lock sound, site icons, sort
    // order); required. Outlives the vault.
    TQlSettings* Settings = nullptr;
    // What the vault caches of its files; outlives the vault, so a vault opened
    // again with the same caches scans warm. Null: the vault's own, cold, which
    // go with it.
    TQlVaultCaches* Caches = nullptr;
    // What the vault's writers wait with between their tries while another
    // program holds the vault; empty: one try, no wait.
    TVaultLockWait InUseWait = VaultLockSleep;
    // Ends such a wait under way, so its writer gives up (a lock never waits
    // for another program's save); empty: nothing to end.
    std::function<void()> EndInUseWait{};
    // The program's watch on the vault's folder, paused while the vault writes
    // there; null: no watch to pause. Outlives the vault.
    TDirectoryWatch* Watch = nullptr;
    // How the vault's writers reach the disk; empty: the file system itself. A
    // test hands one that fails or watches each step.
    platform::Disk Disk{};
};

}  // namespace quillet
