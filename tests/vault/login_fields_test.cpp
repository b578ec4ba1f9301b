/*
 * Exercises the login field list, single fields, the password history and the field helper
 * functions against TFakeLogin, an in-memory owner whose secure part is the JSON text in its file
 * member. Reads parse that text afresh, while edits go through a script-engine global that
 * DefineSecureVar builds from it. SaveSecureChange writes that global back as text, so a test's
 * usual order is Load, edit, Save, then inspect file. PyDump reads the saved text with Python's
 * json module, so the check does not use the engine that wrote it. Counters and sentinel values in
 * the fake show which owner calls a step made.
 */
#include "vault/items/login_fields.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/support/test_env.h"
#include "vault/crypt/password_generator.h"
#include "vault/items/open_contents.h"
#include "vault/script/script_engine.h"
#include "vault/script/vault_engine.h"

namespace quillet {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// A login as the fields see it: its decrypted secure part is the text "file",
// its secure variable a global of the vault engine.
class TFakeLogin : public IQlFieldsOwner {
public:
    // Each fake builds its own vault engine, so the global one test defines never reaches another
    // login.
    explicit TFakeLogin(std::string secureText) : file(std::move(secureText)), m_engine(NewVaultEngine()) {}

    TQlScriptEngine& GetEngine() override { return *m_engine; }
    // Parses the current file text on every call, so reads see the last saved state rather than
    // the live variable.
    IQlObjectPtr GetSecureObject() override {
        IQlObjectPtr object;
        m_engine->ParseJSON(Utf8ToUtf16(file), object);
        return object;
    }
    // Reuses the cached variable unless anew is set, counting each fresh parse in defines; text
    // that does not parse to an object, or a failure to bind it as a global, becomes EQuillet.
    IQlObjectPtr DefineSecureVar(bool anew) override {
        if (!m_var || anew) {
            ++defines;
            // The global must be named bX because SaveSecureChange serialises exactly that name
            // back into file.
            if (!m_engine->ParseJSON(Utf8ToUtf16(file), m_var) || !m_var ||
                !m_engine->Global()->SetObject("bX", m_var))
                throw EQuillet("no secure part");
        }
        return m_var;
    }
    // Forgetting the cache forces the next DefineSecureVar to parse again; drops is counted so
    // tests can see the list release the variable, on failure as well as success.
    void DropSecureVar() override {
        m_var.reset();
        ++drops;
    }
    // With failSave set it throws before touching file, which lets tests show that a failed save
    // leaves the stored text unchanged. Otherwise the engine's JSON.toString of bX becomes the new
    // text and saves goes up by one.
    void SaveSecureChange() override {
        if (failSave)
            throw EQuillet("save failed");
        std::u16string text;
        // ASSERT_TRUE in a void function records the failure and returns at once, leaving file and
        // saves as they were.
        ASSERT_TRUE(m_engine->EvalStringW("JSON.toString(bX);", text));
        file = Utf16ToUtf8(text);
        ++saves;
    }
    std::u16string GetLocationKey() override { return u"example.com"; }
    void SetUsernameHash(const std::string& hash) override { usernameHash = hash; }
    void SetPasswordStrength(int value) override { strength = value; }

    // The stored secure text; tests compare it byte for byte with the starting string to prove
    // nothing was written.
    std::string file;
    bool failSave = false;
    int saves = 0, defines = 0, drops = 0;
    // Sentinel starting values: finding them after a step shows the setter was not called, since
    // tests also see the list set "" and 0.
    std::string usernameHash = "unset";
    int strength = -1000;

private:
    std::unique_ptr<TQlScriptEngine> m_engine;
    IQlObjectPtr m_var;
};

// What Python's json makes of the secure text: the expression's value dumped as JSON.
std::string PyDump(const std::string& secureText, const std::string& expression) {
    test::TempDir dir;
    test::WriteFile(dir.Path() / "secure.json", secureText);
    // Writes the text to a temporary file and runs Python on it. Compact separators and
    // ensure_ascii=False make the output match the literal UTF-8 strings the tests compare with. A
    // failed popen returns a message that equals no expected value.
    const std::string command = QUILLET_PYTHON
                                " -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
                                "print(json.dumps(" +
                                expression + ", ensure_ascii=False, separators=(\",\",\":\")))' '" +
                                (dir / "secure.json") + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::string out;
    char buffer[4096];
    // fgets stops at each newline or buffer end, so the pieces are joined until the output ends.
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    ::pclose(pipe);
    // print adds one newline; it is removed so results compare with strings that have none.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Uses the same location key TFakeLogin reports, so the result matches the hash the list hands to
// SetUsernameHash.
std::string ExpectedHash(const std::u16string& user) {
    return Utf16ToUtf8(GetOpenContents().GetUsernameHash(u"example.com", user));
}

// One field for each type letter, plus cases Load must tolerate: a lower-case letter, an unknown
// type, designations in other case or unknown, null and "undefined" values, and array items that
// are not objects.
const char* const kEveryKind = R"({"fields":[
 {"type":"","name":"u0","value":"v0"},
 {"type":"T","name":"login","value":"J\u00fcrgen","designation":"username"},
 {"type":"P","name":"pass","value":"old secret","designation":"password"},
 {"type":"B","name":"go","value":"Go"},
 {"type":"C","name":"remember","value":"on","designation":"none"},
 {"type":"I","name":"img","value":null},
 {"type":"S","name":"lang","value":"undefined"},
 {"type":"A","name":"note","value":"a\nb"},
 {"type":"R","name":"choice","value":"1"},
 {"type":"t","name":"lower","value":"x","designation":"USERNAME"},
 {"type":"Xyz","name":"other","value":"y","designation":"boss"},
 3, null,
 {"name":"bare"}
],"notes":"kept"})";

// The one rule every reader of field names uses (capture, the add-on's
// records, the import readers). A leading byte-order mark is the file's, not
// the name's.
TEST(LoginFields, NamesThatSayPasswordOrUser) {
    // A name can count as a user name and not as a password, as user_pass shows; a byte-order mark
    // is skipped only at the start, ASCII case is ignored, and Ü is not taken for U.
    struct Case {
        std::u16string name;
        bool password;
        bool user;
    };
    const Case cases[] = {
        {u"password", true, false},
        {u"Password", true, false},
        {u"PASSWORD", true, false},
        {u"passwd", true, false},
        {u"pass", true, false},
        {u"Passwort", true, false},
        {u"password2", true, false},
        {u"new_password", true, false},
        {u"\uFEFFpassword", true, false},
        {u"\uFEFFpasswd", true, false},
        {u"pwd", false, false},
        {u"user_pass", false, true},
        {u"p\uFEFFassword", false, false},
        {u"", false, false},
        {u"\uFEFF", false, false},
        {u"user", false, true},
        {u"UserID", false, true},
        {u"login_username", false, true},
        {u"\uFEFFuser", false, true},
        {u"email", false, false},
        {u"\u00dcSERNAME", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NamedLikePassword(c.name), c.password) << Utf16ToUtf8(c.name);
        EXPECT_EQ(NamedLikeUsername(c.name), c.user) << Utf16ToUtf8(c.name);
    }
}

// Types T to R give kinds 1 to 8, while "", "t", "Xyz" and a missing type give 0. "username" or
// "USERNAME" gives designation 1, "password" 2, and "none", "boss" or no designation 0. Null and
// "undefined" values read as empty. The 3 and the null in the array are skipped, so 14 items make
// 12 fields.
TEST(LoginFields, LoadReadsEveryKindAndDesignation) {
    TFakeLogin login(kEveryKind);
    TQlFields fields(login);
    fields.Load();
    struct {
        const char16_t* name;
        const char16_t* value;
        int kind;
        int designation;
    } const expected[] = {
        {u"u0", u"v0", 0, 0},   {u"login", u"J\u00fcrgen", 1, 1}, {u"pass", u"old secret", 2, 2},
        {u"go", u"Go", 3, 0},   {u"remember", u"on", 4, 0},       {u"img", u"", 5, 0},
        {u"lang", u"", 6, 0},   {u"note", u"a\nb", 7, 0},         {u"choice", u"1", 8, 0},
        {u"lower", u"x", 0, 1}, {u"other", u"y", 0, 0},           {u"bare", u"", 0, 0},
    };
    // ASSERT rather than EXPECT, so the loop never indexes past expected.
    ASSERT_EQ(fields.GetCount(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < fields.GetCount(); ++i) {
        const TQlField& field = fields.GetField(i);
        EXPECT_EQ(field.GetName(), expected[i].name) << i;
        EXPECT_EQ(field.GetValue(), expected[i].value) << i;
        EXPECT_EQ(field.GetKind(), expected[i].kind) << i;
        EXPECT_EQ(field.GetDesignation(), expected[i].designation) << i;
        EXPECT_FALSE(field.GetModified()) << i;
    }
    EXPECT_EQ(fields.GetUsername(), u"J\u00fcrgen");
    EXPECT_EQ(fields.GetPassword(), u"old secret");
    EXPECT_FALSE(fields.IsModified());
    // A list of just a username and a password field counts as simple (see
    // DeletedFieldsAreLeftOutAndIgnored); this one does not.
    EXPECT_FALSE(fields.IsSimpleLogin());
}

TEST(LoginFields, MissingOrNullFieldsLoadEmpty) {
    for (const char* text :
         {R"({})", R"({"fields":null})", R"({"fields":"undefined"})", R"({"fields":[]})"}) {
        TFakeLogin login(text);
        TQlFields fields(login);
        // The field added here is gone after Load, so Load replaces the list rather than appending
        // to it.
        fields.Add(true);
        fields.Load();
        EXPECT_EQ(fields.GetCount(), 0) << text;
        EXPECT_FALSE(fields.IsSimpleLogin()) << text;
        EXPECT_EQ(fields.GetUsername(), u"");
        // With no username or password field to write into, the setters throw rather than create
        // one.
        EXPECT_THROW(fields.SetUsername(u"x"), EQuillet);
        EXPECT_THROW(fields.SetPassword(u"x"), EQuillet);
    }
}

TEST(LoginFields, SettersMarkOnlyRealChanges) {
    TQlField field;
    field.SetName(u"");
    field.SetValue(u"");
    field.SetKind(0);
    field.SetDesignation(0);
    field.SetDeleted(false);
    // Setting each property to the value it already holds leaves the field unmodified.
    EXPECT_FALSE(field.GetModified());
    field.SetValue(u"A");
    EXPECT_TRUE(field.GetModified());
    field.SetModified(false);
    field.SetValue(u"a");  // exact comparison
    EXPECT_TRUE(field.GetModified());
}

TEST(LoginFields, SaveWritesFieldsHashStrengthAndHistory) {
    TFakeLogin login(kEveryKind);
    TQlFields fields(login);
    fields.Load();
    // Quotes, a backslash, a euro sign and a tab make the round trip through the engine's JSON
    // writer and Python's reader check escaping and UTF-8.
    fields.SetUsername(u"Zo\u00eb \"q\" \\");
    fields.SetPassword(u"n\u20acw\tPass1!");
    // Index 3 is the "go" button; once deleted it must be missing from the saved array.
    fields.GetField(3).SetDeleted(true);
    const qint64 beforeSave = QDateTime::currentSecsSinceEpoch();
    fields.Save();
    const qint64 afterSave = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(login.saves, 1);

    // The button is gone, and "remember" is written without its "none" designation.
    EXPECT_EQ(PyDump(login.file, "d[\"fields\"][:4]"),
              R"([{"type":"","name":"u0","value":"v0"},)"
              R"({"type":"T","name":"login","value":"Zoë \"q\" \\","designation":"username"},)"
              R"({"type":"P","name":"pass","value":"n€w\tPass1!","designation":"password"},)"
              R"({"type":"C","name":"remember","value":"on"}])");
    // "t", "Xyz" and a missing type are written back as "", and designation 0 as no member; the 11
    // entries are the 12 loaded minus the deleted one.
    EXPECT_EQ(PyDump(login.file, "[f[\"type\"]+\":\"+f.get(\"designation\",\"-\") for f in d[\"fields\"]]"),
              R"([":-","T:username","P:password","C:-","I:-","S:-","A:-","R:-",":username",":-",":-"])");
    EXPECT_EQ(PyDump(login.file, "d[\"notes\"]"), R"("kept")");
    // Changing the password appends the replaced one to passwordHistory, with the save time in
    // seconds since the epoch.
    EXPECT_EQ(PyDump(login.file, "[h[\"value\"] for h in d[\"passwordHistory\"]]"), R"(["old secret"])");
    const std::string time = PyDump(login.file, "d[\"passwordHistory\"][0][\"time\"]");
    // The time of the save, however long the checks after it take.
    EXPECT_GE(std::stoll(time), beforeSave);
    EXPECT_LE(std::stoll(time), afterSave);

    // Hash and strength reach the owner from the saved username and password.
    EXPECT_EQ(login.usernameHash, ExpectedHash(u"Zo\u00eb \"q\" \\"));
    EXPECT_EQ(login.strength, GetPasswordStrength(Utf16ToUtf8(u"n\u20acw\tPass1!")));

    // Read back, and the history shows the replaced password.
    fields.Load();
    EXPECT_EQ(fields.GetUsername(), u"Zo\u00eb \"q\" \\");
    EXPECT_EQ(fields.GetPassword(), u"n\u20acw\tPass1!");
    // A history object reads the same owner's saved text, apart from the field list.
    TQlHistory history(login);
    history.Load();
    ASSERT_EQ(history.GetCount(), 1);
    EXPECT_EQ(history.GetEntry(0).value, u"old secret");
    EXPECT_TRUE(history.GetEntry(0).time.isValid());

    // A second change appends; a save that keeps the password adds nothing.
    fields.SetPassword(u"third");
    fields.Save();
    fields.Load();
    // Only the username changes here, so this save adds no history entry; entries stay in the
    // order of the changes, oldest first.
    fields.SetUsername(u"other");
    fields.Save();
    EXPECT_EQ(PyDump(login.file, "[h[\"value\"] for h in d[\"passwordHistory\"]]"),
              R"(["old secret","n€w\tPass1!"])");
}

TEST(LoginFields, UnchangedListSavesNothing) {
    TFakeLogin login(kEveryKind);
    TQlFields fields(login);
    fields.Load();
    // The same value as loaded leaves the list unmodified, so Save makes no owner call: no write,
    // no hash, no strength.
    fields.SetUsername(u"J\u00fcrgen");
    fields.Save();
    EXPECT_EQ(login.saves, 0);
    EXPECT_EQ(login.usernameHash, "unset");
    EXPECT_EQ(login.strength, -1000);
    EXPECT_EQ(login.file, kEveryKind);
}

TEST(LoginFields, DeletedFieldsAreLeftOutAndIgnored) {
    TFakeLogin login(R"({"fields":[{"type":"T","name":"username","value":"bob","designation":"username"},
        {"type":"P","name":"password","value":"","designation":"password"}]})");
    TQlFields fields(login);
    fields.Load();
    EXPECT_TRUE(fields.IsSimpleLogin());
    fields.GetField(0).SetDeleted(true);
    // A deleted field still holds its index but no longer counts for designation lookups or
    // GetUsername.
    EXPECT_EQ(fields.IndexOfDesignation(1), -1);
    EXPECT_EQ(fields.GetUsername(), u"");
    fields.GetField(1).SetDeleted(true);
    // With both fields deleted the saved array is empty, and without a username or password field
    // the owner gets an empty hash and strength 0, not the hash of an empty name.
    fields.Save();
    EXPECT_EQ(PyDump(login.file, "d[\"fields\"]"), "[]");
    EXPECT_EQ(PyDump(login.file, "\"passwordHistory\" in d"), "false");  // the old password was empty
    EXPECT_EQ(login.usernameHash, "");
    EXPECT_EQ(login.strength, 0);
}

TEST(LoginFields, FailedSaveReportsAndKeepsHashAndStrength) {
    TFakeLogin login(kEveryKind);
    login.failSave = true;
    TQlFields fields(login);
    fields.Load();
    fields.SetPassword(u"new");
    // The owner's save throws, and the error reaches the caller.
    EXPECT_THROW(fields.Save(), EQuillet);
    // Hash and strength are set only after the owner's save succeeds.
    EXPECT_EQ(login.usernameHash, "unset");
    EXPECT_EQ(login.strength, -1000);
    EXPECT_EQ(login.file, kEveryKind);
    EXPECT_TRUE(fields.IsModified());  // the edit is still there to retry
}

TEST(LoginFields, DefaultFieldsOfANewLogin) {
    TFakeLogin login(R"({"notes":"n","fields":[{"type":"T","name":"x","value":"y"}]})");
    TQlFields fields(login);
    // Replaces whatever fields the secure part held with an empty username and an empty password
    // field, keeps other members such as notes, and saves at once.
    fields.CreateDefaultFields();
    EXPECT_EQ(PyDump(login.file, "d"),
              R"({"notes":"n","fields":[{"type":"T","name":"username","value":"","designation":"username"},)"
              R"({"type":"P","name":"password","value":"","designation":"password"}]})");
    EXPECT_EQ(login.drops, 1);
    ASSERT_EQ(fields.GetCount(), 2);
    EXPECT_TRUE(fields.IsSimpleLogin());

    TFakeLogin failing("{}");
    failing.failSave = true;
    TQlFields none(failing);
    EXPECT_THROW(none.CreateDefaultFields(), EQuillet);
    EXPECT_EQ(failing.drops, 1);  // the variable is dropped on failure too
}

TEST(LoginFields, ImportedFieldsReplaceTheList) {
    TFakeLogin login(kEveryKind);
    TQlFields fields(login);
    // Designation 1 is written as a "T" username field, 2 as a "P" password field, 0 as an untyped
    // field, and 7 as untyped with "none". A second username record is kept, but GetUsername and
    // the hash come from the first.
    fields.AssignImportFields({{u"email", u"a@b.c", 1},
                               {u"pw", u"S3cret!x", 2},
                               {u"plain", u"p", 0},
                               {u"odd", u"\u00e9", 7},
                               {u"email2", u"second", 1}});
    EXPECT_EQ(PyDump(login.file, "d[\"fields\"]"),
              R"([{"type":"T","name":"email","value":"a@b.c","designation":"username"},)"
              R"({"type":"P","name":"pw","value":"S3cret!x","designation":"password"},)"
              R"({"type":"","name":"plain","value":"p"},)"
              R"({"type":"","name":"odd","value":"é","designation":"none"},)"
              R"({"type":"T","name":"email2","value":"second","designation":"username"}])");
    EXPECT_EQ(fields.GetCount(), 5);
    EXPECT_EQ(fields.GetUsername(), u"a@b.c");
    EXPECT_EQ(login.usernameHash, ExpectedHash(u"a@b.c"));
    EXPECT_EQ(login.strength, GetPasswordStrength("S3cret!x"));

    // Every value empty: an empty list, yet hash and strength from the records.
    fields.AssignImportFields({{u"user", u"", 1}, {u"pass", u"", 2}});
    // Records whose values are all empty make no fields, yet their designations still supply the
    // hash of "" and the strength of "".
    EXPECT_EQ(PyDump(login.file, "d[\"fields\"]"), "[]");
    EXPECT_EQ(fields.GetCount(), 0);
    EXPECT_EQ(login.usernameHash, ExpectedHash(u""));
    EXPECT_EQ(login.strength, GetPasswordStrength(""));

    // No records at all give an empty hash and 0, as a list without username or password fields
    // does.
    fields.AssignImportFields({});
    EXPECT_EQ(PyDump(login.file, "d[\"fields\"]"), "[]");
    EXPECT_EQ(login.usernameHash, "");
    EXPECT_EQ(login.strength, 0);
}

// Gives the index of the first record with the designation, or -1; b and c both hold 2, so the
// answer is 1.
TEST(LoginFields, ImportFieldIndexOfTable) {
    const TQlImportFields records = {{u"a", u"", 0}, {u"b", u"", 2}, {u"c", u"", 2}, {u"d", u"", 5}};
    const std::pair<std::uint8_t, int> cases[] = {{0, 0}, {1, -1}, {2, 1}, {5, 3}, {3, -1}};
    for (const auto& [designation, index] : cases)
        EXPECT_EQ(ImportFieldIndexOf(records, designation), index) << int(designation);
    EXPECT_EQ(ImportFieldIndexOf({}, 0), -1);
}

// Kinds 1 to 8 map to the letters TPBCISAR in order, and kinds outside that range give "".
TEST(LoginFields, KindAndDesignationNames) {
    const char* const letters = "TPBCISAR";
    for (std::uint8_t kind = 1; kind <= 8; ++kind)
        EXPECT_EQ(FieldKindLetter(kind), std::string(1, letters[kind - 1]));
    EXPECT_EQ(FieldKindLetter(0), "");
    EXPECT_EQ(FieldKindLetter(9), "");
    EXPECT_EQ(FieldKindName(0), "unknown");
    EXPECT_EQ(FieldKindName(7), "textarea");
    EXPECT_EQ(FieldDesignationName(1), "username");
    EXPECT_EQ(FieldDesignationName(9), "none");
}

// Five entries give four. The null is skipped, and a missing or non-numeric time gives an invalid
// date. "undefined" reads as empty, and an entry with only a time is kept.
TEST(PasswordHistory, LoadsEntriesInFileOrder) {
    TFakeLogin login(R"({"passwordHistory":[{"value":"one","time":1700000000},null,{"value":"two"},
        {"value":"undefined","time":"soon"},{"time":0}]})");
    TQlHistory history(login);
    history.Load();
    ASSERT_EQ(history.GetCount(), 4);
    EXPECT_EQ(history.GetEntry(0).value, u"one");
    EXPECT_EQ(history.GetEntry(0).time, UnixToLocalDateTime(1700000000));
    EXPECT_EQ(history.GetEntry(1).value, u"two");
    EXPECT_FALSE(history.GetEntry(1).time.isValid());
    EXPECT_EQ(history.GetEntry(2).value, u"");
    EXPECT_FALSE(history.GetEntry(2).time.isValid());
    EXPECT_EQ(history.GetEntry(3).time, UnixToLocalDateTime(0));

    // A passwordHistory that is not an array gives no entries.
    TFakeLogin none(R"({"passwordHistory":"x"})");
    TQlHistory empty(none);
    empty.Load();
    EXPECT_EQ(empty.GetCount(), 0);
}

}  // namespace
}  // namespace quillet
