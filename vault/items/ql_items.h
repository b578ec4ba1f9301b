#pragma once

#include <QDateTime>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/crypt2.h"
#include "vault/items/item_vault.h"
#include "vault/items/login_fields.h"
#include "vault/items/merge_clashes.h"
#include "vault/script/java_script.h"

namespace quillet {

class TDataType;
class IQlThumbs;
struct TQlKeychainItem;

// The path once the file exists, asking the prompt while it is missing (none
// gives up at once); raises EQlSilent "%s does not exist." when the user gives up.
std::string RequireItemFile(const std::string& path, IQlMissingFilePrompt* prompt);

struct TQlAttachment {
    std::string EncryptionKey;
    std::string Path;  // the descriptor's path without its extension
    std::string FileName;
};
using TQlAttachments = std::vector<TQlAttachment>;

struct TTypeName {
    std::string TypeName;
    std::u16string DisplayName;
};
using TTypeNameList = std::vector<TTypeName>;

struct TQlImageInfo {
    std::string Name;
    int ImageIndex = -1;
};
// The kind images in class order, from "LoginItem" to "PasswordItem".
std::vector<TQlImageInfo>& KindImages();

class TQlItem;

// A class of the item tree, with its class functions and its constructor.
struct TQlItemClass {
    const char* ClassName;
    const char* KindName;
    const char* TypeNamePrefix;
    bool (*ExcludesTypeName)(const std::string& typeName);
    std::unique_ptr<TQlItem> (*Create)(IQlItemVault& vault, const std::string& uuid);

    bool AcceptsTypeName(const std::string& typeName) const;
};

extern const TQlItemClass QlLoginClass;
extern const TQlItemClass QlWalletItemClass;
extern const TQlItemClass QlAccountItemClass;
extern const TQlItemClass QlSoftwareItemClass;
extern const TQlItemClass QlNoteClass;
extern const TQlItemClass QlIdentityClass;
extern const TQlItemClass QlPasswordClass;

// The first class in tree order that accepts the typeName; nullptr for none.
const TQlItemClass* ItemClassOfTypeName(const std::string& typeName);

// The security level a parsed item or folder file names: "securityLevel", else
// openContents.securityLevel; when neither and useKeyID, "SL3" for a "keyID"
// of the SL3 key, else "SL5".
std::string SecurityLevelOfFile(IQlItemVault& vault, const IQlObjectPtr& file, bool useKeyID);
// The key id of the level, or the file's own "keyID" when the level names none.
std::string LevelKeyIDOfFile(IQlItemVault& vault, const std::string& level, const IQlObjectPtr& file);
// The id when it is one of the vault's current keys, else the SL5 key's.
std::string CurrentKeyIDOrSL5(IQlItemVault& vault, const std::string& keyID);

// Clears what a locked vault must not keep: every item's cached secure object,
// the decrypted script variables and the notes cache.
void ReleaseItemSecrets(IQlItemVault& vault);

// One item of the vault. Only a few index columns are cached; everything else
// is read from the item file when asked. The file is parsed as JSON into the
// item variable ("h" + uuid) and the decrypted secure part into the secure
// variable ("b" + uuid) of the vault's engine; changes are made on those and
// written by Save.
class TQlItem {
public:
    enum : std::uint8_t { dirtyIndex = 1, dirtyItem = 2, dirtySecure = 4 };

    // Raises EQuillet for a uuid that is not 32 hexadecimal digits.
    TQlItem(IQlItemVault& vault, const std::string& uuid);
    virtual ~TQlItem();
    TQlItem(const TQlItem&) = delete;
    TQlItem& operator=(const TQlItem&) = delete;

    virtual const TQlItemClass& GetClass() const = 0;
    std::string KindName() const { return GetClass().KindName; }
    std::string TypeNamePrefix() const { return GetClass().TypeNamePrefix; }

    IQlItemVault& GetKeychain() const { return m_vault; }
    const std::string& GetUuid() const { return m_uuid; }
    // The item file; while it is missing asks the prompt, and raises EQlSilent
    // when the user gives up. A new item's hidden file that went missing is
    // written again by its keeper instead.
    std::string GetFileName() const;
    std::string GetFilePath() const;  // without asking
    // A new item lives in a hidden file of the data folder until its factory
    // stores it under its own name; none gives the own name back.
    void SetStaged(IQlStagedFile* staged) { m_staged = staged; }
    bool IsTypeName(const std::string& text) const;
    std::u16string GetTypeDisplayName() const;
    // The item's site icon from the list when it has one, else its kind's image.
    int GetImageIndex(IQlThumbs* siteIcons = nullptr) const;
    // The internal name of the system category of the item's class ("Forms",
    // "Wallet", "Accounts", "Software", "SecureNotes", "Identities", "Password").
    std::string GetCategoryName() const;

    // Cached index columns.
    const std::string& GetTypeName() const { return m_typeName; }
    const std::u16string& GetTitle() const { return m_title; }
    const std::u16string& GetLocationKey() const { return m_locationKey; }
    const std::string& GetFolderUuid() const { return m_folderUuid; }
    const QDateTime& GetUpdatedAt() const { return m_updatedAt; }
    void AssignFields(const std::string& typeName, const std::u16string& title,
                      const std::u16string& locationKey, const QDateTime& updatedAt,
                      const std::string& folderUuid);
    // The columns a scan read from the item file.
    void AssignKeychainItem(const TQlKeychainItem& item);
    // Copies the columns of the item's row of the contents index on disk;
    // false when it has none.
    bool AssignIndexRow();
    // The item's row in the contents index as it is on disk now, -1 when none.
    int GetIndex();

    // Reading the item file (each call reads it).
    IQlObjectPtr GetItemObject() const;
    std::u16string GetLocation() const;
    QDateTime GetCreatedAt() const;
    std::string GetEncrypted() const;
    std::string GetSecurityLevel() const;
    std::string GetLevelKeyID() const;
    std::string GetKeyID() const;
    bool IsTrashed() const;
    std::u16string GetNotes() const;

    // The secure part.
    IQlObjectPtr GetSecureObject() const;
    void LoadSecureContents();
    void ReleaseSecureContents();
    // What locking the vault does to the item: drops its decrypted secure part
    // and variable; a change to it that was not saved yet is lost, and the next
    // Save says so.
    void ForgetSecrets();
    std::string GetSecureString(const std::string& name) const;  // UTF-8
    std::u16string GetSecureWideString(const std::string& name) const;
    int GetSecureInteger(const std::string& name) const;

    // Script variables.
    std::string GetItemVarName() const { return "h" + m_uuid; }
    std::string GetSecureVarName() const { return "b" + m_uuid; }
    bool IsItemVarDefined() const;
    bool IsSecureVarDefined() const;
    bool DropItemVar();
    bool DropSecureVar();

    // Raw setters: true when the change was made; none saves. Paths are
    // dotted member names.
    bool SetString(const std::string& path, const std::u16string& value);
    bool SetInteger(const std::string& path, std::int64_t value);
    bool SetBoolean(const std::string& path, bool value);
    bool DeleteValue(const std::string& name);
    bool SetSecureString(const std::string& name, const std::u16string& value);
    bool SetSecureInteger(const std::string& name, std::int64_t value);

    // Typed setters: compare, change the file and row, save.
    void SetTitle(const std::u16string& title);
    void SetLocationKey(const std::u16string& locationKey);
    void SetLocation(const std::u16string& url);
    void SetFolderUuid(const std::string& folderUuid);
    void SetUpdatedAt(const QDateTime& time);
    void SetNotes(const std::u16string& notes);
    void SetTrashed(bool trashed);
    void SetSecurityLevel(const std::string& code);
    void SetHighSecurity(bool high) { SetSecurityLevel(high ? "SL5" : "SL3"); }
    void SetScope(int scope);

    // Writes what changed. Raises EQuillet when a file cannot be written; the
    // change then stays pending.
    void Save();
    std::uint8_t GetDirty() const { return m_dirty; }
    int GetUpdateCount() const { return m_updateCount; }

    int GetAttachments(TQlAttachments& attachments) const;

protected:
    void MarkDirty(std::uint8_t bits) { m_dirty |= bits; }
    bool DefineSecureVar();
    // Called by Save once the item file holds the item variable's text.
    void ItemFileWritten(const IQlObjectPtr& item);
    virtual void FileWritten(const IQlObjectPtr& item) { (void)item; }
    // Called by Save when our secure changes went onto another process's:
    // what the item file keeps about the secure part is made to fit it.
    virtual void SecureMerged() {}

    IQlItemVault& m_vault;
    // The password strength the scan read with the other columns; -1 when it
    // did not, or the file was written since.
    int m_scannedStrength = -1;

private:
    // The update bracket, opened and closed only by TQlItemUpdate.
    friend class TQlItemUpdate;
    friend class TQlLiveItems;
    void BeginUpdate();
    void EndUpdate();
    using TRowValue = std::variant<std::u16string, std::int64_t>;

    TQlScriptEngine& Engine() const;
    std::string FileOnlyName() const;
    // The decrypted secure part of the file; the file's "encrypted" text goes
    // to encrypted when given.
    platform::crypt2::SecretUtf8 DecryptSecureContents(std::string* encrypted = nullptr) const;
    IQlObjectPtr ParseSecure(IQlObjectPtr* copy = nullptr, std::string* encrypted = nullptr) const;
    std::string GetSecureBaseVarName() const { return "b" + m_uuid + "Base"; }
    // Makes our changes of the secure part on the one another process wrote
    // since we read it, member by member.
    void MergeSecureChanges(const IQlObjectPtr& item);
    bool DefineItemVar();
    // Why the item file cannot be written over as this item (missing, a
    // folder, empty, cut short, another item's...), empty when it can; its
    // text goes to text.
    std::string ReadAsThisItem(const std::string& path, std::string& text) const;
    // The item file's text once it reads whole as this item, tried again for a
    // moment; raises EQuillet naming the file and the cause.
    std::string ReadWholeItemText(const std::string& path) const;
    bool EnsureItemVar();
    bool EnsureSecureVar();
    void DropUnchangedVars();
    // Drops the changes not written yet; ends one level of update without
    // saving when endUpdate.
    void DiscardChanges(bool endUpdate) noexcept;
    // One change of the item variable, kept until the file holds it, so a save
    // can make it again on the file as it is then.
    struct TItemChange {
        enum TKind { Text, Literal, Delete } kind;
        std::string path;
        std::u16string text;
        std::string literal;  // a number or boolean, written by us
    };
    bool ApplyChange(const TItemChange& change);
    bool ChangeItem(TItemChange change);
    // Sets a number or boolean member of the item variable from its literal.
    bool SetLiteral(const std::string& path, const std::string& literal);
    IQlObjectPtr ParentOf(const std::string& var, const std::string& path, std::string& last);
    void SetRowValue(int column, TRowValue value);
    // A text member that also stands in the index row, with its cached copy.
    void SetIndexedText(const char* member, int column, std::u16string value, std::u16string& cached);
    void SaveRow();
    // SaveRow by a splice of the row into the index's printed text; false
    // when the index is in another form and goes through the engine.
    bool SavePrintedRow(const std::string& contents);
    std::string LevelFromFile(const IQlObjectPtr& item, bool useKeyID) const;
    // Writes the key id, and the level where the file names one, that the
    // secure part is encrypted under.
    void StampKey(const IQlObjectPtr& item, const std::string& keyID);

    std::string m_uuid;
    TQlLiveItems* m_liveItems = nullptr;  // those of m_vault; null once they went first
    IQlStagedFile* m_staged = nullptr;    // not owned
    // The item file as the running save read it, for the reads it makes.
    mutable IQlObjectPtr m_fileInSave;
    IQlObjectPtr m_secure;
    std::string m_typeName;
    std::u16string m_title;
    std::u16string m_locationKey;
    std::string m_folderUuid;
    QDateTime m_updatedAt;
    std::string m_securityLevel;
    int m_updateCount = 0;
    std::uint8_t m_dirty = 0;
    bool m_secureChangeLost = false;
    std::string m_secureBaseEncrypted;  // the "encrypted" text the secure variable was read from
    std::map<int, TRowValue> m_rowChanges;
    std::vector<TItemChange> m_itemChanges;
    // The person's clear fields (title, location, folder) as read before our
    // first change of each, so a save sees another program's change of them.
    std::map<std::string, std::u16string> m_itemBases;
    // A clash the merge of the running or a failed save kept in the item:
    // recorded once the item file holds it.
    std::optional<TMergeClash> m_pendingClash;
    void NoteClash(bool history, bool notes, std::int64_t now);
    // The item as messages name it: its title and its file's own name (never
    // the hidden name a new item's file has until it is stored).
    std::string ItemNameForMessages() const;
    // Keeps another program's values of clear fields we changed too at the
    // end of the notes; true when one was kept.
    bool KeepClearFieldClashes(const IQlObjectPtr& fileItem, std::int64_t now);
    // How the notes name a folder another program chose: by its title.
    std::u16string FolderForNotes(const std::u16string& id) const;
    void RecordPendingClash();
    // The cached columns as an update found them with nothing pending, so a
    // discarded update can put them back.
    struct TColumns {
        std::string typeName;
        std::u16string title;
        std::u16string locationKey;
        std::string folderUuid;
        QDateTime updatedAt;
        std::string securityLevel;
    };
    std::optional<TColumns> m_columnsAtBegin;
    TColumns CurrentColumns() const {
        return {m_typeName, m_title, m_locationKey, m_folderUuid, m_updatedAt, m_securityLevel};
    }
};

// One update of an item as a scope, all or nothing: begun on construction;
// Commit() ends it and so saves. A scope left without a successful Commit, by
// an error or by a failed save, discards: nothing of the edit is written, and
// the item reads as it did before the scope.
class TQlItemUpdate {
public:
    explicit TQlItemUpdate(TQlItem& item) : m_item(&item) { item.BeginUpdate(); }
    ~TQlItemUpdate();
    TQlItemUpdate(const TQlItemUpdate&) = delete;
    TQlItemUpdate& operator=(const TQlItemUpdate&) = delete;

    // Ends the update; raises EQuillet when the save fails (the update is
    // ended all the same, and the changes stay pending until the scope goes).
    void Commit();
    // Drops every change of the item not written yet, also those a failed
    // Commit left pending, and ends the update if it is still open. Nothing
    // is written.
    void Discard() noexcept;

private:
    TQlItem* m_item;
    bool m_open = true;
    bool m_done = false;  // committed or discarded
};

// A login: its form fields and password history live in its secure part; the
// options that follow from them (user-name hash, strength, auto-submit) in
// "openContents".

class TQlLogin : public TQlItem, public IQlFieldsOwner {
public:
    TQlLogin(IQlItemVault& vault, const std::string& uuid);
    ~TQlLogin() override;
    const TQlItemClass& GetClass() const override { return QlLoginClass; }

    // Made on first call, empty until their Load.
    TQlFields& GetFields();
    TQlHistory& GetPasswordHistory();
    bool IsSimpleLogin() { return GetFields().IsSimpleLogin(); }
    bool HasCustomFields() { return !IsSimpleLogin(); }

    // 1 always, 2 never, 0 as the setting says.
    int GetAutosubmit() const;
    // Does not save: used inside an update.
    void SetAutosubmit(int autosubmit);
    // 0 when the item file does not exist (nobody is asked); served by the
    // strength cache.
    int GetPasswordStrength() const;
    // Neither saves. The strength cache takes the value once the file is written.
    void SetPasswordStrength(int strength) override;
    void SetUsernameHash(const std::string& hash) override;

    // What the field list and the history use.
    using TQlItem::GetLocationKey;
    using TQlItem::GetSecureObject;
    TQlScriptEngine& GetEngine() override { return m_vault.GetEngine(); }
    IQlObjectPtr GetSecureObject() override { return TQlItem::GetSecureObject(); }
    IQlObjectPtr DefineSecureVar(bool anew) override;
    void DropSecureVar() override { TQlItem::DropSecureVar(); }
    void SaveSecureChange() override;
    std::u16string GetLocationKey() override { return TQlItem::GetLocationKey(); }

protected:
    void FileWritten(const IQlObjectPtr& item) override;
    void SecureMerged() override;

private:
    std::unique_ptr<TQlFields> m_fields;
    std::unique_ptr<TQlHistory> m_history;
};

class TQlCustomWalletItem : public TQlItem {
public:
    using TQlItem::TQlItem;
    // The item's template; nullptr when none.
    virtual const TDataType* GetDataType() const = 0;
};

class TQlWalletItem : public TQlCustomWalletItem {
public:
    using TQlCustomWalletItem::TQlCustomWalletItem;
    const TQlItemClass& GetClass() const override { return QlWalletItemClass; }
    const TDataType* GetDataType() const override;
};

class TQlAccountItem : public TQlCustomWalletItem {
public:
    using TQlCustomWalletItem::TQlCustomWalletItem;
    const TQlItemClass& GetClass() const override { return QlAccountItemClass; }
    const TDataType* GetDataType() const override;
};

class TQlSoftwareItem : public TQlCustomWalletItem {
public:
    using TQlCustomWalletItem::TQlCustomWalletItem;
    const TQlItemClass& GetClass() const override { return QlSoftwareItemClass; }
    const TDataType* GetDataType() const override;
};

class TQlNote : public TQlItem {
public:
    using TQlItem::TQlItem;
    const TQlItemClass& GetClass() const override { return QlNoteClass; }
};

class TQlPassword : public TQlItem {
public:
    using TQlItem::TQlItem;
    const TQlItemClass& GetClass() const override { return QlPasswordClass; }
    std::string GetPassword() const { return GetSecureString("password"); }
    void SetPassword(const std::string& password);
};

}  // namespace quillet
