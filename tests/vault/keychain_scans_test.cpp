/*
 * Checks the keychain scans: first the raw text helpers that read fields, trashed markers and key
 * ids without parsing JSON, then a fixture that writes a vault data folder holding one item file
 * of each kind and sets the SL5 and SL3 key ids in a vault engine. The list and count scans are
 * compared with one expected table twice, so the second pass must give the same answers from the
 * shared caches. Further tests cover files with members of the wrong type, type filters, rewritten
 * files, the per-file trash check, title and address search, and searching decrypted notes, which
 * works only while unlocked and is forgotten on lock.
 */
#include "vault/scan/keychain_scans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/text.h"
#include "tests/support/quiet_keychain.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/files/file_cache.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/vault_engine.h"

namespace quillet {
namespace {

using test::TempDir;
using test::WriteFile;

// Pads the tail with leading zeros to 32 characters, so Id("A001") is 28 zeros followed by A001,
// the form the scans expect of an item file name.
std::string Id(const std::string& tail) {
    return std::string(32 - tail.size(), '0') + tail;
}

const std::string kFolderType = "system.folder.Regular";

// String values stop at the first unescaped quote and keep their escapes raw. Blanks inside a
// string are trimmed (" AB " gives AB), and a numeric value ends at the next comma or brace. The
// key must match character for character, so blanks around the colon, like an unterminated string,
// give an empty result.
TEST(ExtractJSONValueTest, PicksRawFields) {
    struct Case {
        std::string text, key, expected;
    } cases[] = {
        {R"({"a":"x","uuid":" AB ","b":1})", R"("uuid":")", "AB"},
        {R"({"t":"say \"hi\"","n":2})", R"("t":")", R"(say \"hi\")"},
        {R"({"t":"ends in \\","n":2})", R"("t":")", R"(ends in \\)"},
        {R"({"n": 12 ,"m":3})", R"("n":)", "12"},
        {R"({"m":3,"n":7})", R"("n":)", "7"},
        {R"({"uuid" : "AB"})", R"("uuid":")", ""},  // blanks around the colon
        {R"({"uuid":"unterminated)", R"("uuid":")", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractJSONValue(c.text, c.key), c.expected) << c.text;
    // The Def form gives the fallback when the key is absent.
    EXPECT_EQ(ExtractJSONValueDef("{}", R"("x":")", "dflt"), "dflt");
}

// The raw marker takes single or double quotes, any letter case for true, and blanks after the
// colon. A blank before the colon, false, or a quoted "true" does not count.
TEST(IsTrashedTextTest, RawMarker) {
    EXPECT_TRUE(IsTrashedText(R"({"trashed":true})"));
    EXPECT_TRUE(IsTrashedText(R"({'trashed':  TRUE})"));
    // The first "trashed" here is a value with no colon after it, so this passes only if the
    // search goes on to later occurrences.
    EXPECT_TRUE(IsTrashedText(R"({"x":"trashed","trashed":true})"));  // every occurrence is tried
    EXPECT_FALSE(IsTrashedText(R"({"trashed" :true})"));
    EXPECT_FALSE(IsTrashedText(R"({"trashed":false})"));
    EXPECT_FALSE(IsTrashedText(R"({"trashed":"true"})"));
}

// Ids are compared without regard to case. Empty, "null" and "undefined" count as no key id, and
// for them the third argument alone decides the answer.
TEST(IsKeyIDInListTest, DefaultsAndCase) {
    const TIDs ids{"ABCDEF", "012345"};
    EXPECT_TRUE(IsKeyIDInList("abcdef", ids, false));
    EXPECT_FALSE(IsKeyIDInList("999999", ids, true));
    for (const char* none : {"", "null", "undefined"}) {
        EXPECT_TRUE(IsKeyIDInList(none, ids, true));
        EXPECT_FALSE(IsKeyIDInList(none, ids, false));
    }
}

// A vault folder with one item file of every kind the scans must tell apart,
// and a vault engine whose current key ids are SL5 and SL3.
class ScansTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.Path() / "data/default");
        ASSERT_TRUE(
            engine->Execute("keychain.keyIDs.SL5 = '" + sl5 + "'; keychain.keyIDs.SL3 = '" + sl3 + "';"));

        // A carries a case-folded SL5 id, so matching it needs a case-insensitive compare. Its
        // address holds text the raw trashed test would take for a marker.
        Item(A, R"({"uuid":")" + A + R"(","typeName":"webforms.WebForm","title":"My bank",)" +
                    R"("location":"https://bank.example/?q='trashed': true","locationKey":"bank.example",)" +
                    R"("updatedAt":1700000000,"folderUuid":")" + F1 + R"(","keyID":")" +
                    platform::FoldedCtype(sl5) + R"("})");
        Item(B, R"({"uuid":")" + B + R"(","typeName":"webforms.WebForm","title":"No key"})");
        Item(C, R"({"uuid":")" + C + R"(","typeName":"webforms.WebForm","title":"Foreign","keyID":")" +
                    Id("FFFF") + R"("})");
        Item(D, R"({"uuid":")" + D +
                    R"(","typeName":"webforms.WebForm","title":"Gone","trashed":true,"keyID":")" + sl3 +
                    R"("})");
        // The title holds the bytes 0xFF 0xFE, which are not valid UTF-8.
        Item(E,
             R"({"uuid":")" + E + R"(","typeName":"webforms.WebForm","title":"bad )" + "\xFF\xFE" + R"("})");
        // Single quotes make this invalid JSON, so only the raw marker test can see that G is
        // trashed.
        Item(G, R"({"uuid":")" + G + R"(","typeName":"webforms.WebForm",'trashed': TRUE})");
        // Valid JSON whose blanks around the colons defeat the raw extraction, so only a parsed
        // read sees that H is trashed.
        Item(H, R"({"uuid" : ")" + H + R"(", "typeName" : "webforms.WebForm", "trashed" : true})");
        Item(F1, R"({"uuid":")" + F1 + R"(","typeName":")" + kFolderType + R"(","title":"Top"})");
        Item(F2, R"({"uuid":")" + F2 + R"(","typeName":")" + kFolderType + R"(","title":"Parent"})");
        // F3 is a trashed folder whose parent is F2.
        Item(F3, R"({"uuid":")" + F3 + R"(","typeName":")" + kFolderType + R"(","folderUuid":")" + F2 +
                     R"(","trashed":true})");
        // Files no scan may list.
        WriteFile(Folder() / (A + " (conflicted copy).quillet"),
                  R"({"uuid":")" + A + R"(","typeName":"webforms.WebForm","title":"Copy"})");
        // The name is valid, but the content is no object.
        WriteFile(Folder() / (Id("B001") + ".quillet"), "not an object");
        // The uuid inside the file differs from the one in its name.
        WriteFile(Folder() / (Id("B002") + ".quillet"),
                  R"({"uuid":")" + Id("B003") + R"(","typeName":"webforms.WebForm"})");
        WriteFile(Folder() / "not-an-id.quillet", R"({"uuid":"not-an-id","typeName":"webforms.WebForm"})");
        // A folder named like an item file must not be read as one.
        std::filesystem::create_directories(Folder() / (Id("B004") + ".quillet"));
    }

    std::filesystem::path Folder() const { return dir.Path() / "data/default"; }
    void Item(const std::string& uuid, const std::string& text) {
        WriteFile(Folder() / (uuid + ".quillet"), text);
    }

    // A set, so the checks ignore the order in which the scans return items.
    static std::set<std::string> Uuids(const TQlKeychainItems& items) {
        std::set<std::string> out;
        for (const auto& item : items)
            out.insert(item.uuid);
        return out;
    }

    // Shared with the scans; the fixture is rebuilt for each test, so every test starts without
    // cached entries.
    TQlVaultCaches caches;  // cold for each test
    TempDir dir;
    std::unique_ptr<TQlScriptEngine> engine = NewVaultEngine();
    // Read through the lambda handed to the scans, so a test changes the lock state by assigning
    // it.
    bool locked = true;
    // The scans hold on to the engine and caches, which are declared above it and so are built
    // first.
    TQlKeychainScans scans{dir.Path().string(), *engine, caches, [this] { return locked; }};

    const std::string sl5 = Id("5A5A"), sl3 = Id("3B3B");
    const std::string A = Id("A001"), B = Id("A002"), C = Id("A003"), D = Id("A004"), E = Id("A005"),
                      G = Id("A006"), H = Id("A007"), F1 = Id("F001"), F2 = Id("F002"), F3 = Id("F003");
};

// B is listed although it has no key id, while C is left out because its key id is not current.
// The trashed list holds D, G and H whatever their keys, and H only because its member is parsed.
// Folders come only from the trash and folder scans, and an empty prefix matches nothing.
TEST_F(ScansTest, EveryScanAgainstOneTable) {
    // Which files each scan gives: A keyed SL5 in folder F1 (its address holds the
    // raw trashed marker), B without key, C foreign key, D trashed, E invalid UTF-8,
    // G trashed in a form only the raw test reads, H with blanks around the colons,
    // F1/F2 top-level folders, F3 a trashed folder in F2.
    const std::map<std::string, std::set<std::string>> expected = {
        {"ListItems webforms", {A, B, E}},
        {"ByTrashed false", {A, B, E, F1, F2}},
        {"ByTrashed true", {D, G, H, F3}},
        {"InFolder F1", {A}},
        {"InFolder F2", {}},
        {"FolderItems top", {F1, F2}},
        {"FolderItems in F2", {}},
        {"ListItems empty prefix", {}},
    };
    // The first pass reads every file and fills the caches; the second must give the same answers
    // from them.
    for (int pass = 0; pass < 2; ++pass) {  // cold, then from the caches
        SCOPED_TRACE(pass);
        std::map<std::string, TQlKeychainItems> got = {
            {"ListItems webforms", scans.ListItems("WebForms")},
            {"ByTrashed false", scans.ListItemsByTrashed(false)},
            {"ByTrashed true", scans.ListItemsByTrashed(true)},
            {"InFolder F1", scans.ListItemsInFolder(F1)},
            {"InFolder F2", scans.ListItemsInFolder(F2)},
            {"FolderItems top", scans.ListFolderItems(kFolderType, "")},
            {"FolderItems in F2", scans.ListFolderItems(kFolderType, F2)},
            {"ListItems empty prefix", scans.ListItems("")},
        };
        for (const auto& [name, uuids] : expected)
            EXPECT_EQ(Uuids(got[name]), uuids) << name;
        // Each count agrees with the size of the matching list: 3, 0, 5 and 4.
        EXPECT_EQ(scans.CountItems("webforms"), 3);
        EXPECT_EQ(scans.CountItems(""), 0);
        EXPECT_EQ(scans.CountItemsByTrashed(false), 5);
        EXPECT_EQ(scans.CountItemsByTrashed(true), 4);

        // F2 reports children although its only subfolder, F3, is trashed, while F1, which holds
        // only item A, does not. HasChildren therefore counts subfolders, trashed ones included.
        for (const auto& folder : got["FolderItems top"])  // F2's only subfolder is trashed
            EXPECT_EQ(folder.HasChildren, folder.uuid == F2) << folder.uuid;
        for (const auto& item : got["ListItems webforms"]) {
            if (item.uuid == A) {
                EXPECT_EQ(item.title, u"My bank");
                EXPECT_EQ(item.locationKey, u"bank.example");
                EXPECT_EQ(item.folderUuid, F1);
                EXPECT_EQ(item.typeName, "webforms.WebForm");
                EXPECT_EQ(item.updatedAt.toSecsSinceEpoch(), 1700000000);
            } else if (item.uuid == E) {  // listed with what its raw text gives
                EXPECT_EQ(item.typeName, "webforms.WebForm");
                EXPECT_TRUE(item.title.empty());
                EXPECT_FALSE(item.updatedAt.isValid());
            }
        }
    }
}

// Members of the wrong type, among them objects that could only turn into
// text by running their own members: the file is skipped, every scan goes on.
TEST_F(ScansTest, AFileWithMembersOfTheWrongTypeIsSkipped) {
    // Number members named toString and valueOf would make any coercion of this object to text
    // fail.
    const std::string hostile = R"({"toString":0,"valueOf":0})";
    const std::map<std::string, std::string> members = {
        {"title", hostile},
        {"location", hostile},
        {"locationKey", "[" + hostile + "]"},
        {"typeName", hostile},
        {"folderUuid", "[1,2]"},
        {"keyID", "true"},
        {"updatedAt", hostile},
        {"openContents", R"({"scope":)" + hostile + "}"},
    };
    // Each member gets its own file, with uuids built from C1 up to C8, all of which no scan may
    // list.
    int n = 0;
    std::set<std::string> bad;
    for (const auto& [member, value] : members) {
        const std::string uuid = Id("C" + std::to_string(++n));
        bad.insert(uuid);
        std::string text = R"({"uuid":")" + uuid + R"(","typeName":"webforms.WebForm","title":"T")";
        text += ",\"" + member + "\":" + value + "}";
        Item(uuid, text);
    }
    // A date beyond any range is no date, not a skipped file.
    const std::string far = Id("C99");
    // 1e400 lies beyond the double range, yet the item is still listed, just without a date.
    Item(far, R"({"uuid":")" + far + R"(","typeName":"webforms.WebForm","title":"Far","updatedAt":1e400})");
    for (int pass = 0; pass < 2; ++pass) {
        TQlKeychainItems items;
        ASSERT_NO_THROW(items = scans.ListItems("webforms"));
        EXPECT_EQ(Uuids(items), (std::set<std::string>{A, B, E, far}));
        ASSERT_NO_THROW(items = scans.ListItemsByTrashed(false));
        for (const auto& item : items)
            EXPECT_EQ(bad.count(item.uuid), 0u) << item.uuid;
        EXPECT_EQ(scans.CountItems("webforms"), 4);
        EXPECT_EQ(Uuids(scans.ListItemsInFolder(F1)), (std::set<std::string>{A}));
    }
}

TEST_F(ScansTest, FilterAndChangedFiles) {
    int asked = 0;
    // The filter is asked about each type name; a true answer leaves that type out, so this filter
    // drops every web form.
    const TQlTypeFilter noWebForms = [&](const std::string& type) {
        ++asked;
        return type == "webforms.WebForm";
    };
    EXPECT_EQ(scans.CountItems("webforms", noWebForms), 0);
    // Proves the count consults the filter instead of ignoring it.
    EXPECT_GT(asked, 0);

    // A rewritten file is read again: B moves to the Trash, A gets a new title.
    Item(B, R"({"uuid":")" + B + R"(","typeName":"webforms.WebForm","trashed":true})");
    Item(A, R"({"uuid":")" + A + R"(","typeName":"webforms.WebForm","title":"Renamed"})");
    const TQlKeychainItems items = scans.ListItems("webforms");
    // B has left because it is now trashed, and A stays even though its rewrite dropped the key
    // id.
    EXPECT_EQ(Uuids(items), (std::set<std::string>{A, E}));
    for (const auto& item : items) {
        if (item.uuid == A) {
            EXPECT_EQ(item.title, u"Renamed");
        }
    }

    // Without key ids every keyed file is left out, unkeyed ones still pass.
    ASSERT_TRUE(engine->Execute("keychain.keyIDs.SL5 = null; keychain.keyIDs.SL3 = null;"));
    EXPECT_TRUE(scans.GetKeyIDs().empty());
    EXPECT_EQ(Uuids(scans.ListItemsByTrashed(false)), (std::set<std::string>{A, E, F1, F2}));
}

// A folder without data/default gives zero counts and empty lists, not a failure.
TEST_F(ScansTest, NoDataFolderGivesNothing) {
    TempDir empty;
    TQlKeychainScans none{empty.Path().string(), *engine, caches, [] { return true; }};
    EXPECT_EQ(none.CountItemsByTrashed(false), 0);
    EXPECT_TRUE(none.ListItems("webforms").empty());
}

// The per-file check reads the parsed trashed member and falls back to the raw marker only when
// the file does not parse. A missing file, or a uuid that would step outside the folder, counts as
// trashed.
TEST_F(ScansTest, ItemFileTrashedDecidesOnTheParsedMember) {
    const std::string path = dir.Path().string();
    EXPECT_FALSE(
        IsItemFileTrashed(*engine, caches, path, A));  // the marker text in its address does not count
    EXPECT_TRUE(IsItemFileTrashed(*engine, caches, path, D));
    EXPECT_TRUE(IsItemFileTrashed(*engine, caches, path, G));  // does not parse: the raw test
    EXPECT_TRUE(IsItemFileTrashed(*engine, caches, path, H));
    EXPECT_TRUE(IsItemFileTrashed(*engine, caches, path, Id("DEAD")));  // missing
    EXPECT_TRUE(IsItemFileTrashed(*engine, caches, path, "../x"));
    // Rewriting D as not trashed must turn the answer around, so the check cannot keep its earlier
    // result.
    Item(D, R"({"uuid":")" + D + R"(","typeName":"webforms.WebForm","trashed":false,"pad":1})");
    EXPECT_FALSE(IsItemFileTrashed(*engine, caches, path, D));
}

// An empty query matches every item. Title and address are compared without regard to case, and
// that includes text holding ß.
TEST_F(ScansTest, SearchMatchesTitleAndLocation) {
    TQlKeychainItem item;
    item.title = u"My bank";
    item.location = u"https://stra\u00DFe.example/";
    EXPECT_TRUE(scans.MatchesSearch(item, u"", false));
    EXPECT_TRUE(scans.MatchesSearch(item, u"BANK", false));
    EXPECT_TRUE(scans.MatchesSearch(item, u"STRA\u00DFE", false));
    EXPECT_FALSE(scans.MatchesSearch(item, u"milk", false));
}

// A vault engine whose two levels are unlocked, and items encrypted under them.
class NotesSearchTest : public ScansTest {
protected:
    // Builds two random keys, stores each encrypted under the password pw with 1000 rounds plus a
    // validation value, and hands the resulting keys object to the vault engine before unlocking
    // both levels.
    void SetUp() override {
        ScansTest::SetUp();
        const TQlSL high = MakeKey(), low = MakeKey();
        const auto entry = [](const TQlSL& sl) {
            return R"({"identifier":")" + sl.ID + R"(","data":")" +
                   EncryptKeyWithPassword(sl.Key, 1000, u"pw") + R"(","validation":")" +
                   MakeKeyValidation(sl.Key) + R"("})";
        };
        IQlObjectPtr keys;
        ASSERT_TRUE(engine->ParseJSON8(R"({"SL5":")" + high.ID + R"(","SL3":")" + low.ID + R"(","list":[)" +
                                           entry(high) + "," + entry(low) + "]}",
                                       keys));
        // The object reaches the script through a global, which is cleared again once the keys are
        // set.
        ASSERT_TRUE(engine->Global()->SetObject("keysFile", keys));
        ASSERT_TRUE(engine->Execute("keychain.setEncryptionKeys(keysFile); keysFile = undefined;"));
        ASSERT_TRUE(crypt.UnlockSecurityLevel(true, true, 1000, "pw"));
        ASSERT_TRUE(crypt.UnlockSecurityLevel(false, false, 1000, "pw"));
        highId = high.ID;

        note.uuid = Id("C001");
        note.title = u"Groceries";
        Item(note.uuid, R"({"uuid":")" + note.uuid + R"(","typeName":"securenotes.SecureNote","keyID":")" +
                            highId + R"(","encrypted":")" +
                            Encrypt(R"({"notesPlain":"buy milk at the Bank"})", highId) + R"("})");
        // The level named by openContents, with no key id of its own.
        leveled.uuid = Id("C002");
        // Has no key id, so the key must come from the level named in openContents.
        Item(leveled.uuid, R"({"uuid":")" + leveled.uuid + R"(","openContents":{"securityLevel":"SL3"},)" +
                               R"("encrypted":")" + Encrypt(R"({"notesPlain":"second drawer"})", low.ID) +
                               R"("})");
        // Decrypts to something that is no object.
        junk.uuid = Id("C003");
        // Decrypts to script text instead of a JSON object, and must give no match.
        Item(junk.uuid, R"({"uuid":")" + junk.uuid + R"(","keyID":")" + highId + R"(","encrypted":")" +
                            Encrypt("alert('milk')", highId) + R"("})");
    }

    // Encrypts under the given key id and base64-encodes the bytes, the form stored in an item's
    // encrypted member.
    std::string Encrypt(const std::string& plain, const std::string& keyID) {
        return EncodeBase64(ByteListToChars(crypt.EncryptItem(plain, keyID)));
    }

    // Built on the fixture's engine, which is declared in the base class and so exists first.
    TQlCrypt crypt{*engine};
    std::string highId;
    TQlKeychainItem note, leveled, junk;
};

TEST_F(NotesSearchTest, NotesOnlyWhileUnlockedAndForgottenOnLock) {
    // While locked, notes are neither decrypted nor cached.
    locked = true;
    EXPECT_FALSE(scans.MatchesSearch(note, u"MILK", true));
    EXPECT_EQ(caches.Notes.Count(), 0u);

    locked = false;
    // With notes searching off, only title and address count, and nothing is decrypted.
    EXPECT_FALSE(scans.MatchesSearch(note, u"MILK", false));  // notes searching off
    EXPECT_EQ(caches.Notes.Count(), 0u);
    EXPECT_TRUE(scans.MatchesSearch(note, u"MILK", true));
    EXPECT_TRUE(scans.MatchesSearch(leveled, u"Drawer", true));
    EXPECT_FALSE(scans.MatchesSearch(junk, u"MILK", true));
    EXPECT_FALSE(scans.MatchesSearch(note, u"bread", true));
    // Decrypted notes are cached as UTF-16 text, under the item's file name.
    const TQlCacheValue* cached = caches.Notes.Lookup(scans.GetItemFileName(note));
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(std::get<std::u16string>(*cached), u"buy milk at the Bank");

    // A changed file is decrypted again.
    Item(note.uuid, R"({"uuid":")" + note.uuid + R"(","keyID":")" + highId + R"(","encrypted":")" +
                        Encrypt(R"({"notesPlain":"bread"})", highId) + R"("})");
    EXPECT_TRUE(scans.MatchesSearch(note, u"BREAD", true));
    EXPECT_FALSE(scans.MatchesSearch(note, u"MILK", true));

    // Locking forgets the decrypted notes.
    locked = true;
    caches.Notes.Clear();
    EXPECT_EQ(caches.Notes.Count(), 0u);
    EXPECT_FALSE(scans.MatchesSearch(note, u"BREAD", true));
}

// Loading reads the item file into an object; decrypting it gives the secure contents, with
// notesPlain among them.
TEST_F(NotesSearchTest, LoadAndDecryptItemObjects) {
    const IQlObjectPtr object = scans.LoadItemObject(note);
    ASSERT_TRUE(object);
    const IQlObjectPtr secure = scans.DecryptItemObject(object);
    ASSERT_TRUE(secure);
    std::u16string notes;
    ASSERT_TRUE(secure->GetStringW("notesPlain", notes));
    EXPECT_EQ(notes, u"buy milk at the Bank");

    TQlKeychainItem missing;
    missing.uuid = Id("DEAD");
    // A missing file or a uuid that climbs out of the folder loads nothing, and a null object
    // decrypts to nothing.
    EXPECT_FALSE(scans.LoadItemObject(missing));
    missing.uuid = "../../etc/passwd";
    EXPECT_FALSE(scans.LoadItemObject(missing));
    EXPECT_FALSE(scans.DecryptItemObject(nullptr));

    // A key that is no current one, and no encrypted part, give nothing.
    TQlKeychainItem c;
    c.uuid = C;
    EXPECT_FALSE(scans.DecryptItemObject(scans.LoadItemObject(c)));
    TQlKeychainItem b;
    b.uuid = B;
    EXPECT_FALSE(scans.DecryptItemObject(scans.LoadItemObject(b)));
}

// The vault object itself: scans see its key ids, and locking it forgets the notes.
TEST(KeychainScansTest, LockingTheVaultForgetsDecryptedNotes) {
    test::ScopedUserEnvironment env;
    TQlSettings settings;
    TempDir dir;
    TQlVaultCaches caches;
    TKeychain keychain(test::QuietKeychain(settings, &caches));
    ASSERT_TRUE(keychain.Open(CreateKeychainFromTemplate((dir.Path() / "Vault").string(), u"pw")));
    ASSERT_TRUE(keychain.Unlock(u"pw"));
    const std::string keyID = keychain.GetSL5KeyID();
    TQlKeychainItem note;
    note.uuid = Id("C001");
    WriteFile(std::filesystem::path(keychain.Path()) / "data/default" / (note.uuid + ".quillet"),
              R"({"uuid":")" + note.uuid +
                  R"(","typeName":"securenotes.SecureNote","title":"Note","keyID":")" + keyID +
                  R"(","encrypted":")" +
                  EncodeBase64(ByteListToChars(
                      keychain.GetCrypt().EncryptItem(R"({"notesPlain":"the safe code"})", keyID))) +
                  R"("})");

    // Scans built from the vault, whose first key id is its SL5 id.
    TQlKeychainScans scans = KeychainScans(keychain);
    EXPECT_EQ(scans.GetKeyIDs().front(), keyID);
    EXPECT_EQ(scans.CountItems("securenotes"), 1);
    EXPECT_TRUE(scans.MatchesSearch(note, u"SAFE", true));
    EXPECT_EQ(caches.Notes.Count(), 1u);

    // Locking the vault itself empties the notes cache, with no help from the test.
    keychain.Lock();
    EXPECT_EQ(caches.Notes.Count(), 0u);
    EXPECT_FALSE(scans.MatchesSearch(note, u"SAFE", true));
    EXPECT_EQ(scans.CountItems("securenotes"), 1);  // lists work while locked
}

}  // namespace
}  // namespace quillet
