/*
 * Tests the factories that create new vault items and folders. A factory writes the new item at
 * once into a dot-prefixed file beside the vault's item files and keeps that file held for as long
 * as it lives. SaveContents moves it to "<uuid>.quillet" and appends the item's row to the
 * contents index. Delete, a failure, or destruction without a save removes the hidden file and
 * leaves the index unchanged. The Factory fixture opens and unlocks a fresh vault whose writes go
 * through a FaultyDisk and whose in-use waits run on a test clock. Child Python processes read the
 * JSON, hold locks and act as rival writers.
 */
#include "vault/keychain/item_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/support/child_process.h"
#include "tests/support/full_disk.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/peer_tools.h"
#include "tests/support/test_env.h"
#include "tests/support/vault_holder.h"
#include "vault/app/settings.h"
#include "vault/files/vault_lock.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/scan/keychain_scans.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::FileOf;
using test::Python;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Python source that decodes a[0] as UTF-8 and parses it as JSON. Callers append a subscript such
// as "['title']" and wrap the whole in str(), so a string member compares as its bare text and a
// list or dict compares as Python's repr.
constexpr char kJson[] = "__import__('json').loads(a[0].decode('utf-8'))";

// Linear search by uuid. An empty list gives false.
bool Listed(const TQlKeychainItems& items, const std::string& uuid) {
    for (const TQlKeychainItem& item : items)
        if (item.uuid == uuid)
            return true;
    return false;
}

// A new, unlocked vault.
class Factory : public ::testing::Test {
protected:
    // Every test starts from a vault made from the template with password "right", opened and
    // unlocked. An ASSERT failure here stops the test before its body runs against a locked or
    // missing vault.
    void SetUp() override {
        m_path = CreateKeychainFromTemplate(m_dir / "Vault", u"right");
        ASSERT_TRUE(m_vault.Open(m_path));
        ASSERT_TRUE(m_vault.Unlock(u"right"));
    }

    // Path of the vault's contents index, the JSON list of rows that the scans read.
    std::string Contents() const { return m_vault.GetContentsFileName(); }
    // A Python expression over the item file of the factory.
    std::string FileMember(const TQlCustomFactory& f, const std::string& expression) {
        // Evaluates the expression over the factory's current file, which is the hidden one before
        // SaveContents and the own one after it.
        return Python("str(" + std::string(kJson) + expression + ")", {f.GetFileName()});
    }
    // The same over the contents index, e.g. "[-1][2]" is the title column of the last row.
    std::string IndexExpr(const std::string& expression) {
        return Python("str(" + std::string(kJson) + expression + ")", {Contents()});
    }
    // The item files of the vault.
    int CountItemFiles() const {
        // Counts entries by extension only. The bool from the comparison adds 1 or 0.
        int n = 0;
        for (const auto& e : fs::directory_iterator(m_path + "/data/default"))
            n += e.path().extension() == ".quillet";
        return n;
    }
    // Rows written by a process of its own, as JSON data.
    void AppendRowByPython(const std::string& uuid) {
        // Rewrites the index with one more row, from a separate process and without the vault's
        // lock. This stands in for another writer that changed the index between this process's
        // reads.
        Python("str(open(sys.argv[1], 'w').write(__import__('json').dumps(" + std::string(kJson) + " + [['" +
                   uuid +
                   "', 'securenotes.SecureNote', 'Other', '', 1, '', 0, 'N']], separators=(',', ':'))))",
               {Contents()});
    }

    // Members are built in declaration order, so the clock and disk exist before m_vault, whose
    // options refer to them.
    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
    TempDir m_dir;
    std::string m_path;
    // Drives the in-use waits of the vault's writers: another process's hold costs no time.
    test::InUseClock m_inUseClock;
    test::FaultyDisk m_disk;  // where the vault writes
    // All writes of this vault pass through m_disk, so a test can make them fail for a scope. Its
    // in-use waits consult m_inUseClock instead of sleeping.
    TKeychain m_vault{{.Settings = &m_settings, .InUseWait = m_inUseClock.Wait(), .Disk = m_disk.Disk()}};
};

// One parameter case per item kind. itemClass is compared by address against the class singletons.
struct KindCase {
    const char* typeName;
    const TQlItemClass* itemClass;
    // Null when the kind's first file has no openContents member.
    const char* openContents;  // Python repr of the member, or None
};

// Lets gtest print a case by its type name in failure messages.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.typeName;
}

class NewItems : public Factory, public ::testing::WithParamInterface<KindCase> {};

// For each kind, checks the first file's members and their order, that the index stays untouched
// until SaveContents, then the row, the scans, the read-back and an edit.
TEST_P(NewItems, FirstFileRowScansAndReadBack) {
    const KindCase& c = GetParam();
    const std::string folder = NewGuidString();
    const std::string indexBefore = ReadFile(Contents());
    std::unique_ptr<TQlItemFactory> f;
    // Logins are made by their own factory, which takes no type name or class.
    if (c.itemClass == &QlLoginClass)
        f = std::make_unique<TQlLoginFactory>(m_vault, folder, "example.com", u"My \u00e9 item");
    else
        f = std::make_unique<TQlItemFactory>(m_vault, folder, "example.com", u"My \u00e9 item", c.typeName,
                                             *c.itemClass);
    // Error() is streamed so a failed creation shows its reason.
    ASSERT_NE(f->Item(), nullptr) << f->Error();
    EXPECT_EQ(&f->Item()->GetClass(), c.itemClass);
    EXPECT_TRUE(IsValidId(f->Uuid()));
    // Until it is stored the file is hidden: a process that ends meanwhile
    // leaves no item to list.
    const std::string own = m_path + "/data/default/" + f->Uuid() + ".quillet";
    // The hidden file lies in the same directory as the final name, so storing it is a rename
    // within one directory.
    EXPECT_EQ(fs::path(f->GetFileName()).parent_path(), fs::path(own).parent_path());
    EXPECT_EQ(fs::path(f->GetFileName()).filename().string().front(), '.');
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(Listed(KeychainScans(m_vault).ListItemsByTrashed(false), f->Uuid()));

    // The first file, in the order later saves keep.
    const std::string members =
        "['keyID', 'locationKey', 'encrypted', 'typeName', 'location', 'uuid', 'updatedAt', 'createdAt', "
        "'title', 'contentsHash', 'securityLevel'" +
        std::string(c.openContents ? ", 'openContents'" : "") + ", 'folderUuid']";
    // json.loads keeps the file's member order in the dict, so the dict_keys repr checks order as
    // well as presence.
    EXPECT_EQ(FileMember(*f, ".keys()"), "dict_keys(" + members + ")");
    // createdAt and updatedAt are both expected to equal the factory's CreatedAt, in seconds.
    const std::string created = std::to_string(f->CreatedAt());
    // Each expected text is what str() of that member prints. Empty strings print as nothing, and
    // a missing openContents prints as "None" through .get.
    const struct {
        const char* expression;
        std::string want;
    } expected[] = {
        {"['keyID']", m_vault.GetSL5KeyID()},
        {"['locationKey']", "example.com"},
        {"['location']", ""},
        {"['encrypted']", ""},
        {"['contentsHash']", ""},
        {"['securityLevel']", "SL5"},
        {"['typeName']", c.typeName},
        {"['uuid']", f->Uuid()},
        {"['updatedAt']", created},
        {"['createdAt']", created},
        {"['title']", "My \xc3\xa9 item"},
        {"['folderUuid']", folder},
        {".get('openContents')", c.openContents ? c.openContents : "None"},
    };
    // Streaming the expression names the member that failed.
    for (const auto& e : expected)
        EXPECT_EQ(FileMember(*f, e.expression), e.want) << e.expression;
    EXPECT_EQ(ReadFile(Contents()), indexBefore);  // the row is stored only on confirmation

    // Storing renames the hidden file to its own name and appends the row. Both the factory and
    // the item then report the new path.
    ASSERT_TRUE(f->SaveContents()) << f->Error();
    EXPECT_EQ(f->GetFileName(), own);
    EXPECT_EQ(f->Item()->GetFilePath(), own);
    // Row layout as checked here: uuid, typeName, title, locationKey, createdAt, folderUuid, then
    // 0 and 'N'.
    EXPECT_EQ(IndexExpr("[-1]"), "['" + f->Uuid() + "', '" + c.typeName +
                                     "', 'My \xc3\xa9 item', 'example.com', " + created + ", '" + folder +
                                     "', 0, 'N']");

    // Every scan lists it.
    TQlKeychainScans scans = KeychainScans(m_vault);
    EXPECT_TRUE(
        Listed(scans.ListItems(c.itemClass->TypeNamePrefix, c.itemClass->ExcludesTypeName), f->Uuid()));
    EXPECT_TRUE(Listed(scans.ListItemsByTrashed(false), f->Uuid()));
    EXPECT_TRUE(Listed(scans.ListItemsInFolder(folder), f->Uuid()));
    EXPECT_TRUE(Listed(scans.ListFolderItems(c.itemClass->TypeNamePrefix, folder), f->Uuid()));
    // A new item is not trashed, so the trashed scan must leave it out.
    EXPECT_FALSE(Listed(scans.ListItemsByTrashed(true), f->Uuid()));

    // The item reads back, and an edit keeps the member order.
    TQlItem& item = *f->Item();
    EXPECT_EQ(item.GetTitle(), u"My \u00e9 item");
    EXPECT_EQ(item.GetTypeName(), c.typeName);
    EXPECT_EQ(item.GetLocationKey(), u"example.com");
    EXPECT_EQ(item.GetFolderUuid(), folder);
    EXPECT_EQ(item.GetUpdatedAt().toSecsSinceEpoch(), f->CreatedAt());
    EXPECT_EQ(item.GetLocation(), u"");
    EXPECT_EQ(item.GetCreatedAt().toSecsSinceEpoch(), f->CreatedAt());
    EXPECT_EQ(item.GetSecurityLevel(), "SL5");
    EXPECT_EQ(item.GetKeyID(), m_vault.GetSL5KeyID());
    EXPECT_FALSE(item.IsTrashed());
    EXPECT_EQ(item.GetNotes(), u"");
    // The update is opened before the setters and written by Commit. Commit fills contentsHash,
    // which the first file left empty.
    TQlItemUpdate update(item);
    item.SetTitle(u"Edited");
    item.SetNotes(u"secret note");
    update.Commit();
    EXPECT_EQ(item.GetNotes(), u"secret note");
    EXPECT_EQ(FileMember(*f, "['title']"), "Edited");
    EXPECT_EQ(FileMember(*f, "['contentsHash']") != "", true);
    // Compares only the first eleven members, which every kind shares in the same order. The tail
    // differs when openContents is present.
    EXPECT_EQ(Python("str(list(" + std::string(kJson) + ".keys())[:11] == " + members + "[:11])",
                     {f->GetFileName()}),
              "True");
    // The index row's title follows the edit too.
    EXPECT_EQ(IndexExpr("[-1][2]"), "Edited");
}

// The name generator turns each case into the class's ClassName, so every class may appear in only
// one case.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NewItems,
    ::testing::Values(KindCase{"webforms.WebForm", &QlLoginClass,
                               "{'autosubmit': 'default', 'passwordStrength': 0, 'usernameHash': ''}"},
                      KindCase{"wallet.financial.CreditCard", &QlWalletItemClass, nullptr},
                      KindCase{"wallet.onlineservices.Email", &QlAccountItemClass, nullptr},
                      KindCase{"wallet.computer.License", &QlSoftwareItemClass, nullptr},
                      KindCase{"securenotes.SecureNote", &QlNoteClass, nullptr},
                      KindCase{"identities.Identity", &QlIdentityClass, nullptr},
                      KindCase{"passwords.Password", &QlPasswordClass, "{'passwordStrength': 0}"}),
    [](const auto& info) { return std::string(info.param.itemClass->ClassName); });

// Titles with quotes, backslashes, an apostrophe, a surrogate pair, control characters, markup and
// a literal backslash-u sequence must reach the item file and the index as the same text, and read
// back unchanged.
TEST_F(Factory, TitlesAndLocationsOfAnyTextStayJsonData) {
    const std::u16string titles[] = {
        u"say \"hi\"",       u"back\\slash\\",        u"it's", u"\u65e5\u672c \u00e9 \U0001F600",
        u"tab\tcr\rlf\nend", u"\x01\x08\x0c\x1f\x7f", u"</x>", u"\\u0000 not a nul",
    };
    for (const std::u16string& title : titles) {
        const std::string utf8 = platform::Utf16ToUtf8(title);
        SCOPED_TRACE(utf8);
        // The location key also carries a quote and a backslash. The folder is empty.
        TQlItemFactory f(m_vault, "", "a\"b\\c.example", title, "securenotes.SecureNote", QlNoteClass);
        ASSERT_NE(f.Item(), nullptr) << f.Error();
        ASSERT_TRUE(f.SaveContents()) << f.Error();
        // The expected UTF-8 goes into a file, so Python compares decoded bytes without the title
        // being quoted into the script's source.
        const std::string want = FileOf(m_dir, "want", utf8);
        EXPECT_EQ(Python("str(" + std::string(kJson) + "['title'] == a[1].decode('utf-8'))",
                         {f.GetFileName(), want}),
                  "True");
        EXPECT_EQ(FileMember(f, "['locationKey']"), "a\"b\\c.example");
        // Index column 2 of the last row is the title of the row just appended.
        EXPECT_EQ(
            Python("str(" + std::string(kJson) + "[-1][2] == a[1].decode('utf-8'))", {Contents(), want}),
            "True");
        // Read back by the item, the scans and the index in the engine.
        EXPECT_EQ(f.Item()->GetTitle(), title);
        // Re-reading from the index row must give the same title as the file did.
        EXPECT_TRUE(f.Item()->AssignIndexRow());
        EXPECT_EQ(f.Item()->GetTitle(), title);
        std::u16string scanned = u"(not listed)";
        // Scans by the type-name prefix and takes the title from the row with this uuid. If the
        // row is absent, the marker stays and the comparison fails.
        for (const TQlKeychainItem& item : KeychainScans(m_vault).ListItems("securenotes")) {
            if (item.uuid == f.Uuid())
                scanned = item.title;
        }
        EXPECT_EQ(scanned, title);
    }
}

// Both factories exist before the other rows appear. Each save must therefore merge into the index
// as it is on disk and not write back a copy read earlier.
TEST_F(Factory, RowsOtherProcessesWroteMeanwhileAreKept) {
    TQlLoginFactory first(m_vault, "", "one.example", u"One");
    TQlLoginFactory second(m_vault, "", "two.example", u"Two");
    ASSERT_NE(first.Item(), nullptr);
    ASSERT_NE(second.Item(), nullptr);
    const std::string other = NewGuidString();
    AppendRowByPython(other);
    ASSERT_TRUE(first.SaveContents()) << first.Error();

    // Another writer that takes the vault's lock for its read-modify-write.
    const std::string third = NewGuidString();
    // argv carries the index path, the lock file and the new uuid. The flock on the lock file
    // makes the peer's read-modify-write exclusive against the vault's own.
    const std::string script =
        FileOf(m_dir, "writer.py",
               "import fcntl, json, sys\n"
               "with open(sys.argv[2], 'a') as lock:\n"
               "    fcntl.flock(lock, fcntl.LOCK_EX)\n"
               "    rows = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))\n"
               "    rows.append([sys.argv[3], 'securenotes.SecureNote', 'Third', '', 1, '', 0, 'N'])\n"
               "    open(sys.argv[1], 'w').write(json.dumps(rows, separators=(',', ':')))\n");
    // RunPeer returns once the peer has finished, so the third row is on disk before the second
    // save.
    test::RunPeer({QUILLET_PYTHON, script, Contents(), m_path + "/data/default/.lock", third});
    ASSERT_TRUE(second.SaveContents()) << second.Error();
    // A second call on a stored factory succeeds without adding a row: the final list has four
    // rows, not five.
    ASSERT_TRUE(second.SaveContents());  // once only

    // Expected order is other, One, Third, Two. Each save appends to whatever rows the index holds
    // at that moment.
    EXPECT_EQ(Python("str([[r[0], r[2]] for r in " + std::string(kJson) + "])", {Contents()}),
              "[['" + other + "', 'Other'], ['" + first.Uuid() + "', 'One'], ['" + third + "', 'Third'], ['" +
                  second.Uuid() + "', 'Two']]");
}

// Index text that is not valid JSON, or a disk failure, must leave neither an item file nor a
// changed index. The index is reset to "[]" between cases.
TEST_F(Factory, ADamagedOrUnwritableIndexLeavesNoItemFile) {
    const int files = CountItemFiles();
    // Damaged before the factory runs: nothing is made.
    WriteFile(Contents(), "[[\"x\",");
    {
        // With a damaged index the factory makes nothing, and every later SaveContents fails.
        TQlLoginFactory f(m_vault, "", "x.example", u"X");
        EXPECT_EQ(f.Item(), nullptr);
        EXPECT_NE(f.Error(), "");
        EXPECT_FALSE(fs::exists(f.GetFileName()));
        EXPECT_FALSE(f.SaveContents());
    }
    // The damaged index is left as it was, not repaired or overwritten.
    EXPECT_EQ(ReadFile(Contents()), "[[\"x\",");
    WriteFile(Contents(), "[]");

    // Damaged while the dialog was open.
    {
        // The index breaks only after the hidden file exists. The failed save must then remove
        // that file.
        TQlLoginFactory f(m_vault, "", "x.example", u"X");
        ASSERT_NE(f.Item(), nullptr);
        ASSERT_TRUE(fs::exists(f.GetFileName()));
        WriteFile(Contents(), "[[\"x\",");
        EXPECT_FALSE(f.SaveContents());
        EXPECT_NE(f.Error(), "");
        EXPECT_FALSE(fs::exists(f.GetFileName()));
    }
    EXPECT_EQ(ReadFile(Contents()), "[[\"x\",");
    WriteFile(Contents(), "[]");

    // The index cannot be written.
    {
        TQlLoginFactory f(m_vault, "", "x.example", u"X");
        ASSERT_NE(f.Item(), nullptr);
        // The failure lasts while `failure` lives, so only the save inside this scope meets it.
        const auto failure = m_disk.FilesHold(0);
        EXPECT_FALSE(f.SaveContents());
        EXPECT_FALSE(fs::exists(f.GetFileName()));
    }
    EXPECT_EQ(ReadFile(Contents()), "[]");
    // Neither can the first file.
    {
        // Set before the factory is built, so writing the first file fails and no item is made.
        const auto failure = m_disk.FilesHold(3);
        TQlLoginFactory f(m_vault, "", "x.example", u"X");
        EXPECT_EQ(f.Item(), nullptr);
        EXPECT_NE(f.Error(), "");
    }
    EXPECT_EQ(CountItemFiles(), files);
    EXPECT_EQ(ReadFile(Contents()), "[]");
}

// While another process holds the index, both storing an existing factory and making a new one
// fail after the in-use wait, and nothing is left behind.
TEST_F(Factory, AVaultHeldByAnotherProcessLeavesNoItemFile) {
    const int files = CountItemFiles();
    const std::string index = ReadFile(Contents());
    TQlLoginFactory saved(m_vault, "", "x.example", u"X");
    ASSERT_NE(saved.Item(), nullptr);
    test::WhileAnotherProcessHoldsTheVault(Contents(), [&] {
        EXPECT_FALSE(saved.SaveContents());
        EXPECT_FALSE(fs::exists(saved.GetFileName()));
        TQlLoginFactory made(m_vault, "", "y.example", u"Y");
        EXPECT_EQ(made.Item(), nullptr);
        // The item by its title and own file name, never the hidden one.
        EXPECT_THAT(made.Error(), ::testing::HasSubstr("\"Y\" (" + made.Uuid() + ".quillet)"));
        EXPECT_THAT(made.Error(), ::testing::HasSubstr("in use by another program"));
        EXPECT_THAT(made.Error(), ::testing::Not(::testing::HasSubstr(".tmp")));
    });
    // The waits ran on the test clock, so giving up cost no real time. The clock reports them as
    // GaveUp(2).
    EXPECT_EQ(m_inUseClock.Waited(), test::InUseClock::GaveUp(2));
    EXPECT_EQ(CountItemFiles(), files);
    EXPECT_EQ(ReadFile(Contents()), index);
}

// Delete cancels an unstored item: the file goes, the index is untouched, the engine does not know
// the uuid, and the factory refuses further SaveContents and Delete calls.
TEST_F(Factory, CancelRemovesTheFileAndLeavesTheIndex) {
    const std::string index = ReadFile(Contents());
    TQlItemFactory f(m_vault, "", "", u"Note", "securenotes.SecureNote", QlNoteClass);
    ASSERT_NE(f.Item(), nullptr);
    const std::string file = f.GetFileName();
    ASSERT_TRUE(fs::exists(file));
    std::int32_t row = -1;
    EXPECT_TRUE(f.Delete());
    EXPECT_EQ(f.Item(), nullptr);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(ReadFile(Contents()), index);
    // The engine's index lookup yields -1 for the uuid, which has no row.
    ASSERT_TRUE(m_vault.EvalInteger("keychain.getIndexByID('" + f.Uuid() + "')", row));
    EXPECT_EQ(row, -1);
    EXPECT_FALSE(f.SaveContents());
    EXPECT_FALSE(f.Delete());
    EXPECT_FALSE(Listed(KeychainScans(m_vault).ListItemsByTrashed(false), f.Uuid()));

    // A factory freed undecided takes its file along; one whose row was stored does not.
    std::string dropped, kept;
    {
        // Both factories end at the closing brace. Only b had stored its row, so only b's file
        // survives.
        TQlLoginFactory a(m_vault, "", "", u"A");
        TQlLoginFactory b(m_vault, "", "", u"B");
        dropped = a.GetFileName();
        ASSERT_TRUE(fs::exists(dropped));
        ASSERT_TRUE(b.SaveContents());
        kept = b.GetFileName();
    }
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_TRUE(fs::exists(kept));
}

// Whether another process could take the file for itself (as a repair that
// removes it does): Python's flock, not ours.
std::string HeldForOthers(const std::string& path) {
    return test::RunPeer({QUILLET_PYTHON, "-c",
                          "import fcntl, sys\n"
                          "f = open(sys.argv[1], 'rb')\n"
                          "try:\n"
                          "    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                          "    print('free', end='')\n"
                          "except BlockingIOError:\n"
                          "    print('held', end='')\n",
                          path});
}

// The hidden file is held while the factory lives, the new file of every save
// included; written again when it went missing; let go once stored.
TEST_F(Factory, TheHiddenFileIsHeldUntilStoredAndWrittenAgainWhenGone) {
    // Checks that the hidden file stays held after creation and after every item Save, and that a
    // save recreates it when it has been removed. Once stored, the own file is no longer held.
    TQlItemFactory f(m_vault, "", "", u"Note", "securenotes.SecureNote", QlNoteClass);
    ASSERT_NE(f.Item(), nullptr);
    const std::string hidden = f.GetFileName();
    EXPECT_EQ(HeldForOthers(hidden), "held");

    TQlItem& item = *f.Item();
    item.SetNotes(u"first");
    // Item Save writes a new file at the hidden path, which must be held again as the first one
    // was.
    item.Save();
    EXPECT_EQ(HeldForOthers(hidden), "held") << "the file of the save is not held";

    // Gone all the same: the next save writes it again, with what was saved
    // before and what is saved now.
    ASSERT_TRUE(fs::remove(hidden));
    item.SetTitle(u"Renamed");
    item.Save();
    ASSERT_TRUE(fs::exists(hidden));
    EXPECT_EQ(HeldForOthers(hidden), "held");
    EXPECT_EQ(FileMember(f, "['title']"), "Renamed");
    EXPECT_EQ(FileMember(f, "['uuid']"), f.Uuid());

    // And gone just before it is stored.
    ASSERT_TRUE(fs::remove(hidden));
    ASSERT_TRUE(f.SaveContents()) << f.Error();
    const std::string own = f.GetFileName();
    EXPECT_EQ(own, m_path + "/data/default/" + f.Uuid() + ".quillet");
    EXPECT_FALSE(fs::exists(hidden));
    // After storing, the factory releases the file, so another process can lock it.
    EXPECT_EQ(HeldForOthers(own), "free");
    EXPECT_EQ(FileMember(f, "['title']"), "Renamed");
    EXPECT_EQ(item.GetNotes(), u"first");
}

// A folder id that the factory does not accept makes no item and no file.
TEST_F(Factory, ABadFolderIdMakesNothing) {
    TQlLoginFactory f(m_vault, "../../x", "", u"A");
    EXPECT_EQ(f.Item(), nullptr);
    EXPECT_NE(f.Error(), "");
    EXPECT_FALSE(fs::exists(f.GetFileName()));
}

// A factory given a category builds that category's item class. After a save and a Reload, the new
// vault's category holds just that item.
TEST_F(Factory, TheCategoryGivesTheItemClass) {
    TQlCategories categories(m_vault);
    TQlLoginFactory login(m_vault, "", "example.com", u"Login", categories.GetLogins());
    TQlItemFactory password(m_vault, "", "example.com", u"Password", "passwords.Password",
                            categories.GetGeneratedPasswords());
    ASSERT_NE(login.Item(), nullptr);
    ASSERT_NE(password.Item(), nullptr);
    EXPECT_NE(dynamic_cast<TQlLogin*>(login.Item()), nullptr);
    EXPECT_NE(dynamic_cast<TQlPassword*>(password.Item()), nullptr);
    EXPECT_EQ(FileMember(password, "['openContents']"), "{'passwordStrength': 0}");
    ASSERT_TRUE(login.SaveContents());
    ASSERT_TRUE(password.SaveContents());
    categories.GetLogins().Reload();
    categories.GetGeneratedPasswords().Reload();
    ASSERT_EQ(categories.GetLogins().Count(), 1);
    EXPECT_EQ(categories.GetLogins().GetItem(0)->GetUuid(), login.Uuid());
    ASSERT_EQ(categories.GetGeneratedPasswords().Count(), 1);
    EXPECT_EQ(categories.GetGeneratedPasswords().GetItem(0)->GetTitle(), u"Password");
}

// Folder factories take a parent uuid, empty for the top level. Their files and rows must match
// the item layout without openContents.
TEST_F(Factory, NewFoldersJoinTheTree) {
    TQlCategories categories(m_vault);
    const std::string index = ReadFile(Contents());
    TQlFolderFactory top(m_vault, "", u"Caf\u00e9 \"top\"", categories);
    ASSERT_NE(top.Folder(), nullptr) << top.Error();
    TQlFolderFactory sub(m_vault, top.Uuid(), u"sub", categories);
    ASSERT_NE(sub.Folder(), nullptr) << sub.Error();
    EXPECT_EQ(top.Folder()->GetUuid(), top.Uuid());
    EXPECT_EQ(top.Folder()->GetFolderUuid(), "");
    EXPECT_EQ(sub.Folder()->GetFolderUuid(), top.Uuid());
    EXPECT_EQ(top.Folder()->GetCaption(), u"Caf\u00e9 \"top\"");
    // Like items, folders touch the index only when stored.
    EXPECT_EQ(ReadFile(Contents()), index);

    // The top-level folder has no folderUuid member; the subfolder's folderUuid is the parent's
    // uuid.
    EXPECT_EQ(FileMember(top, ".keys()"),
              "dict_keys(['keyID', 'locationKey', 'encrypted', 'typeName', 'location', 'uuid', 'updatedAt', "
              "'createdAt', 'title', 'contentsHash', 'securityLevel'])");
    EXPECT_EQ(FileMember(sub, "['folderUuid']"), top.Uuid());
    for (const char* member : {"['locationKey']", "['location']"})
        EXPECT_EQ(FileMember(top, member), "");
    EXPECT_EQ(FileMember(top, "['typeName']"), "system.folder.Regular");
    EXPECT_EQ(FileMember(top, "['securityLevel']"), "SL5");
    EXPECT_EQ(FileMember(top, "['keyID']"), m_vault.GetSL5KeyID());

    // The empty secure part, stored with the escape of a NUL behind it, opens with the SL5 key.
    const std::string text = ReadFile(top.GetFileName());
    // In the JSON text the encrypted member ends with an escaped NUL, directly followed by
    // typeName.
    EXPECT_NE(text.find("\\u0000\",\"typeName\""), std::string::npos) << text;
    const std::string encrypted = FileMember(top, "['encrypted']");
    ASSERT_FALSE(encrypted.empty());
    ASSERT_EQ(encrypted.back(), '\0');
    // The trailing NUL is dropped, and openssl decrypts the base64 with the SL5 level key as
    // passphrase and MD5 key derivation. An empty secure part decrypts to "{}".
    const std::string plain =
        test::RunPeer({"openssl", "enc", "-d", "-aes-128-cbc", "-a", "-A", "-md", "md5", "-pass",
                       "pass:" + m_vault.GetCrypt().GetLevelKey("SL5"), "-in",
                       FileOf(m_dir, "enc", encrypted.substr(0, encrypted.size() - 1))});
    EXPECT_EQ(plain, "{}");

    // The contents hash as the plain Python walk makes it.
    WriteFile(
        m_dir / "cases.json",
        "[{\"secure\":null,\"trashed\":false,\"securityLevel\":\"SL5\",\"folderUuid\":\"\","
        "\"location\":\"\",\"title\":\"Caf\\u00e9 \\\"top\\\"\",\"typeName\":\"system.folder.Regular\"},"
        "{\"secure\":null,\"trashed\":false,\"securityLevel\":\"SL5\",\"folderUuid\":\"" +
            top.Uuid() + "\",\"location\":\"\",\"title\":\"sub\",\"typeName\":\"system.folder.Regular\"}]");
    // std::system returns 0 only when the shell command exits successfully.
    const std::string command = QUILLET_PYTHON " '" QUILLET_FIXTURES_DIR "/../vault/contents_hash.py' < '" +
                                (m_dir / "cases.json") + "' > '" + (m_dir / "hash.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(FileMember(top, "['contentsHash']") + "\n" + FileMember(sub, "['contentsHash']") + "\n",
              ReadFile(m_dir / "hash.txt"));

    ASSERT_TRUE(top.SaveContents()) << top.Error();
    ASSERT_TRUE(sub.SaveContents()) << sub.Error();
    // Top's row is second to last. [1:] skips the uuid, and the folderUuid column is empty.
    EXPECT_EQ(IndexExpr("[-2][1:]"), "['system.folder.Regular', 'Caf\xc3\xa9 \"top\"', '', " +
                                         std::to_string(top.CreatedAt()) + ", '', 0, 'N']");
    // Column 5 of the subfolder's row is its parent's uuid.
    EXPECT_EQ(IndexExpr("[-1][5]"), top.Uuid());

    // The tree shows both, and the new folder can be renamed at once.
    TQlUserFolders& folders = categories.GetUserFolders();
    // The tree built from the index shows one top folder holding one subfolder.
    folders.Load();
    ASSERT_EQ(folders.Count(), 1);
    EXPECT_EQ(folders.GetFolder(0)->GetUuid(), top.Uuid());
    ASSERT_EQ(folders.GetFolder(0)->GetSubfolders().Count(), 1);
    EXPECT_EQ(folders.GetFolder(0)->GetSubfolders().GetFolder(0)->GetUuid(), sub.Uuid());
    // A rename writes the file and the index row at once, without SaveContents.
    top.Folder()->SetTitle(u"Renamed");
    EXPECT_EQ(FileMember(top, "['title']"), "Renamed");
    EXPECT_EQ(IndexExpr("[-2][2]"), "Renamed");
}

// A locked vault can still make a folder, with an empty encrypted member. Delete then removes it
// without touching the index.
TEST_F(Factory, AFolderMadeWhileLockedHasAnEmptySecurePartAndCancelRemovesIt) {
    TQlCategories categories(m_vault);
    m_vault.Lock();
    const std::string index = ReadFile(Contents());
    TQlFolderFactory f(m_vault, "", u"Locked", categories);
    ASSERT_NE(f.Folder(), nullptr) << f.Error();
    EXPECT_EQ(FileMember(f, "['encrypted']"), "");
    EXPECT_EQ(f.Folder()->GetCaption(), u"Locked");
    EXPECT_TRUE(f.Delete());
    EXPECT_EQ(f.Folder(), nullptr);
    EXPECT_FALSE(fs::exists(f.GetFileName()));
    EXPECT_EQ(ReadFile(Contents()), index);
}

// FileToChars and StreamToChars must return every byte, including NUL, 0xFF and CR LF. Missing
// paths and directories throw EQuillet.
TEST(FileBytes, FilesAndStreamsGiveEveryByte) {
    TempDir dir;
    // The explicit length keeps the embedded NULs that the char* constructor would stop at.
    const std::string bytes("\0\x01\xff text\0\r\n", 10);
    const std::string file = FileOf(dir, "data.bin", bytes);
    EXPECT_EQ(FileToChars(file), TQlChars(bytes.begin(), bytes.end()));
    EXPECT_TRUE(FileToChars(FileOf(dir, "empty", "")).empty());
    EXPECT_THROW(FileToChars(dir / "missing"), EQuillet);
    EXPECT_THROW(FileToChars(dir.Path().string()), EQuillet);

    std::istringstream stream(bytes);
    char first[4];
    stream.read(first, 4);  // a stream read part-way still gives all of it
    // The four bytes already read come back too, so the whole stream is returned, not just the
    // rest.
    EXPECT_EQ(StreamToChars(stream), TQlChars(bytes.begin(), bytes.end()));
    std::istringstream empty;
    EXPECT_TRUE(StreamToChars(empty).empty());
}

}  // namespace
}  // namespace quillet
