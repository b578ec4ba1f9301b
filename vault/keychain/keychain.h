#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vault/app/settings.h"
#include "vault/app/window_handle.h"
#include "vault/files/file_cache.h"
#include "vault/items/contents_index.h"
#include "vault/items/item_vault.h"
#include "vault/keychain/dropbox.h"
#include "vault/keychain/keychain_services.h"
#include "vault/keychain/vault_folder.h"
#include "vault/script/java_script.h"

namespace quillet {

// The sound service playing our own sound resource of that name; asynchronous,
// silent without a sound service.
void PlaySoundResource(const std::string& name);
// Plays the lock sound ("lockClosing" when locked, else "lockOpening") when the
// Sounds setting is on, through player (empty: the sound service).
void PlayLockSound(TQlSettings& settings, bool locked, const TLockSoundPlayer& player);

class TQlScriptEngine;
class TQlCrypt;

// One open vault: its script engine with the five scripts, its crypto object,
// the key file and the locked state. Every process that works with the vault
// folder has its own; they meet only in the folder's files.
class TKeychain : public IQlItemVault {
public:
    // Raises EQuillet when the services carry no settings.
    explicit TKeychain(TKeychainServices services);
    ~TKeychain() override;
    TKeychain(const TKeychain&) = delete;
    TKeychain& operator=(const TKeychain&) = delete;

    // Opens the vault folder and locks it; nothing happens for the current path.
    // Raises EQuillet "%s does not exist." without a key file. A key file that
    // cannot be read leaves everything as it was and gives false.
    bool Open(const std::string& path);
    // Reads the key file into the engine (both levels locked there); false for a
    // missing file or one that does not parse.
    bool LoadEncryptionKeys(const std::string& file);

    // Unlocks with the master password, trying its UTF-8 bytes, its code-page
    // bytes and its folded form. On a vault already unlocked any password
    // passes: use VerifyMasterPassword to check one.
    bool Unlock(std::u16string_view password);
    // Locks the vault; every item of it drops its decrypted secure part. A
    // save of this program waiting for another program's ends, giving up.
    void Lock();
    // Ends a wait of this program's writers for another program's save: the
    // writer gives up, having written nothing.
    void EndInUseWait();
    // True when the vault may be used: unlocked, unlocked now by the unlock
    // handler, or without a handler (the caller then checks Locked).
    bool RequestUnlock() override;
    // Moves the vault folder to the new path (which must not exist or be an
    // empty folder); false, with the vault where it was, when it cannot.
    bool MoveTo(const std::string& newPath);

    TQlScriptEngine& GetEngine() override;
    TQlCrypt& GetCrypt() override;
    std::string GetPath() const override { return m_path; }
    std::string GetKeysFileName() const;

    // Evaluations on the engine's global object (8-bit script text). Script
    // errors raise EQlJavaScript.
    bool Execute(std::string_view script);
    bool EvalString(std::string_view expression, std::string& value);    // empty for a void value
    bool EvalInteger(std::string_view expression, std::int32_t& value);  // 0 for a void value
    bool EvalBoolean(std::string_view expression, bool& value);
    bool EvalObject(std::string_view expression, IQlObjectPtr& value);  // null for void and null
    // A member of an object; "null" and "undefined" read as empty. Raises
    // EQuillet "Error evaluating FILE.MEMBER" when the read fails.
    std::u16string GetObjectWideString(const IQlObjectPtr& object, std::string_view member,
                                       const std::string& fileName);
    std::string GetObjectString(const IQlObjectPtr& object, std::string_view member,
                                const std::string& fileName);
    int GetObjectInteger(const IQlObjectPtr& object, std::string_view member, const std::string& fileName);

    // The contents index in keychain.items. Loading parses the file as JSON (a
    // missing file is an empty index); a file that does not parse raises
    // EQuillet and is never replaced. Saving writes JSON.toString(keychain.items)
    // unless the file on disk is damaged (raises; the repair writes over it);
    // false when another process still holds the vault.
    void LoadContents();
    bool SaveContents(bool wait, bool overDamaged = false);

    bool Locked() const override { return m_locked; }
    IQlMissingFilePrompt* MissingFilePrompt() const override { return m_services.MissingFilePrompt; }
    std::shared_ptr<IQlProxySettings> ProxySettings() const override;
    TVaultLockWait InUseWait() const override { return m_services.InUseWait; }
    TDirectoryWatch* Watch() const override { return m_services.Watch; }
    platform::Disk Disk() const override { return m_services.Disk; }
    TQlSettings& Settings() const override { return *m_services.Settings; }
    TQlVaultCaches& Caches() override { return *m_services.Caches; }
    TQlLiveItems& LiveItems() override { return m_liveItems; }
    const std::string& Path() const { return m_path; }
    int IterationsSL3() const { return m_iterationsSL3; }
    int IterationsSL5() const { return m_iterationsSL5; }
    const TFileStamp& KeysFileAge() const { return m_keysFileAge; }
    // Unlocked, by a password that opened the key file now on disk (not one
    // loaded before a synchronisation tool replaced it).
    bool UnlockedWithKeysOnDisk() const;

    // The browser add-ons read the key file again before an unlock when it
    // changed, so a master password changed elsewhere takes effect there.
    bool ReloadNewerKeys = false;

    std::function<bool(TKeychain&, TWindowHandle)> OnUnlockRequest;
    std::function<void(TKeychain&)> OnLockChange;
    std::function<void(TKeychain&)> OnPathChange;
    std::function<void(TKeychain&, TWindowHandle&)> OnGetOwnerWindow;
    // Shows and hides the busy cursor around an unlock (the core has no widgets).
    std::function<void(bool busy)> OnBusy;
    // Where set, work an unlock leaves for later (the key files' tidy, a read
    // of the whole folder) is handed to it, to run once what the person waits
    // for shows; unset, it runs within Unlock.
    std::function<void(std::function<void()>)> PostAfterUnlock;
    // Runs at once the work the last unlock left, if it is still pending:
    // before anything that writes the key files.
    void FinishUnlockWork();

protected:
    void LockChanged();
    void PathChanged();
    TWindowHandle GetOwnerWindow();

private:
    void ReloadKeysIfChanged();
    bool MoveFolder(const std::string& from, const std::string& to);

    TQlLiveItems m_liveItems;  // first: it goes last
    // The caches when the services carry none; before m_services, which may point here.
    std::unique_ptr<TQlVaultCaches> m_ownCaches;
    TKeychainServices m_services;
    bool m_locked = true;
    bool m_tidyPending = false;  // the key files' tidy after the last unlock
    std::unique_ptr<TQlCrypt> m_crypt;
    TFileStamp m_keysFileAge;
    TFileStamp m_unlockedKeysAge;  // the key file the last unlock opened
    std::unique_ptr<TQlScriptEngine> m_engine;
    std::string m_path;
    int m_iterationsSL3 = 1000;
    int m_iterationsSL5 = 1000;
};

class TQlKeychainScans;  // vault/scan/keychain_scans.h

// The scans and the search of an open vault object, for as long as it lives.
TQlKeychainScans KeychainScans(TKeychain& keychain);

}  // namespace quillet
