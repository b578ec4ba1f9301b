#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "vault/crypt/crypt.h"
#include "vault/files/contents_text.h"
#include "vault/files/file_hold.h"
#include "vault/items/item_vault.h"

namespace quillet {

class TKeychain;
class TQlItem;
class TQlItemUpdate;
struct TQlItemClass;
class TQlSystemCategory;
class TQlCategories;
class TQlUserFolder;

// Makes a new item or user folder: gives it an id, writes its first file and
// adds its row to the vault's contents index. The edit form then fills the new
// item in; the caller stores the row with SaveContents once the user confirmed,
// or removes the file with Delete when the user cancelled. A factory that is
// freed before its row was stored takes its file with it, so no item file is
// ever left without its row.
//
// A new item's first file is hidden until it is stored (".<uuid>.quillet.
// XXXXXXXX.tmp" in the data folder, the name of an unfinished write): a
// process that ends while the dialog is open leaves no item to list, and the
// repair clears the hidden file away. Storing renames it to its own name.
// While the factory lives it holds the hidden file (TFileHold), so the repair
// of another process leaves it however long the dialog stays open; should the
// file go missing all the same, it is written again as it was last written
// before the item is saved or stored.
//
// The factories raise nothing: when the new item cannot be made, Item (or
// Folder) stays empty, nothing is left on disk and Error() says why.
class TQlCustomFactory {
public:
    virtual ~TQlCustomFactory();
    TQlCustomFactory(const TQlCustomFactory&) = delete;
    TQlCustomFactory& operator=(const TQlCustomFactory&) = delete;

    const std::string& Uuid() const { return m_uuid; }
    std::int64_t CreatedAt() const { return m_createdAt; }  // Unix seconds
    TKeychain& Keychain() const { return m_keychain; }

    // Adds the new row to contents.js as it is on disk now, read again under
    // the vault's lock, so rows another process wrote meanwhile are kept.
    // False when the index cannot be read or written; the new file is then
    // removed.
    bool SaveContents();
    // Removes the new file and, unless it was stored, the row from the
    // engine's copy of the index (the index on disk is left as it is); true
    // when the file was deleted.
    virtual bool Delete();
    // Where the new file lies: hidden until stored, then Path +
    // "/data/default/" + uuid + ".quillet".
    std::string GetFileName() const;

    // Why the item, the folder or the index could not be made; empty when all went well.
    const std::string& Error() const { return m_error; }

protected:
    explicit TQlCustomFactory(TKeychain& keychain);

    // The hidden file is missing: writes it again as it was last written and
    // holds it. Raises EQuillet naming the cause when it cannot.
    void RestoreFile();
    // The hidden file was written again: holds the new one and keeps its text
    // for a restore.
    void FileWritten();

    // The row of the contents index for the new item.
    struct TRow {
        std::string typeName;
        std::string title;     // UTF-8
        std::string location;  // UTF-8
        std::string folderUuid;
    };
    // The first file's values beside the row.
    struct TFirstFile {
        std::string encrypted;
        std::string contentsHash;
        std::string members;  // further members as JSON text, without the leading comma
    };

    // Reads the index into the engine and adds the row there (the index on disk
    // is written by SaveContents), then writes the first file. False, with
    // nothing on disk, when either step fails.
    bool Make(const TRow& row, const TFirstFile& file, bool hidden = false);
    // SaveContents, with commit run first under the same vault lock.
    bool Store(const std::function<void()>& commit);
    // That the vault lock was not had, naming the new item.
    std::string InUse() const;
    // The same for a write that failed for the reason given (a read-only or full disk).
    std::string CannotSave(const std::string& why) const;
    void SetError(const std::string& error) { m_error = error; }
    // Called once the row is stored and the file has its own name.
    virtual void Stored() {}
    // The row as it is to be stored: what was saved into the hidden file
    // meanwhile (a dialog that saved before the row was stored) included.
    virtual TRow CurrentRow() const { return m_row; }

private:
    void AddRow();
    // The row AddRow adds, as the values the engine then holds.
    std::vector<TQlContentsText::TValue> RowValues() const;
    void DropRow();
    void RemoveFile();

    std::string m_uuid;
    std::int64_t m_createdAt;
    TKeychain& m_keychain;
    TRow m_row;
    std::string m_hiddenName;  // the first file's name until it is stored
    std::string m_text;        // what the hidden file held when last written
    TFileHold m_hold;          // the hidden file, held while it is hidden
    bool m_fileWritten = false;
    bool m_saved = false;
    std::string m_error;
};

// A new item of one kind. The item class and its default open contents are
// what the category of the new item gives. The item saves into the hidden file
// through the factory (IQlStagedFile) until it is stored.
class TQlItemFactory : public TQlCustomFactory, private IQlStagedFile {
public:
    // Folder uuid empty for none; the location (UTF-8) becomes the locationKey
    // of the first file and the location column of the row, while "location"
    // stays empty.
    TQlItemFactory(TKeychain& keychain, const std::string& folderUuid, const std::string& location,
                   const std::u16string& title, const std::string& typeName,
                   const TQlSystemCategory& category);
    // The same with what the category gives: its item class.
    TQlItemFactory(TKeychain& keychain, const std::string& folderUuid, const std::string& location,
                   const std::u16string& title, const std::string& typeName, const TQlItemClass& itemClass);
    ~TQlItemFactory() override;

    // The new item; empty when it could not be made, or after Delete.
    TQlItem* Item() const { return m_item.get(); }
    // Stores the new item with the edit an open update of it holds: the edit
    // is committed into the hidden file, which then takes its own name and
    // its row, all under one hold of the vault lock, so the file and the row
    // are each written once. False, with nothing left on disk, when any step
    // fails (the update is then ended; its scope discards the edit).
    using TQlCustomFactory::SaveContents;
    bool SaveContents(TQlItemUpdate& update);
    bool Delete() override;

protected:
    void Stored() override;
    TRow CurrentRow() const override;

private:
    std::string StagedPath() const override { return GetFileName(); }
    void RestoreStaged() override { RestoreFile(); }
    void StagedWritten() override { FileWritten(); }

    std::unique_ptr<TQlItem> m_item;
};

// A new login ("webforms.WebForm").
class TQlLoginFactory : public TQlItemFactory {
public:
    TQlLoginFactory(TKeychain& keychain, const std::string& folderUuid, const std::string& location,
                    const std::u16string& title, const TQlSystemCategory& category);
    TQlLoginFactory(TKeychain& keychain, const std::string& folderUuid, const std::string& location,
                    const std::u16string& title);
};

// A new user folder ("system.folder.Regular") under the parent (empty for the
// top level). Its secure part is an empty object, encrypted under the SL5 key
// while the vault is unlocked (left empty while it is locked).
class TQlFolderFactory : public TQlCustomFactory {
public:
    TQlFolderFactory(TKeychain& keychain, const std::string& parentUuid, const std::u16string& title,
                     TQlCategories& categories);
    ~TQlFolderFactory() override;

    // The new folder; empty when it could not be made, or after Delete.
    TQlUserFolder* Folder() const { return m_folder.get(); }
    bool Delete() override;

private:
    std::unique_ptr<TQlUserFolder> m_folder;
};

// All bytes of a file; raises EQuillet when it cannot be read.
TQlChars FileToChars(const std::string& fileName);
// All bytes of a stream, from its start when it can seek; raises EQuillet when
// reading fails.
TQlChars StreamToChars(std::istream& stream);

}  // namespace quillet
