#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>

#include "platform/file_write.h"
#include "vault/files/lock_wait.h"

namespace quillet {

class TQlScriptEngine;
class TQlCrypt;
class IQlProxySettings;
class TQlSettings;
class TQlVaultCaches;
class TDirectoryWatch;
class TQlItem;

// Asked while an item file is missing: true to look again, false to give up.
class IQlMissingFilePrompt {
public:
    virtual ~IQlMissingFilePrompt() = default;
    virtual bool Retry(const std::string& text) = 0;
};

// The keeper of a new item's hidden first file (its factory): where the file
// lies, and what to do when it is written or found missing.
class IQlStagedFile {
public:
    virtual ~IQlStagedFile() = default;
    virtual std::string StagedPath() const = 0;
    // The file is missing: writes it again as it was last written. Raises
    // EQuillet naming the cause when it cannot.
    virtual void RestoreStaged() = 0;
    // The file was written again (a new file under the same name).
    virtual void StagedWritten() = 0;
};

// The live items of one vault, so that locking it can clear what each holds
// decrypted. An item joins those of the vault it is made for and leaves when it
// goes; items that outlive this list just forget it.
class TQlLiveItems {
public:
    TQlLiveItems() = default;
    ~TQlLiveItems();
    TQlLiveItems(const TQlLiveItems&) = delete;
    TQlLiveItems& operator=(const TQlLiveItems&) = delete;

    // Every live item drops its decrypted secure part (TQlItem::ForgetSecrets).
    void ForgetSecrets() const;
    std::size_t Count() const { return m_items.size(); }

private:
    friend class TQlItem;
    std::set<TQlItem*> m_items;
};

// What an item needs of its vault. The vault object implements it; tests use
// their own.
class IQlItemVault {
public:
    virtual ~IQlItemVault() = default;
    virtual TQlScriptEngine& GetEngine() = 0;
    virtual TQlCrypt& GetCrypt() = 0;
    virtual std::string GetPath() const = 0;  // the vault folder
    virtual bool Locked() const = 0;
    // True when the vault may be used now (asks the user when it is locked).
    virtual bool RequestUnlock() = 0;
    // Who is asked while an item file is missing; none gives up at once.
    virtual IQlMissingFilePrompt* MissingFilePrompt() const { return nullptr; }
    // The proxy settings site icons are fetched with; by default those of Settings().
    virtual std::shared_ptr<IQlProxySettings> ProxySettings() const;
    // The settings the items read (whether site icons are fetched).
    virtual TQlSettings& Settings() const = 0;
    // What the items cache of their files (trashed flags, notes, strengths).
    virtual TQlVaultCaches& Caches() = 0;
    // The items made for this vault that are alive now.
    virtual TQlLiveItems& LiveItems() = 0;
    // What the items' saves wait with while another program holds the vault.
    virtual TVaultLockWait InUseWait() const { return VaultLockSleep; }
    // The program's watch on the vault's folder, which the items' saves pause; none by default.
    virtual TDirectoryWatch* Watch() const { return nullptr; }
    // How the items' saves reach the disk; by default the file system itself.
    virtual platform::Disk Disk() const { return {}; }
    // Ids of the key table, read from the engine.
    virtual std::string GetSL5KeyID();
    virtual bool IsCurrentKeyID(const std::string& keyID, bool defaultResult);
    std::string GetContentsFileName() const;
};

}  // namespace quillet
