#pragma once

#include <memory>
#include <string>

#include "platform/file_lock.h"
#include "vault/files/lock_wait.h"

namespace quillet {

// The vault-wide lock that every process takes while it writes the vault's
// files, and holds across a read-modify-write of the contents index or the key
// files: flock on data/default/.lock of the vault. A path outside any vault has
// no lock; locking it does nothing.
//
//     TVaultLock lock(contentsPath);
//     lock.Lock();
//     ... read, change, SaveTextFile ...
class TVaultLock {
public:
    explicit TVaultLock(const std::string& path);
    ~TVaultLock() = default;
    TVaultLock(const TVaultLock&) = delete;
    TVaultLock& operator=(const TVaultLock&) = delete;

    bool InVault() const { return m_lock != nullptr; }
    // Waits for the lock. Raises EQuillet when the lock file cannot be made.
    void Lock();
    // Takes the lock only when no other process or thread holds it.
    bool TryLock();
    // Takes the lock, the in-use wait of every vault writer: with a wait, tries
    // again after each wait of 500 ms, and gives up after ten waits in a row in
    // which the holder finished no save (none changed data/default or its
    // index), after two minutes of a holder that keeps saving, or as soon as
    // the wait says so; without a wait, tries once. False when another holder
    // keeps it.
    bool LockWithInUseWait(const TVaultLockWait& wait);
    void Unlock();
    bool Locked() const { return m_lock && m_lock->Locked(); }

    // The vault folder that holds the path (the nearest folder, the path itself
    // included, whose extension begins with ".tamberkeychain" in any letter
    // case), or empty.
    static std::string VaultFolderOf(const std::string& path);
    // The same vault folder as the path spells it (the path made absolute, not
    // resolved), so what lies below it can be reached without following links;
    // a vault reached through a link of another name gives that link. Empty
    // outside a vault.
    static std::string VaultRootOf(const std::string& path);
    // data/default/.lock of that vault, or empty.
    static std::string LockFileOf(const std::string& path);
    // Another process holds the lock of the path's vault.
    static bool HeldByOtherProcess(const std::string& path);

private:
    void MakeLockFolder() const;

    std::string m_vault;
    std::unique_ptr<platform::FileLock> m_lock;
};

}  // namespace quillet
