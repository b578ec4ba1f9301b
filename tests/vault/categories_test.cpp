/*
 * Tests the item lists of an unlocked vault: system categories such as Logins, All, Unassigned and
 * Trash, single user folders and the folder tree. It also tests the changes that write to disk:
 * renaming and moving folders, deleting folder subtrees and emptying the trash. A fixture makes a
 * real vault from a template and writes each item and folder both as a JSON file with an
 * SL5-encrypted part under data/default and as a row in the contents.js index. Tests then check
 * list members, row columns and stored sort settings, and read files back through Python's json
 * module. Error cases check that a damaged, missing or locked state throws and leaves every file
 * as it was.
 */
#include "vault/keychain/categories.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocale>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/support/peer_tools.h"
#include "tests/support/test_env.h"
#include "tests/vault/vault_fixture.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/files/file_cache.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/net/thumbs.h"
#include "vault/scan/keychain_scans.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::FileOf;
using test::Python;
using test::ReadFile;
using test::RunPeer;
using test::TempDir;
using test::WriteFile;

// Writes the file, making its folders.
void Put(const fs::path& path, const std::string& bytes) {
    // Makes the parent folders, then reads the file back to assert the bytes landed.
    fs::create_directories(path.parent_path());
    WriteFile(path, bytes);
    ASSERT_EQ(ReadFile(path), bytes);
}

// A set, because the tests compare membership and not list order.
std::set<std::string> Uuids(const TQlCustomCategory& list) {
    std::set<std::string> uuids;
    for (int i = 0; i < list.Count(); ++i)
        uuids.insert(list.GetItem(i)->GetUuid());
    return uuids;
}

// Kept in list order, so tests can check how the tree sorts.
std::vector<std::u16string> Captions(TQlUserFolders& folders) {
    std::vector<std::u16string> captions;
    for (int i = 0; i < folders.Count(); ++i)
        captions.push_back(folders.GetFolder(i)->GetCaption());
    return captions;
}

// A real vault, unlocked, with items of every kind, two trashed items and a
// folder tree  A, b > Mid > Deep.
class Categories : public ::testing::Test {
protected:
    // Every item and folder is encrypted with the SL5 key; the two trashed items are trashedLogin
    // in b and trashedNote at the top level.
    void SetUp() override {
        m_path = CreateKeychainFromTemplate(m_dir / "Vault", u"right");
        ASSERT_TRUE(m_vault.Open(m_path));
        ASSERT_TRUE(m_vault.Unlock(u"right"));
        m_sl5 = m_vault.GetSL5KeyID();

        folderA = MakeFolder("A", "");
        folderB = MakeFolder("b", "");
        folderMid = MakeFolder("Mid", folderB);
        folderDeep = MakeFolder("Deep", folderMid);

        // The extra text adds an openContents member with passwordStrength 55, which the row test
        // reads back.
        login = MakeItem("webforms.WebForm", "Login one", "", R"({"fields":[]})",
                         R"(,"openContents":{"passwordStrength":"55"})");
        loginInB = MakeItem("webforms.WebForm", "Login two", folderB, "{}");
        trashedLogin = MakeItem("webforms.WebForm", "Gone login", folderB, "{}", "", true);
        wallet = MakeItem("wallet.financial.CreditCard", "Card", folderMid, R"({"ccnum":"4111"})");
        account = MakeItem("wallet.onlineservices.Email", "Mail", "", "{}");
        license = MakeItem("wallet.computer.License", "Licence", "", R"({"reg_code":"X"})");
        note = MakeItem("securenotes.SecureNote", "Note", folderDeep, R"({"notesPlain":"a hidden needle"})");
        identity = MakeItem("identities.Identity", "Me", "", "{}");
        password = MakeItem("passwords.Password", "Generated", "", R"({"password":"pw"})");
        trashedNote = MakeItem("securenotes.SecureNote", "Gone note", "", "{}", "", true);
        // Written last so that the index holds a row for every file made above.
        WriteContents();
    }

    std::string ItemPath(const std::string& uuid) const {
        return m_path + "/data/default/" + uuid + ".quillet";
    }
    std::string Contents() const { return m_vault.GetContentsFileName(); }

    // Encrypts the secure JSON with the vault's SL5 key and returns it as base64, the form an item
    // file stores.
    std::string Encrypted(const std::string& secure) {
        return EncodeBase64(ByteListToChars(m_vault.GetCrypt().EncryptItem(secure, m_sl5)));
    }

    void AddRow(const std::string& uuid, const std::string& typeName, const std::string& title,
                const std::string& folder, bool trashed) {
        // Row columns: 0 uuid, 1 type name, 2 title, 3 location key, 4 updated time, 5 parent
        // folder uuid, 7 trashed flag "Y" or "N"; every row gets "example.com" and 1600000000.
        // Tests read columns 2, 4 and 5 back.
        m_rows += std::string(m_rows.empty() ? "" : ",") + "[\"" + uuid + "\",\"" + typeName + "\",\"" +
                  title + "\",\"example.com\",1600000000,\"" + folder + "\",0,\"" + (trashed ? "Y" : "N") +
                  "\"]";
    }
    // Writes the whole index at once as a JSON array of the rows.
    void WriteContents() { WriteFile(Contents(), "[" + m_rows + "]"); }

    std::string MakeFolder(const std::string& title, const std::string& parent) {
        const std::string uuid = NewGuidString();
        // The encrypted value ends with an escaped NUL character; folderUuid is written only for a
        // folder with a parent, so a top-level folder has no such member.
        WriteFile(ItemPath(uuid),
                  "{\"keyID\":\"" + m_sl5 + "\",\"locationKey\":\"\",\"encrypted\":\"" + Encrypted("{}") +
                      "\\u0000\",\"typeName\":\"system.folder.Regular\",\"location\":\"\",\"uuid\":\"" +
                      uuid + "\",\"updatedAt\":1600000000,\"createdAt\":1500000000,\"title\":\"" + title +
                      "\",\"contentsHash\":\"0\",\"securityLevel\":\"SL5\"" +
                      (parent.empty() ? "" : ",\"folderUuid\":\"" + parent + "\"") + "}");
        AddRow(uuid, "system.folder.Regular", title, parent, false);
        return uuid;
    }

    std::string MakeItem(const std::string& typeName, const std::string& title, const std::string& folder,
                         const std::string& secure, const std::string& extra = {}, bool trashed = false) {
        const std::string uuid = NewGuidString();
        // extra is appended as raw JSON text, so it must begin with a comma; a trashed item gets
        // "trashed":true in its file and "Y" in its row.
        WriteFile(ItemPath(uuid), "{\"keyID\":\"" + m_sl5 +
                                      "\",\"locationKey\":\"example.com\",\"encrypted\":\"" +
                                      Encrypted(secure) + "\\u0000\",\"typeName\":\"" + typeName +
                                      "\",\"location\":\"https://www.example.com/\",\"uuid\":\"" + uuid +
                                      "\",\"updatedAt\":1600000000,\"createdAt\":1500000000,\"title\":\"" +
                                      title + "\",\"contentsHash\":\"0\",\"securityLevel\":\"SL5\"" +
                                      (folder.empty() ? "" : ",\"folderUuid\":\"" + folder + "\"") +
                                      (trashed ? ",\"trashed\":true" : "") + extra + "}");
        AddRow(uuid, typeName, title, folder, trashed);
        return uuid;
    }

    // Column values of the row of the uuid in contents.js, as Python reads them.
    std::string RowColumn(const std::string& uuid, int column) {
        // Prints str() of one column of the row whose first column is the uuid; the script takes
        // the first match by index, so the row must exist.
        return Python("str([r for r in __import__('json').loads(a[0]) if r[0] == '" + uuid + "'][0][" +
                          std::to_string(column) + "])",
                      {Contents()});
    }
    bool HasRow(const std::string& uuid) {
        // Tells whether any row of the index has the uuid as its first column.
        return Python("str(any(r[0] == '" + uuid + "' for r in __import__('json').loads(a[0])))",
                      {Contents()}) == "True";
    }
    std::string FileMember(const std::string& uuid, const std::string& expression) {
        // Evaluates the expression over the item's file, which the expression reaches as a[0].
        return Python("str(" + expression + ")", {ItemPath(uuid)});
    }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;   // fresh for each test
    TQlVaultCaches m_caches;  // cold for each test
    TempDir m_dir;
    std::string m_path;
    // Asks the test's prompt, when it sets one, about missing files.
    class PromptSlot : public IQlMissingFilePrompt {
    public:
        // Without a test prompt it answers false, so a missing file is not retried.
        bool Retry(const std::string& text) override { return prompt && prompt->Retry(text); }
        IQlMissingFilePrompt* prompt = nullptr;
    } m_prompt;
    // m_prompt, m_settings and m_caches are declared above this member, so they are built before
    // the vault that keeps their addresses and destroyed after it.
    TKeychain m_vault{{.MissingFilePrompt = &m_prompt, .Settings = &m_settings, .Caches = &m_caches}};
    std::string m_sl5;
    std::string m_rows;
    std::string folderA, folderB, folderMid, folderDeep;
    std::string login, loginInB, trashedLogin, wallet, account, license, note, identity, password,
        trashedNote;
};

TEST_F(Categories, EveryListHoldsItsItemsAndCountsThem) {
    TQlCategories categories(m_vault);
    // A user folder is built from its parent's uuid and its own; b is at the top level, so its
    // parent is empty.
    TQlUserFolder mid(categories, folderB, folderMid);
    TQlUserFolder deep(categories, folderMid, folderDeep);
    TQlUserFolder b(categories, "", folderB);
    // Each row names a list, its expected caption and the uuids it should hold after Reload. All
    // holds every untrashed item but no folders, and Unassigned only those with no folder. A
    // folder holds its direct untrashed items only, so b has loginInB but neither trashedLogin nor
    // the card in Mid.
    const struct {
        const char* name;
        TQlCustomCategory& list;
        std::set<std::string> members;
    } table[] = {
        {"Logins", categories.GetLogins(), {login, loginInB}},
        {"Wallet", categories.GetWallet(), {wallet}},
        {"Accounts", categories.GetAccounts(), {account}},
        {"Software", categories.GetSoftware(), {license}},
        {"Secure Notes", categories.GetSecureNotes(), {note}},
        {"Identities", categories.GetIdentities(), {identity}},
        {"Generated Passwords", categories.GetGeneratedPasswords(), {password}},
        {"All", categories.GetAll(), {login, loginInB, wallet, account, license, note, identity, password}},
        {"Unassigned", categories.GetUnassigned(), {login, account, license, identity, password}},
        {"Trash", categories.GetTrash(), {trashedLogin, trashedNote}},
        {"b", b, {loginInB}},
        {"Mid", mid, {wallet}},
        {"Deep", deep, {note}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        row.list.Reload();
        EXPECT_EQ(Uuids(row.list), row.members);
        EXPECT_EQ(platform::Utf16ToUtf8(row.list.GetCaption()), row.name);
        // Only system categories keep a count, so user folders skip these checks.
        if (auto* system = dynamic_cast<TQlSystemCategory*>(&row.list)) {
            // The first count comes from the load just done; after Clear the list is empty, and
            // the same number must be counted again from the vault.
            EXPECT_EQ(system->GetItemCount(true), static_cast<int>(row.members.size()));  // from the load
            system->Clear();
            EXPECT_EQ(system->GetItemCount(true), static_cast<int>(row.members.size()));  // counted anew
        }
    }
    // One pass counts every system category as each counts itself.
    categories.ClearAll();
    // After ClearAll, every cached count must come from this single pass.
    categories.CountSystemItems();
    for (const auto& row : table) {
        if (auto* system = dynamic_cast<TQlSystemCategory*>(&row.list)) {
            EXPECT_EQ(system->CachedItemCount(), static_cast<int>(row.members.size())) << row.name;
        }
    }
    // Items come out of a list with the record's columns and the category of their class.
    TQlSystemCategory& software = categories.GetSoftware();
    software.Reload();
    ASSERT_EQ(software.Count(), 1);
    EXPECT_EQ(software.GetItem(0)->GetTitle(), u"Licence");
    EXPECT_EQ(categories.GetCategoryOfItem(*software.GetItem(0)), &software);
    EXPECT_EQ(software.GetItem(0)->GetCategoryName(), "Software");
    // The item class is found from the type name alone.
    EXPECT_EQ(TQlCategories::ItemClassOfTypeName("wallet.computer.License"), &QlSoftwareItemClass);
    categories.GetAll().Reload();
    for (int i = 0; i < categories.GetAll().Count(); ++i) {
        TQlItem& item = *categories.GetAll().GetItem(i);
        // Every item in All must map to a system category whose internal name is the item's
        // category name.
        TQlSystemCategory* category = categories.GetSystemCategory(item);
        ASSERT_NE(category, nullptr);
        EXPECT_EQ(category->GetInternalName(), item.GetCategoryName());
    }

    // Classes of one kind only in the folders that load by class; the others refuse.
    categories.GetUnassigned().LoadItemsOfClass(QlLoginClass);
    // Unassigned loads by class: only login, since loginInB sits in b.
    EXPECT_EQ(Uuids(categories.GetUnassigned()), std::set<std::string>{login});
    b.LoadItemsOfClass(QlLoginClass);
    EXPECT_EQ(Uuids(b), std::set<std::string>{loginInB});
    // Logins, All and Trash each throw EQuillet when asked to load by class.
    for (TQlCustomCategory* refusing : std::initializer_list<TQlCustomCategory*>{
             &categories.GetLogins(), &categories.GetAll(), &categories.GetTrash()})
        EXPECT_THROW(refusing->LoadItemsOfClass(QlLoginClass), EQuillet);

    categories.ClearAll();
    EXPECT_EQ(categories.GetAll().Count(), 0);
    EXPECT_EQ(categories.GetLogins().Count(), 0);
}

// A list's items are made when first asked for; what the list sorts and finds
// by reads the same before and after, and follows an item changed since.
TEST_F(Categories, ListedItemsAreTheSameWhetherMadeBeforeOrWhenAskedFor) {
    // The per-row readers must give the record's values before any item object exists, agree with
    // the item once it is made, and follow the item after it changes.
    TQlCategories categories(m_vault);
    TQlAll& all = categories.GetAll();
    all.Reload();
    // Eight untrashed items; folders and the two trashed items are not listed.
    ASSERT_EQ(all.Count(), 8);
    struct TSeen {
        std::string uuid;
        std::u16string title;
        QDateTime updated;
    };
    std::vector<TSeen> before;
    for (int i = 0; i < all.Count(); ++i) {
        before.push_back({all.UuidAt(i), all.TitleAt(i), all.UpdatedAtAt(i)});
        EXPECT_EQ(all.IndexOfUuid(all.UuidAt(i)), i);
    }
    // An unknown uuid and a null item both give -1.
    EXPECT_EQ(all.IndexOfUuid(NewGuidString()), -1);
    EXPECT_EQ(all.IndexOfItem(nullptr), -1);
    for (int i = 0; i < all.Count(); ++i) {
        SCOPED_TRACE(i);
        TQlItem* item = all.GetItem(i);
        EXPECT_EQ(all.GetItem(i), item);  // made once
        EXPECT_EQ(all.IndexOfItem(item), i);
        EXPECT_EQ(item->GetUuid(), before[size_t(i)].uuid);
        EXPECT_EQ(item->GetTitle(), before[size_t(i)].title);
        EXPECT_EQ(item->GetUpdatedAt(), before[size_t(i)].updated);
        EXPECT_EQ(all.UuidAt(i), before[size_t(i)].uuid);
        EXPECT_EQ(all.TitleAt(i), before[size_t(i)].title);
        EXPECT_EQ(all.UpdatedAtAt(i), before[size_t(i)].updated);
    }
    // An item changed in memory sorts by its new values, not its record's.
    TQlItem& first = *all.GetItem(0);
    first.SetTitle(u"Changed");
    const QDateTime later = QDateTime::fromSecsSinceEpoch(1700000000);
    first.SetUpdatedAt(later);
    EXPECT_EQ(all.TitleAt(0), u"Changed");
    EXPECT_EQ(all.UpdatedAtAt(0), later);

    // An item taken out before it was ever made comes out whole.
    all.Reload();
    // Reload drops the items made above, so the last row is taken out before its item was ever
    // made.
    const int last = all.Count() - 1;
    const std::string lastUuid = all.UuidAt(last);
    const std::u16string lastTitle = all.TitleAt(last);
    // TakeItem hands ownership to the caller and removes the row, so the count drops by one and
    // the uuid is no longer found.
    const std::unique_ptr<TQlItem> taken = all.TakeItem(last);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->GetUuid(), lastUuid);
    EXPECT_EQ(taken->GetTitle(), lastTitle);
    EXPECT_EQ(all.Count(), last);
    EXPECT_EQ(all.IndexOfUuid(lastUuid), -1);
}

TEST_F(Categories, SearchFiltersByTitleAndByNotesOnlyWhenAsked) {
    TQlCategories categories(m_vault);
    TQlAll& all = categories.GetAll();
    // The title match ignores case: "LOGIN" finds both untrashed logins, and "Gone login" is left
    // out because All holds no trashed items.
    all.Load(u"LOGIN", false);
    EXPECT_EQ(Uuids(all), (std::set<std::string>{login, loginInB}));
    // "needle" appears only in the secure note's text, so it is found only when the second
    // argument asks for notes to be searched.
    all.Load(u"needle", false);
    EXPECT_TRUE(Uuids(all).empty());
    all.Load(u"needle", true);
    EXPECT_EQ(Uuids(all), std::set<std::string>{note});
    // The count of a system category is taken before the search.
    TQlSystemCategory& logins = categories.GetLogins();
    logins.Load(u"two", false);
    EXPECT_EQ(Uuids(logins), std::set<std::string>{loginInB});
    // 2 is both logins, though the search kept only one.
    EXPECT_EQ(logins.GetItemCount(true), 2);
}

// Site icons for one item only.
class OneIcon : public IQlThumbs {
public:
    // Gives image 42 to the one uuid and -1 to every other item, which the test shows leaves the
    // kind's own image in place.
    explicit OneIcon(std::string uuid) : m_uuid(std::move(uuid)) {}
    int GetImageIndex(const std::string&, const std::string& itemId) override {
        return itemId == m_uuid ? 42 : -1;
    }

private:
    std::string m_uuid;
};

TEST_F(Categories, RowsCarryTheColumnsOfTheirList) {
    // The kind images are set before the categories are made; a login then shows 7 unless the icon
    // source gives it one.
    KindImages()[0].ImageIndex = 7;  // logins
    KindImages()[1].ImageIndex = 8;  // wallet items
    TQlCategories categories(m_vault);
    OneIcon icons(loginInB);
    // Every fixture item has updatedAt 1600000000, so all rows share this date text.
    const std::u16string modified = ModifiedText(QDateTime::fromSecsSinceEpoch(1600000000));

    TQlSystemCategory& logins = categories.GetLogins();
    logins.Reload();
    std::map<std::string, TQlListRow> rows;
    for (int i = 0; i < logins.Count(); ++i) {
        TQlListRow row;
        logins.FillListItem(i, row, &icons);
        EXPECT_EQ(row.Row, i);
        EXPECT_EQ(row.Item, logins.GetItem(i));
        // Keyed by uuid, because the check does not depend on list order.
        rows[row.Uuid] = row;
    }
    EXPECT_EQ(rows[login].Caption, u"Login one");
    // A login's sub-items are the location key, an empty password cell and the date; the password
    // column is drawn from Strength instead.
    EXPECT_EQ(rows[login].SubItems, (std::vector<std::u16string>{u"example.com", u"", modified}));
    EXPECT_EQ(rows[login].StrengthColumn, 2);
    // 55 comes from passwordStrength in the login's openContents; loginInB has none, so its
    // strength is 0.
    EXPECT_EQ(rows[login].Strength, 55);
    EXPECT_EQ(rows[login].ImageIndex, 7);
    EXPECT_EQ(rows[loginInB].Strength, 0);
    EXPECT_EQ(rows[loginInB].ImageIndex, 42);
    ASSERT_EQ(logins.GetColumns().size(), 4u);
    EXPECT_EQ(logins.GetColumns()[2].Caption, "Password");
    EXPECT_EQ(logins.GetColumns()[2].Kind, TQlColumn::kindStrength);

    TQlSystemCategory& walletList = categories.GetWallet();
    walletList.Reload();
    TQlListRow row;
    walletList.FillListItem(0, row, nullptr);
    // A null icon source leaves the kind image, 8 for wallet items, and a list with no strength
    // column gives -1.
    EXPECT_EQ(row.ImageIndex, 8);
    EXPECT_EQ(row.StrengthColumn, -1);
    ASSERT_EQ(row.SubItems.size(), 2u);
    EXPECT_NE(row.SubItems[0], u"<wallet.financial.CreditCard>");  // the template's display name
    EXPECT_FALSE(row.SubItems[0].empty());
    EXPECT_EQ(row.SubItems[1], modified);

    TQlSystemCategory& passwords = categories.GetGeneratedPasswords();
    passwords.Reload();
    passwords.FillListItem(0, row, nullptr);
    // Generated passwords show the location and the date; secure notes show only the date.
    EXPECT_EQ(row.SubItems, (std::vector<std::u16string>{u"example.com", modified}));
    TQlSystemCategory& notes = categories.GetSecureNotes();
    notes.Reload();
    notes.FillListItem(0, row, nullptr);
    EXPECT_EQ(row.SubItems, std::vector<std::u16string>{modified});

    TQlUnassigned& unassigned = categories.GetUnassigned();
    unassigned.Reload();
    // Unassigned mixes kinds, so each row shows its location, its own type's display name and the
    // date, under four columns whose last one is a date column.
    for (int i = 0; i < unassigned.Count(); ++i) {
        unassigned.FillListItem(i, row, nullptr);
        ASSERT_EQ(row.SubItems.size(), 3u);
        EXPECT_EQ(row.SubItems[0], u"example.com");
        EXPECT_EQ(row.SubItems[1], unassigned.GetItem(i)->GetTypeDisplayName());
        EXPECT_EQ(row.SubItems[2], modified);
    }
    ASSERT_EQ(unassigned.GetColumns().size(), 4u);
    EXPECT_EQ(unassigned.GetColumns()[3].Kind, TQlColumn::kindDate);
}

TEST(ModifiedText, ShortDateLongTimeAndNoTimeAtMidnight) {
    // Midnight counts as no time, so only the short date appears; any other time adds a space and
    // the long time, and an invalid date-time gives an empty string.
    const QLocale locale = QLocale::system();
    const QDate day(2021, 3, 4);
    const QDateTime midnight(day, QTime(0, 0));
    const QDateTime afternoon(day, QTime(15, 7, 9));
    EXPECT_EQ(ModifiedText(midnight), locale.toString(day, QLocale::ShortFormat).toStdU16String());
    EXPECT_EQ(ModifiedText(afternoon), (locale.toString(day, QLocale::ShortFormat) + " " +
                                        locale.toString(QTime(15, 7, 9), QLocale::LongFormat))
                                           .toStdU16String());
    EXPECT_EQ(ModifiedText(QDateTime()), u"");
}

TEST_F(Categories, SortSettingsLiveUnderTheCaptionOrTheFolderId) {
    {
        // This first categories object is destroyed at the end of the block, before the settings
        // are read again.
        TQlCategories categories(m_vault);
        TQlSystemCategory& notes = categories.GetSecureNotes();
        EXPECT_EQ(notes.GetSortColumn(), -1);
        notes.SetSortColumn(1);
        notes.SetDescending(true);
        categories.GetTrash().SetSortColumn(3);
        TQlUserFolder folder(categories, "", folderA);
        folder.SetSortColumn(2);
        folder.SetDescending(true);
    }
    TQlSettings reread;  // what was stored, not what this process last saw
    // System categories store under their caption, "Secure Notes" with a space, and folders under
    // their uuid; nothing is stored under the internal name, so that key reads the default -1.
    EXPECT_EQ(reread.Get(setting::SortColumn, "Secure Notes"), 1);
    EXPECT_TRUE(reread.Get(setting::Descending, "Secure Notes"));
    EXPECT_EQ(reread.Get(setting::SortColumn, "Trash"), 3);
    // Only the column was set for Trash, so Descending stays false.
    EXPECT_FALSE(reread.Get(setting::Descending, "Trash"));
    EXPECT_EQ(reread.Get(setting::SortColumn, folderA), 2);
    EXPECT_EQ(reread.Get(setting::SortColumn, "SecureNotes"), -1);

    TQlCategories categories(m_vault);
    EXPECT_EQ(categories.GetSecureNotes().GetSortColumn(), 1);
    // The stored descending flag goes only to the sort column; column 0 keeps false.
    EXPECT_TRUE(categories.GetSecureNotes().GetColumns()[1].Descending);
    EXPECT_FALSE(categories.GetSecureNotes().GetColumns()[0].Descending);
    EXPECT_EQ(categories.GetTrash().GetSortColumn(), 3);
    EXPECT_EQ(categories.GetLogins().GetSortColumn(), -1);
    TQlUserFolder folder(categories, "", folderA);
    EXPECT_EQ(folder.GetSortColumn(), 2);
    EXPECT_TRUE(folder.GetColumns()[2].Descending);
}

TEST_F(Categories, TheFolderTreeLoadsEveryLevelSortedIgnoringCase) {
    // These two top-level folders make case matter: a case-sensitive order would put "B2" before
    // "b", since 'B' (66) sorts below 'b' (98), but ignoring case gives A, b, B2, c.
    const std::string c = MakeFolder("c", "");
    const std::string upperB = MakeFolder("B2", "");
    TQlCategories categories(m_vault);
    TQlUserFolders& top = categories.GetUserFolders();
    top.Load();
    EXPECT_EQ(Captions(top), (std::vector<std::u16string>{u"A", u"b", u"B2", u"c"}));
    TQlUserFolder& b = *top.GetFolder(1);
    EXPECT_EQ(b.GetUuid(), folderB);
    EXPECT_EQ(b.GetFolderUuid(), "");
    ASSERT_EQ(b.GetSubfolders().Count(), 1);
    TQlUserFolder& mid = *b.GetSubfolders().GetFolder(0);
    EXPECT_EQ(mid.GetCaption(), u"Mid");
    EXPECT_EQ(mid.GetFolderUuid(), folderB);
    ASSERT_EQ(mid.GetSubfolders().Count(), 1);
    EXPECT_EQ(mid.GetSubfolders().GetFolder(0)->GetCaption(), u"Deep");
    EXPECT_EQ(mid.GetSubfolders().GetFolder(0)->GetSubfolders().Count(), 0);
    EXPECT_EQ(top.GetFolder(0)->GetSubfolders().Count(), 0);
    // The folder's script variable name is "uuid" followed by its uuid.
    EXPECT_EQ(mid.GetVarName(), "uuid" + folderMid);
    EXPECT_EQ(mid.GetSecurityLevel(), "SL5");
    EXPECT_EQ(mid.GetKeyID(), m_sl5);

    EXPECT_LT(CompareFolderCaptions(u"A", u"b"), 0);
    EXPECT_GT(CompareFolderCaptions(u"b", u"A"), 0);
    // Captions that differ only in case compare equal.
    EXPECT_EQ(CompareFolderCaptions(u"abc", u"ABC"), 0);
    // The constructor rejects a uuid such as "../x" and a malformed parent id with EQuillet.
    EXPECT_THROW(TQlUserFolder(categories, "", "../x"), EQuillet);
    EXPECT_THROW(TQlUserFolder(categories, "not-an-id", folderA), EQuillet);
}

TEST_F(Categories, RenamingToTheSameTitleWritesNothing) {
    TQlCategories categories(m_vault);
    TQlUserFolder mid(categories, folderB, folderMid);
    const std::string file = ReadFile(ItemPath(folderMid)), contents = ReadFile(Contents());
    struct stat before {};
    // The inode is compared as well as the bytes, since replacing the file by rename would give a
    // new inode even with the same content.
    ASSERT_EQ(::stat(Contents().c_str(), &before), 0);
    mid.SetTitle(u"Mid");
    struct stat after {};
    ASSERT_EQ(::stat(Contents().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(ReadFile(ItemPath(folderMid)), file);
    EXPECT_EQ(ReadFile(Contents()), contents);
}

TEST_F(Categories, RenamingRewritesTheRowAndTheFile) {
    TQlCategories categories(m_vault);
    TQlUserFolder mid(categories, folderB, folderMid);
    EXPECT_EQ(mid.GetCaption(), u"Mid");
    const std::string oldEncrypted = FileMember(folderMid, "__import__('json').loads(a[0])['encrypted']");
    const std::int64_t start = QDateTime::currentSecsSinceEpoch();
    // The title holds a non-ASCII letter and both kinds of quote, to test escaping in the file and
    // in the index.
    mid.SetTitle(u"Caf\u00e9 'quoted' \"title\"");
    // The same title as UTF-8 bytes, the form Python prints.
    const std::string title = "Caf\xC3\xA9 'quoted' \"title\"";
    EXPECT_EQ(mid.GetCaption(), u"Caf\u00e9 'quoted' \"title\"");

    EXPECT_EQ(RowColumn(folderMid, 2), title);
    // Column 4 is set from the clock during the rename, so it is at least the time read just
    // before it.
    const std::int64_t rowDate = std::atoll(RowColumn(folderMid, 4).c_str());
    EXPECT_GE(rowDate, start);
    EXPECT_EQ(RowColumn(folderMid, 5), folderB);
    EXPECT_EQ(RowColumn(login, 2), "Login one");  // other rows as they were

    const std::string json = "__import__('json').loads(a[0])";
    EXPECT_EQ(FileMember(folderMid, json + "['title']"), title);
    EXPECT_EQ(std::atoll(FileMember(folderMid, json + "['updatedAt']").c_str()), rowDate);
    EXPECT_EQ(FileMember(folderMid, json + "['folderUuid']"), folderB);
    // The keys keep the fixture's order, with folderUuid still last.
    EXPECT_EQ(
        FileMember(folderMid, "list(" + json + ")"),
        "['keyID', 'locationKey', 'encrypted', 'typeName', 'location', 'uuid', 'updatedAt', 'createdAt', "
        "'title', 'contentsHash', 'securityLevel', 'folderUuid']");
    // The file is written compactly, with no ": " separator anywhere.
    EXPECT_EQ(ReadFile(ItemPath(folderMid)).find(": "), std::string::npos);

    // A new encrypted empty part, which the openssl command line opens with the SL5 key.
    const std::string encrypted = FileMember(folderMid, json + "['encrypted']");
    // The encrypted part is new; its trailing NUL is dropped before openssl reads the base64.
    EXPECT_NE(encrypted, oldEncrypted);
    ASSERT_EQ(encrypted.back(), '\0');
    // openssl derives the key from the SL5 level key with MD5 and decrypts AES-128-CBC; the plain
    // text must be the empty object "{}".
    const std::string plain = RunPeer({"openssl", "enc", "-d", "-aes-128-cbc", "-a", "-A", "-md", "md5",
                                       "-pass", "pass:" + m_vault.GetCrypt().GetLevelKey("SL5"), "-in",
                                       FileOf(m_dir, "enc", encrypted.substr(0, encrypted.size() - 1))});
    EXPECT_EQ(plain, "{}");

    // The contents hash of the new title, as the plain Python walk makes it.
    WriteFile(m_dir / "cases.json",
              "[{\"secure\":null,\"trashed\":false,\"securityLevel\":\"SL5\",\"folderUuid\":\"" + folderB +
                  "\",\"location\":\"\",\"title\":\"Caf\\u00e9 'quoted' \\\"title\\\"\","
                  "\"typeName\":\"system.folder.Regular\"}]");
    // Runs the Python contents-hash script on one case holding the folder's new fields, then
    // compares its output line with the file's contentsHash.
    const std::string command = QUILLET_PYTHON " '" QUILLET_FIXTURES_DIR "/../vault/contents_hash.py' < '" +
                                (m_dir / "cases.json") + "' > '" + (m_dir / "hash.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(FileMember(folderMid, json + "['contentsHash']") + "\n", ReadFile(m_dir / "hash.txt"));

    // Another vault object reads the new title.
    m_caches.ClearFileCache();
    // The shared file cache is cleared first, so this second vault object reads the files from
    // disk.
    TKeychain other{{.Settings = &m_settings, .Caches = &m_caches}};
    ASSERT_TRUE(other.Open(m_path));
    TQlCategories otherCategories(other);
    otherCategories.GetUserFolders().Load();
    // The top folder at index 1 is b, and its first subfolder is Mid.
    EXPECT_EQ(otherCategories.GetUserFolders().GetFolder(1)->GetSubfolders().GetFolder(0)->GetCaption(),
              u"Caf\u00e9 'quoted' \"title\"");
}

TEST_F(Categories, ARenameThatCannotWriteTheRowLeavesTheFileAsItWas) {
    TQlCategories categories(m_vault);
    TQlUserFolder mid(categories, folderB, folderMid);
    const std::string file = ReadFile(ItemPath(folderMid)), contents = ReadFile(Contents());
    // The index cannot be serialised; the folder file still can.
    ASSERT_TRUE(m_vault.Execute(
        "(function () { var save = JSON.toString; JSON.toString = function (v) {"
        " if (v === keychain.items) throw new Error('refused'); return save.apply(this, arguments);"
        " }; })();"));
    // The hook makes serialising keychain.items throw, so the index cannot be written; the rename
    // throws, and neither the folder file, the index nor the caption changes.
    EXPECT_ANY_THROW(mid.SetTitle(u"Never"));
    EXPECT_EQ(ReadFile(ItemPath(folderMid)), file);
    EXPECT_EQ(ReadFile(Contents()), contents);
    EXPECT_EQ(mid.GetCaption(), u"Mid");
    std::string type;
    ASSERT_TRUE(m_vault.EvalString("typeof uuid" + folderMid, type));
    EXPECT_EQ(type, "undefined");  // the folder's variable is gone
}

TEST_F(Categories, ADamagedIndexOrFolderFileIsNeverWrittenOver) {
    TQlCategories categories(m_vault);
    TQlUserFolder mid(categories, folderB, folderMid);
    const std::string file = ReadFile(ItemPath(folderMid));
    // A truncated array makes the index unreadable; every change then throws EQuillet and writes
    // nothing.
    WriteFile(Contents(), "[[\"x\",");
    EXPECT_THROW(mid.SetTitle(u"Never"), EQuillet);
    EXPECT_THROW(mid.SetFolderUuid(""), EQuillet);
    EXPECT_THROW(mid.DeleteFolder(), EQuillet);
    EXPECT_EQ(ReadFile(ItemPath(folderMid)), file);
    EXPECT_EQ(ReadFile(Contents()), "[[\"x\",");
    // Emptying the trash refuses as well, and trashedNote's file stays.
    EXPECT_THROW(categories.GetTrash().EmptyTrash(), EQuillet);
    EXPECT_TRUE(fs::exists(ItemPath(trashedNote)));

    // The index is made whole again, so below only the folder file is damaged.
    WriteContents();
    TQlUserFolder deep(categories, folderMid, folderDeep);
    // A truncated object, text that is not JSON, and an object with trailing junk: each must make
    // both changes throw, keep its bytes and leave the row's title as it was.
    for (const std::string damaged :
         {"{\"title\":\"Deep\",\"uuid\":", "garbage", "{\"title\":\"Deep\" junk}"}) {
        WriteFile(ItemPath(folderDeep), damaged);
        EXPECT_THROW(deep.SetTitle(u"Never"), EQuillet) << damaged;
        EXPECT_THROW(deep.SetFolderUuid(""), EQuillet) << damaged;
        EXPECT_EQ(ReadFile(ItemPath(folderDeep)), damaged);
        EXPECT_EQ(RowColumn(folderDeep, 2), "Deep");
    }
}

// Answers the missing-file question: puts the file back the first time, gives up the second.
class RestoreOnce : public IQlMissingFilePrompt {
public:
    // Records every question asked; the first rewrites the file and answers retry, and any later
    // one answers give up.
    RestoreOnce(std::string path, std::string text) : m_path(std::move(path)), m_text(std::move(text)) {}
    bool Retry(const std::string& text) override {
        questions.push_back(text);
        if (questions.size() > 1)
            return false;
        WriteFile(m_path, m_text);
        return true;
    }
    std::vector<std::string> questions;

private:
    std::string m_path, m_text;
};

TEST_F(Categories, AMissingFolderFileIsAskedForAndGivingUpChangesNothing) {
    TQlCategories categories(m_vault);
    TQlUserFolder mid(categories, folderB, folderMid);
    const std::string file = ReadFile(ItemPath(folderMid));
    fs::remove(ItemPath(folderMid));
    RestoreOnce prompt(ItemPath(folderMid), file);
    m_prompt.prompt = &prompt;
    mid.SetTitle(u"Back");  // the file comes back at the first question
    // Exactly one question, naming the missing path.
    EXPECT_EQ(prompt.questions, std::vector<std::string>{ItemPath(folderMid) + " does not exist."});
    EXPECT_EQ(RowColumn(folderMid, 2), "Back");

    fs::remove(ItemPath(folderMid));
    const std::string contents = ReadFile(Contents());
    // The second removal is answered with give up, so the move throws EQlSilent and changes
    // neither the index nor the parent.
    EXPECT_THROW(mid.SetFolderUuid(""), EQlSilent);
    EXPECT_EQ(prompt.questions.size(), 2u);
    EXPECT_EQ(ReadFile(Contents()), contents);
    EXPECT_EQ(mid.GetFolderUuid(), folderB);
    // Cleared so that the fixture's slot no longer points at this local prompt once it is gone.
    m_prompt.prompt = nullptr;
}

// A folder file that cannot even be looked at (a link to itself) is missing
// for every change: the usual error, never a library exception.
TEST_F(Categories, AFolderFileThatLinksToItselfIsMissing) {
    TQlCategories categories(m_vault);
    TQlUserFolder mid(categories, folderB, folderMid);
    fs::remove(ItemPath(folderMid));
    // A link to itself makes any look at the path fail with too many levels of links; with no test
    // prompt set, the slot answers give up, so both changes throw EQlSilent.
    ASSERT_EQ(::symlink(ItemPath(folderMid).c_str(), ItemPath(folderMid).c_str()), 0);
    const std::string contents = ReadFile(Contents());
    EXPECT_THROW(mid.SetTitle(u"Never"), EQlSilent);
    EXPECT_THROW(mid.SetFolderUuid(""), EQlSilent);
    EXPECT_EQ(ReadFile(Contents()), contents);
    EXPECT_TRUE(fs::is_symlink(ItemPath(folderMid)));
}

TEST_F(Categories, AWindows1252FolderFileIsReadAndWrittenBackAsUtf8) {
    std::string text = ReadFile(ItemPath(folderA));
    // 11 is the length of "title":"A" with its quotes; \xE9 is é as a single Windows-1252 byte, so
    // the file is not valid UTF-8.
    text.replace(text.find("\"title\":\"A\""), 11, "\"title\":\"Caf\xE9\"");
    WriteFile(ItemPath(folderA), text);
    TQlCategories categories(m_vault);
    TQlUserFolder a(categories, "", folderA);
    EXPECT_EQ(a.GetCaption(), u"Caf\u00e9");
    // The move rewrites the whole file, and the title comes back as the UTF-8 bytes of é.
    a.SetFolderUuid(folderB);
    EXPECT_EQ(FileMember(folderA, "__import__('json').loads(a[0].decode('utf-8'))['title']"), "Caf\xC3\xA9");
    EXPECT_EQ(FileMember(folderA, "__import__('json').loads(a[0])['folderUuid']"), folderB);
}

TEST_F(Categories, ChangesNeedTheUnlockedVault) {
    TQlCategories categories(m_vault);
    TQlUserFolder mid(categories, folderB, folderMid);
    const std::string file = ReadFile(ItemPath(folderMid));
    // With the vault locked, each change first asks OnUnlockRequest.
    m_vault.Lock();
    int asked = 0;
    m_vault.OnUnlockRequest = [&](TKeychain&, TWindowHandle) {
        ++asked;
        return false;
    };
    // The request answers false, so each change throws EQlLoginCancel and writes nothing: two
    // changes, two requests.
    EXPECT_THROW(mid.SetTitle(u"Locked"), EQlLoginCancel);
    EXPECT_THROW(mid.SetFolderUuid(""), EQlLoginCancel);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(ReadFile(ItemPath(folderMid)), file);
    EXPECT_EQ(RowColumn(folderMid, 2), "Mid");

    m_vault.OnUnlockRequest = [&](TKeychain& vault, TWindowHandle) {
        ++asked;
        return vault.Unlock(u"right");
    };
    // Now the request unlocks the vault, so the rename goes through after one more request.
    mid.SetTitle(u"Unlocked");
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(RowColumn(folderMid, 2), "Unlocked");
}

TEST_F(Categories, MovingToTheTopLevelDropsTheParent) {
    TQlCategories categories(m_vault);
    TQlUserFolder mid(categories, folderB, folderMid);
    // Moving to the top drops the folderUuid member from the file instead of writing it empty, and
    // empties row column 5; the title is kept.
    mid.SetFolderUuid("");
    EXPECT_EQ(mid.GetFolderUuid(), "");
    EXPECT_EQ(FileMember(folderMid, "'folderUuid' in __import__('json').loads(a[0])"), "False");
    EXPECT_EQ(FileMember(folderMid, "__import__('json').loads(a[0])['title']"), "Mid");
    EXPECT_EQ(RowColumn(folderMid, 5), "");
    TQlUserFolders& top = categories.GetUserFolders();
    top.Load();
    // Mid now sorts among the top folders and brings Deep along, while b is left with no
    // subfolder.
    EXPECT_EQ(Captions(top), (std::vector<std::u16string>{u"A", u"b", u"Mid"}));
    EXPECT_EQ(top.GetFolder(2)->GetSubfolders().Count(), 1);  // Deep came along
    EXPECT_EQ(top.GetFolder(1)->GetSubfolders().Count(), 0);

    // And under another folder; the same parent again writes nothing.
    mid.SetFolderUuid(folderA);
    EXPECT_EQ(FileMember(folderMid, "__import__('json').loads(a[0])['folderUuid']"), folderA);
    EXPECT_EQ(RowColumn(folderMid, 5), folderA);
    const std::string contents = ReadFile(Contents());
    // Setting the same parent a second time leaves the index bytes unchanged.
    mid.SetFolderUuid(folderA);
    EXPECT_EQ(ReadFile(Contents()), contents);
}

TEST_F(Categories, AFolderNeverMovesIntoItsOwnSubtree) {
    TQlCategories categories(m_vault);
    TQlUserFolder b(categories, "", folderB);
    const std::string file = ReadFile(ItemPath(folderB)), contents = ReadFile(Contents());
    // Deep lies under b, so moving b into it, or into b itself, would make a cycle; a malformed id
    // is refused too. All three throw EQuillet and write nothing.
    EXPECT_THROW(b.SetFolderUuid(folderDeep), EQuillet);
    EXPECT_THROW(b.SetFolderUuid(folderB), EQuillet);
    EXPECT_THROW(b.SetFolderUuid("'); evil(); ('"), EQuillet);
    EXPECT_EQ(ReadFile(ItemPath(folderB)), file);
    EXPECT_EQ(ReadFile(Contents()), contents);
    EXPECT_EQ(b.GetFolderUuid(), "");
}

TEST_F(Categories, DeletingAFolderDeletesEveryFolderBelowItOnDisk) {
    TQlCategories categories(m_vault);
    TQlUserFolder b(categories, "", folderB);  // its subfolders never loaded
    // The subtree is not loaded, so Mid and Deep must be found from the vault's own data for their
    // files and rows to go.
    b.DeleteFolder();
    for (const std::string& gone : {folderB, folderMid, folderDeep}) {
        EXPECT_FALSE(fs::exists(ItemPath(gone)));
        EXPECT_FALSE(HasRow(gone));
    }
    EXPECT_TRUE(fs::exists(ItemPath(folderA)));
    EXPECT_TRUE(HasRow(folderA));
    // The items inside are left for the caller.
    for (const std::string& kept : {loginInB, wallet, note}) {
        EXPECT_TRUE(fs::exists(ItemPath(kept)));
        EXPECT_TRUE(HasRow(kept));
    }
    categories.GetUserFolders().Load();
    EXPECT_EQ(Captions(categories.GetUserFolders()), std::vector<std::u16string>{u"A"});
}

// A loaded tree goes stale when a folder moves elsewhere (here through another
// object, as another process or window would): what the move made stays.
TEST_F(Categories, DeletingThroughAStaleTreeKeepsAFolderThatMovedAway) {
    TQlCategories categories(m_vault);
    TQlUserFolder b(categories, "", folderB);
    // b loads Mid as its subfolder; a second object then moves Mid under A, leaving b's loaded
    // tree stale.
    b.LoadSubfolders();
    ASSERT_EQ(b.GetSubfolders().Count(), 1);
    TQlUserFolder mover(categories, folderB, folderMid);
    mover.SetFolderUuid(folderA);

    // Only b goes; Mid and Deep stay, now as A > Mid > Deep.
    b.DeleteFolder();
    EXPECT_FALSE(fs::exists(ItemPath(folderB)));
    EXPECT_FALSE(HasRow(folderB));
    for (const std::string& kept : {folderMid, folderDeep}) {
        EXPECT_TRUE(fs::exists(ItemPath(kept)));
        EXPECT_TRUE(HasRow(kept));
    }
    TQlUserFolders& top = categories.GetUserFolders();
    top.Load();
    ASSERT_EQ(Captions(top), std::vector<std::u16string>{u"A"});
    ASSERT_EQ(top.GetFolder(0)->GetSubfolders().Count(), 1);
    EXPECT_EQ(top.GetFolder(0)->GetSubfolders().GetFolder(0)->GetSubfolders().Count(), 1);
}

TEST_F(Categories, RenamingThroughAStaleObjectKeepsTheParentOnDisk) {
    TQlCategories categories(m_vault);
    // Both objects start with b as Mid's parent; after mover puts Mid under A, the rename through
    // stale must keep A in the file and the row instead of writing b back.
    TQlUserFolder stale(categories, folderB, folderMid);
    TQlUserFolder mover(categories, folderB, folderMid);
    mover.SetFolderUuid(folderA);

    stale.SetTitle(u"Renamed");
    const std::string json = "__import__('json').loads(a[0])";
    EXPECT_EQ(FileMember(folderMid, json + "['title']"), "Renamed");
    EXPECT_EQ(FileMember(folderMid, json + "['folderUuid']"), folderA);
    EXPECT_EQ(RowColumn(folderMid, 2), "Renamed");
    EXPECT_EQ(RowColumn(folderMid, 5), folderA);

    // A rename of a folder at the top level adds no parent.
    TQlUserFolder a(categories, "", folderA);
    a.SetTitle(u"Top");
    EXPECT_EQ(FileMember(folderA, "'folderUuid' in " + json), "False");
    EXPECT_EQ(RowColumn(folderA, 5), "");
}

// Counts the replacements of one file of a folder (atomic writes rename over it).
class RenameCounter {
public:
    RenameCounter(const std::string& folder, std::string name) : m_name(std::move(name)) {
        // A non-blocking inotify watch on the folder reports each file renamed into it and each
        // file closed after writing, so Count can read until nothing is pending instead of
        // waiting.
        m_fd = ::inotify_init1(IN_NONBLOCK);
        ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~RenameCounter() { ::close(m_fd); }
    int Count() {
        alignas(inotify_event) char buffer[65536];
        // Reads until no events are pending; each event is a fixed header followed by a name of
        // len bytes, so the next one starts after both. The total carries over from one call to
        // the next.
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // Events with no name concern the folder itself and are skipped.
                if (event->len && m_name == event->name)
                    ++m_count;
                p += sizeof(inotify_event) + event->len;
            }
        return m_count;
    }

private:
    int m_fd = -1;
    int m_count = 0;
    std::string m_name;
};

TEST_F(Categories, EmptyingTheTrashDeletesIconsAttachmentsRowsAndFilesOnly) {
    const std::string thumbs = m_path + "/a/default/thumb/";
    // Thumbnails in sizes s, m and l, each with a .def twin, for a trashed login and a kept one;
    // attachments exist for trashedNote and for login.
    for (const std::string& uuid : {trashedLogin, login})
        for (const char* size : {"s/", "m/", "l/"})
            for (const char* extension : {"", ".def"})
                Put(thumbs + size + uuid + extension, "icon");
    Put(m_path + "/a/default/files/" + trashedNote + "/doc.def", "descriptor");
    Put(m_path + "/a/default/files/" + trashedNote + "/doc", "data");
    Put(m_path + "/a/default/files/" + login + "/doc.def", "descriptor");

    TQlCategories categories(m_vault);
    TQlTrash& trash = categories.GetTrash();
    trash.Reload();
    ASSERT_EQ(trash.Count(), 2);
    // Started after Reload so that only the writes of EmptyTrash count; one event means the index
    // was written once for both items.
    RenameCounter writes(m_path + "/data/default", "contents.js");
    trash.EmptyTrash();
    EXPECT_EQ(writes.Count(), 1);
    EXPECT_EQ(trash.Count(), 0);

    for (const std::string& gone : {trashedLogin, trashedNote}) {
        EXPECT_FALSE(fs::exists(ItemPath(gone)));
        EXPECT_FALSE(HasRow(gone));
        EXPECT_FALSE(fs::exists(m_path + "/a/default/files/" + gone));
        for (const char* size : {"s/", "m/", "l/"})
            for (const char* extension : {"", ".def"})
                EXPECT_FALSE(fs::exists(thumbs + size + gone + extension));
    }
    // Untrashed items and folders keep their files and rows, and the kept login keeps its icons
    // and attachments.
    for (const std::string& kept : {login, loginInB, wallet, note, folderB}) {
        EXPECT_TRUE(fs::exists(ItemPath(kept)));
        EXPECT_TRUE(HasRow(kept));
    }
    EXPECT_TRUE(fs::exists(thumbs + "s/" + login));
    EXPECT_TRUE(fs::exists(m_path + "/a/default/files/" + login + "/doc.def"));
    trash.Reload();
    EXPECT_EQ(trash.Count(), 0);

    // Nothing left to empty: the index stays untouched.
    RenameCounter none(m_path + "/data/default", "contents.js");
    // With nothing trashed, emptying causes no write event on the index.
    trash.EmptyTrash();
    EXPECT_EQ(none.Count(), 0);
}

TEST_F(Categories, EmptyingTheTrashNeverLeavesTheVault) {
    // Victims where a malformed id or a link would lead.
    const fs::path outside = m_dir.Path() / "outside";
    // Files outside the vault, where a path with "../" or a followed link would lead.
    Put(outside / "victim", "keep");
    Put(m_dir.Path() / "victim.quillet", "keep");
    const std::string sneaky = NewGuidString();
    // This item file holds a uuid that climbs out of the vault but has no row in the index; its
    // file must survive along with the victims.
    Put(ItemPath(sneaky),
        "{\"uuid\":\"../../../victim\",\"typeName\":\"securenotes.SecureNote\","
        "\"title\":\"x\",\"trashed\":true}");
    // A thumbnail folder that is a link out of the vault, and an attachment
    // folder that is one.
    fs::create_directories(m_path + "/a/default/thumb");
    // The m thumbnail folder is a link out of the vault holding a file named after trashedNote,
    // and trashedLogin's attachment folder is a link as well; emptying must follow neither.
    Put(outside / trashedNote, "keep");
    fs::create_directory_symlink(outside, m_path + "/a/default/thumb/m");
    Put(outside / "attachments" / "doc", "keep");
    fs::create_directories(m_path + "/a/default/files");
    fs::create_directory_symlink(outside / "attachments", m_path + "/a/default/files/" + trashedLogin);

    TQlCategories categories(m_vault);
    categories.GetTrash().EmptyTrash();
    EXPECT_FALSE(fs::exists(ItemPath(trashedNote)));
    EXPECT_FALSE(fs::exists(ItemPath(trashedLogin)));
    EXPECT_TRUE(fs::exists(ItemPath(sneaky)));
    EXPECT_EQ(ReadFile(outside / "victim"), "keep");
    EXPECT_EQ(ReadFile(m_dir.Path() / "victim.quillet"), "keep");
    EXPECT_EQ(ReadFile(outside / trashedNote), "keep");
    EXPECT_EQ(ReadFile(outside / "attachments" / "doc"), "keep");
    EXPECT_FALSE(fs::is_symlink(m_path + "/a/default/files/" + trashedLogin));  // the link itself went
}

}  // namespace
}  // namespace quillet
