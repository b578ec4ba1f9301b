/*
 * Tests how the add-on picks and stores the fields of a captured login, and how it finds saved
 * logins in a real vault. The pure checks cover FindLoginField, GetFieldDesignation, IsLoginField,
 * FieldMarkOf and IsOneTimeCodeField over tables of captured fields. The AddonVault fixture builds
 * a vault from a template, opens and unlocks it, and keeps each login's factory until TearDown so
 * the TQlLogin references handed out stay usable. Results on disk are read back through openssl
 * and Python (PeerSecure), so assertions compare what the item file holds, not only the in-memory
 * objects. Tests that need the locked path call Lock themselves.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "addon/addon_domain.h"
#include "addon/addon_items.h"
#include "addon/addon_keychain.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "tests/addon/captured_fields.h"
#include "tests/support/peer_tools.h"
#include "tests/support/quiet_keychain.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/crypt/password_generator.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/vault_keys.h"
#include "vault/net/domain.h"
#include "vault/scan/keychain_scans.h"

namespace quillet::addon {
namespace {

using platform::Utf16ToUtf8;
using test::FileOf;
using test::Python;
using test::ReadFile;
using test::RunPeer;
using test::TempDir;
using test::WriteFile;
using testing::P;
using testing::T;

// Returns a copy of the field with its autocomplete mark set, so the case tables can write a
// marked field inline around the T and P builders.
TQlCapturedField M(TQlCapturedField field, TQlFieldMark mark) {
    field.Mark = mark;
    return field;
}

// --- Choosing the login's fields

struct LoginFieldCase {
    // Also becomes the generated test name, so it may hold only letters, digits and underscores.
    const char* name;
    TQlCapturedFields fields;
    int user;                               // FindLoginField 1
    int password;                           // FindLoginField 2
    // Must have exactly one entry per field; the test asserts the sizes match before indexing.
    std::vector<std::string> designations;  // GetFieldDesignation of each field
};

// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const LoginFieldCase& c, std::ostream* os) {
    *os << c.name;
}

class LoginFieldChoice : public ::testing::TestWithParam<LoginFieldCase> {};

// Besides the two chosen indices, checks that designation and IsLoginField agree for every field:
// a field is a login field exactly when its designation is not "none".
TEST_P(LoginFieldChoice, PicksTheUserNameAndPasswordFields) {
    const LoginFieldCase& c = GetParam();
    EXPECT_EQ(FindLoginField(c.fields, fdUsername), c.user);
    EXPECT_EQ(FindLoginField(c.fields, fdPassword), c.password);
    ASSERT_EQ(c.designations.size(), c.fields.size());
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
        EXPECT_EQ(GetFieldDesignation(c.fields, int(i)), c.designations[i]) << i;
        EXPECT_EQ(IsLoginField(c.fields, int(i)), c.designations[i] != "none") << i;
    }
    // Indices outside the list on either side give false or "none" rather than reading past the
    // fields.
    EXPECT_FALSE(IsLoginField(c.fields, -1));
    EXPECT_FALSE(IsLoginField(c.fields, int(c.fields.size())));
    EXPECT_EQ(GetFieldDesignation(c.fields, int(c.fields.size())), "none");
}

// Traced example, EmailMarkWithOnePassword: the fmEmail field at 1 becomes the user name over the
// earlier unmarked "login", and the only password, at 3, is the password. In
// EmailMarkIgnoredWithTwoPasswords the same mark is passed over and the text just before the
// passwords, "nick" at 1, is taken. A field marked fmNewPassword is dropped when a
// current-password field exists, but stays the password when alone. Empty text and password values
// are skipped, and select, textarea and button kinds never count.
INSTANTIATE_TEST_SUITE_P(
    CapturedForms, LoginFieldChoice,
    ::testing::Values(
        LoginFieldCase{"UserPassAndASearchAfter",
                       {T(u"user", u"alice"), P(u"pass", u"s3cret"), T(u"q", u"shoes")},
                       0,
                       1,
                       {"username", "password", "none"}},
        LoginFieldCase{"PinBesideNewPassword",
                       {P(u"pin", u"1234"), P(u"new_password", u"s3cret")},
                       -1,
                       1,
                       {"none", "password"}},
        LoginFieldCase{"PinAlone", {P(u"pin", u"1234")}, -1, 0, {"password"}},
        LoginFieldCase{"MarkedUserNameBeforeATextHint",
                       {M(T(u"acct", u"alice"), fmUsername), T(u"password_hint", u"pet"), P(u"pw", u"x")},
                       0,
                       2,
                       {"username", "none", "password"}},
        LoginFieldCase{
            "EmailMarkWithOnePassword",
            {T(u"login", u"bob"), M(T(u"mail", u"b@c.d"), fmEmail), T(u"hint", u"pet"), P(u"pw", u"x")},
            1,
            3,
            {"none", "username", "none", "password"}},
        LoginFieldCase{
            "EmailMarkIgnoredWithTwoPasswords",
            {M(T(u"mail", u"b@c.d"), fmEmail), T(u"nick", u"bob"), P(u"pw", u"x"), P(u"pw2", u"x")},
            1,
            2,
            {"none", "username", "password", "password"}},
        LoginFieldCase{"CurrentPasswordMarkedNewOneNamedPassword",
                       {T(u"user", u"bob"), M(P(u"old", u"was"), fmCurrentPassword),
                        M(P(u"password", u"now"), fmNewPassword)},
                       0,
                       1,
                       {"username", "password", "none"}},
        LoginFieldCase{"NewPasswordAloneStaysThePassword",
                       {T(u"user", u"bob"), M(P(u"password", u"now"), fmNewPassword)},
                       0,
                       1,
                       {"username", "password"}},
        LoginFieldCase{"TwoPasswordsThatSaySo",
                       {P(u"Password", u"a"), P(u"password_confirm", u"a")},
                       -1,
                       0,
                       {"password", "password"}},
        LoginFieldCase{"TwoTextFieldsBeforeThePassword",
                       {T(u"email", u"a@b.c"), T(u"login", u"bob"), P(u"pw", u"x")},
                       1,
                       2,
                       {"none", "username", "password"}},
        LoginFieldCase{"EmptyFieldsAreSkipped",
                       {T(u"login", u"bob"), T(u"middle", u""), P(u"other", u""), P(u"pw", u"x")},
                       0,
                       3,
                       {"username", "none", "none", "password"}},
        LoginFieldCase{"LastTextWithoutPasswordNamedUser",
                       {T(u"q", u"x"), T(u"UserID", u"bob")},
                       1,
                       -1,
                       {"none", "username"}},
        LoginFieldCase{
            "LastTextWithoutPasswordNamedMy_Username", {T(u"my_username", u"bob")}, 0, -1, {"username"}},
        LoginFieldCase{"LastTextWithoutPasswordNamedOtherwise",
                       {T(u"q", u"x"), T(u"email", u"bob")},
                       -1,
                       -1,
                       {"none", "none"}},
        LoginFieldCase{
            "OtherKindsNeverCount",
            {{u"user", u"bob", fkSelect}, {u"password", u"x", fkTextarea}, {u"go", u"Go", fkButton}},
            -1,
            -1,
            {"none", "none", "none"}},
        LoginFieldCase{"NoFields", {}, -1, -1, {}}),
    [](const ::testing::TestParamInfo<LoginFieldCase>& info) { return std::string(info.param.name); });

// Per the cases, the token is found case-insensitively past surrounding blanks and section- or
// shipping prefixes, later tokens such as webauthn are ignored, and only whole tokens match, so
// "usernames" gives fmNone.
TEST(FieldMark, ReadsTheFieldTokenOfAnAutocompleteValue) {
    const std::vector<std::pair<std::u16string, TQlFieldMark>> cases{
        {u"username", fmUsername},
        {u"  section-login   UserName webauthn", fmUsername},
        {u"email", fmEmail},
        {u"shipping email", fmEmail},
        {u"current-password", fmCurrentPassword},
        {u"NEW-PASSWORD", fmNewPassword},
        {u"one-time-code", fmOneTimeCode},
        {u"off", fmNone},
        {u"usernames", fmNone},
        {u"", fmNone},
    };
    for (const auto& [value, mark] : cases)
        EXPECT_EQ(FieldMarkOf(value), mark) << Utf16ToUtf8(value);
}

// Per the cases, names such as otp, totp_code, mfa_code, 2fa_code or login[otp] count in any case,
// while names that only contain the letters, such as hotpot or code_word, do not.
TEST(OneTimeCode, IsToldByItsMarkOrTheNamesPagesGiveIt) {
    const std::vector<std::pair<std::u16string, bool>> names{
        {u"otp", true},           {u"OTP", true},
        {u"one-time-code", true}, {u"oneTimeCode", true},
        {u"totp_code", true},     {u"login[otp]", true},
        {u"mfa_code", true},      {u"verification-code", true},
        {u"2fa_code", true},      {u"user", false},
        {u"password", false},     {u"phone", false},
        {u"customer_no", false},  {u"code_word", false},
        {u"hotpot", false},       {u"", false},
    };
    for (const auto& [name, code] : names)
        EXPECT_EQ(IsOneTimeCodeField(name), code) << Utf16ToUtf8(name);
    // The page's mark decides whatever the name.
    EXPECT_TRUE(IsOneTimeCodeField(u"pin", fmOneTimeCode));
    // fmCurrentPassword is a definite mark, so false here comes from the mark, not from the name
    // being checked.
    EXPECT_FALSE(IsOneTimeCodeField(u"pin", fmCurrentPassword));
}

// --- A vault with logins

class AddonVault : public ::testing::Test {
protected:
    // Thumbnail downloads are switched off before the vault opens; the template vault's password
    // is "right", and a failure to open or unlock stops every fixture test here.
    void SetUp() override {
        m_settings.Set(setting::DownloadThumbs, false);
        m_path = CreateKeychainFromTemplate(m_dir / "Vault", u"right");
        ASSERT_TRUE(m_vault.Open(m_path));
        ASSERT_TRUE(m_vault.Unlock(u"right"));
    }
    // Releases the factories, and with them the items the tests held references to, while the
    // vault they belong to is still open.
    void TearDown() override { m_factories.clear(); }

    // Creates and saves an empty login under the location key, then stores the captured fields in
    // it. It throws with the factory's error if the item can't be made or saved, so a test using
    // it fails loudly. The factory is kept in m_factories because the returned reference is to the
    // item it owns.
    TQlLogin& MakeLogin(const std::string& locationKey, const TQlCapturedFields& fields,
                        const std::u16string& title = u"Login") {
        auto factory = std::make_unique<TQlLoginFactory>(m_vault, "", locationKey, title);
        if (!factory->Item() || !factory->SaveContents())
            throw std::runtime_error("login not made: " + factory->Error());
        auto& login = static_cast<TQlLogin&>(*factory->Item());
        AssignCapturedFields(login, fields);
        m_factories.push_back(std::move(factory));
        return login;
    }

    // The uuid at a position of the login scan; empty for -1.
    std::string LoginAt(int index) {
        // Lists the "webforms" items afresh on each call; an index past the end also gives an
        // empty string, which the tests compare as "not found".
        const TQlKeychainItems records = KeychainScans(m_vault).ListItems("webforms");
        return index < 0 || std::size_t(index) >= records.size() ? std::string()
                                                                 : records[std::size_t(index)].uuid;
    }

    std::string ItemFile(const TQlItem& item) const {
        // The item file's path inside the vault folder, data/default/<uuid>.quillet.
        return m_path + "/data/default/" + item.GetUuid() + ".quillet";
    }

    // A Python expression over the login's secure part as openssl decrypts it
    // (the secure object is "s", the item file "f").
    std::string PeerSecure(const TQlItem& item, const std::string& expression) {
        // First checks that the item file names the vault's current SL5 key, then has openssl
        // decrypt the secure part with that key in the temporary folder, and evaluates the
        // expression on it in Python, returning the printed result.
        const std::string file = ItemFile(item);
        // A keyID mismatch is recorded as a failure, but decryption is still tried.
        EXPECT_EQ(Python("__import__('json').loads(a[0].decode())['keyID']", {file}), m_vault.GetSL5KeyID());
        return test::PeerOverSecure(file, test::PeerDecryptSecure(file, GetCurrentKeySL5(m_vault).Key, m_dir),
                                    expression, m_dir);
    }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
    TempDir m_dir;
    std::string m_path;
    // Members are built in declaration order, so m_settings is ready when the vault is made from
    // it.
    TKeychain m_vault{test::QuietKeychain(m_settings)};
    // Owners of the items MakeLogin returns; emptied in TearDown.
    std::vector<std::unique_ptr<TQlLoginFactory>> m_factories;
};

// Names and values from a page that would end a script string or statement.
const char16_t* const kHostileName = u"a\"b\\c\r\nd\u2028e";
const char16_t* const kHostileValue = u"\"});ran=1;({\"x\":\"\\\" \u2029</script>\r\n\u00e9";
const char* const kHostileNameJson = R"("a\"b\\c\r\nd\u2028e")";
const char* const kHostileValueJson = R"("\"});ran=1;({\"x\":\"\\\" \u2029</script>\r\n\u00e9")";

// Captured names and values holding quotes, backslashes, line and paragraph separators and a
// script end tag must be stored as data. No script runs, the vault's field list reads them back
// unchanged, and the file's JSON holds them exactly.
TEST_F(AddonVault, CapturedFieldsReachTheItemFileAsDataByteForByte) {
    const TQlCapturedFields captured = {
        T(u"user", u"J\u00fcrgen"),
        P(u"pass", kHostileValue),
        {kHostileName, kHostileValue, fkCheckbox},
        {u"x", u"1", fkUnknown},
    };
    TQlLogin& login = MakeLogin("example.com", captured);

    // ran would exist only if a captured value had been run as script by the vault's engine;
    // typeof on an undeclared name gives "undefined" rather than an error.
    std::string ran;
    ASSERT_TRUE(m_vault.EvalString("typeof ran", ran));
    EXPECT_EQ(ran, "undefined");

    // What the vault's own list reads back.
    TQlFields& fields = login.GetFields();
    // All four captured fields are kept, including the checkbox and unknown kinds that are never
    // login fields.
    ASSERT_EQ(fields.GetCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fields.GetField(i).GetName(), captured[std::size_t(i)].Name) << i;
        EXPECT_EQ(fields.GetField(i).GetValue(), captured[std::size_t(i)].Value.Get()) << i;
        EXPECT_EQ(fields.GetField(i).GetKind(), captured[std::size_t(i)].Kind) << i;
    }
    // The user name and password follow the designations, so "user" and "pass" are the fields read
    // here.
    EXPECT_EQ(fields.GetUsername(), u"J\u00fcrgen");
    EXPECT_EQ(fields.GetPassword(), kHostileValue);

    // What openssl and Python's json read from the file.
    EXPECT_EQ(PeerSecure(login, "__import__('json').dumps(s['fields'], separators=(',', ':'))"),
              std::string(R"([{"type":"T","name":"user","value":"J\u00fcrgen","designation":"username"},)") +
                  R"({"type":"P","name":"pass","value":)" + kHostileValueJson +
                  R"(,"designation":"password"},)" + R"({"type":"C","name":)" + kHostileNameJson +
                  R"(,"value":)" + kHostileValueJson + "}," + R"({"type":"","name":"x","value":"1"}])");
    // The user-name hash is SHA-256 of the location key and the name in Windows-1252.
    EXPECT_EQ(PeerSecure(login, "f['openContents']['usernameHash']"),
              Python("hashlib.sha256('example.comJ\\u00fcrgen'.encode('cp1252')).hexdigest()"));
    // The stored strength is GetPasswordStrength of the UTF-8 password. In the expected JSON
    // above, only designated fields carry a designation key, and the unknown kind is written with
    // an empty type.
    EXPECT_EQ(PeerSecure(login, "str(f['openContents']['passwordStrength'])"),
              std::to_string(GetPasswordStrength(Utf16ToUtf8(kHostileValue))));

    // Captured again without a login field: the fields are replaced, hash and strength cleared.
    AssignCapturedFields(login, {T(u"q", u"shoes"), T(u"email", u"bob")});
    // With no update open, capturing again rewrites the file at once; with no login field left,
    // the hash becomes an empty string and the strength 0.
    EXPECT_EQ(PeerSecure(login, "__import__('json').dumps(s['fields'], separators=(',', ':'))"),
              R"([{"type":"T","name":"q","value":"shoes"},{"type":"T","name":"email","value":"bob"}])");
    EXPECT_EQ(
        PeerSecure(login, "repr((f['openContents']['usernameHash'], f['openContents']['passwordStrength']))"),
        "('', 0)");
    // The in-memory list follows the new capture too.
    EXPECT_EQ(login.GetFields().GetCount(), 2);
}

// An open TQlItemUpdate holds back the write: the file stays byte-identical until Commit, and only
// then holds the new password.
TEST_F(AddonVault, AssignedFieldsWaitForTheEndOfAnOpenUpdate) {
    TQlLogin& login = MakeLogin("example.com", {T(u"user", u"alice"), P(u"pass", u"one")});
    const std::string before = ReadFile(ItemFile(login));
    TQlItemUpdate update(login);
    AssignCapturedFields(login, {T(u"user", u"alice"), P(u"pass", u"two")});
    EXPECT_EQ(ReadFile(ItemFile(login)), before);
    update.Commit();
    EXPECT_EQ(PeerSecure(login, "s['fields'][1]['value']"), "two");
}

// The form's id, name, method and action start empty on a fresh login, are stored in the secure
// part as given, with quotes and ampersands kept, and survive a later AssignCapturedFields.
TEST_F(AddonVault, TheFormDescriptionIsKeptInTheSecurePart) {
    TQlLogin& login = MakeLogin("example.com", {T(u"user", u"alice"), P(u"pass", u"one")});
    // Setters on this object write through to the login, as the fresh GetHTML call at the end of
    // the test shows.
    TQlHTML html = GetHTML(login);
    EXPECT_EQ(html.GetHtmlID(), u"");
    EXPECT_EQ(html.GetHtmlName(), u"");
    EXPECT_EQ(html.GetHtmlAction(), u"");
    html.SetHtmlID(u"login-form");
    html.SetHtmlName(kHostileName);
    html.SetHtmlMethod(u"post");
    html.SetHtmlAction(u"https://example.com/session?a=1&b=\"2\"");
    EXPECT_EQ(html.GetHtmlID(), u"login-form");
    EXPECT_EQ(html.GetHtmlName(), kHostileName);
    EXPECT_EQ(html.GetHtmlAction(), u"https://example.com/session?a=1&b=\"2\"");
    EXPECT_EQ(PeerSecure(login,
                         "__import__('json').dumps([s['htmlID'], s['htmlName'], s['htmlMethod'], "
                         "s['htmlAction']], separators=(',', ':'))"),
              std::string(R"(["login-form",)") + kHostileNameJson +
                  R"(,"post","https://example.com/session?a=1&b=\"2\""])");
    // Saving the fields again keeps the description.
    AssignCapturedFields(login, {T(u"user", u"alice"), P(u"pass", u"two")});
    EXPECT_EQ(GetHTML(login).GetHtmlID(), u"login-form");
}

// Each AddCurrentPassword appends the password current at that moment, oldest first, with a time
// in Unix seconds that must fall between before and after.
TEST_F(AddonVault, TheCurrentPasswordGoesIntoTheHistory) {
    TQlLogin& login = MakeLogin("example.com", {T(u"user", u"alice"), P(u"pass", kHostileValue)});
    const std::int64_t before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(AddCurrentPassword(login));
    AssignCapturedFields(login, {T(u"user", u"alice"), P(u"pass", u"second")});
    ASSERT_TRUE(AddCurrentPassword(login));
    const std::int64_t after = QDateTime::currentSecsSinceEpoch();

    EXPECT_EQ(PeerSecure(login, "__import__('json').dumps([h['value'] for h in s['passwordHistory']])"),
              std::string("[") + kHostileValueJson + ", \"second\"]");
    const std::string times = PeerSecure(login, "' '.join(str(h['time']) for h in s['passwordHistory'])");
    // Splits the two times at the single space the join puts between two entries.
    for (const std::string& time : {times.substr(0, times.find(' ')), times.substr(times.find(' ') + 1)}) {
        EXPECT_GE(std::stoll(time), before) << times;
        EXPECT_LE(std::stoll(time), after) << times;
    }
    // Load reads the history back so the count and first value come from what was saved.
    login.GetPasswordHistory().Load();
    ASSERT_EQ(login.GetPasswordHistory().GetCount(), 2);
    EXPECT_EQ(login.GetPasswordHistory().GetEntry(0).value, kHostileValue);
}

// AddCurrentPassword returns false and leaves the file byte-identical both when the password field
// is empty and when the login has no password field; the second login never gains a
// passwordHistory key.
TEST_F(AddonVault, NoHistoryEntryWithoutASavedPassword) {
    // Designated password fields without a value, and a login with none at all.
    TQlLogin& empty = MakeLogin("example.com", {T(u"user", u"alice"), P(u"pass", u"x")});
    // Clear the value through the fields themselves.
    empty.GetFields().Load();
    empty.GetFields().SetPassword(u"");
    empty.GetFields().Save();
    TQlLogin& none = MakeLogin("example.com", {T(u"q", u"shoes")});
    for (TQlLogin* login : {&empty, &none}) {
        const std::string file = ReadFile(ItemFile(*login));
        EXPECT_FALSE(AddCurrentPassword(*login));
        EXPECT_EQ(ReadFile(ItemFile(*login)), file);
    }
    EXPECT_EQ(PeerSecure(none, "str('passwordHistory' in s)"), "False");
}

// Passwords are compared exactly, case included, and only in password-designated fields. The
// location key matches regardless of case but not through a subdomain. The result is a position in
// the webforms scan, or -1.
TEST_F(AddonVault, FindsALoginByItsExactPassword) {
    const TQlLogin& upper = MakeLogin("example.com", {T(u"user", u"alice"), P(u"pass", u"Secret1")});
    const TQlLogin& other = MakeLogin("other.com", {T(u"user", u"alice"), P(u"pass", u"secret1")});
    const TQlLogin& second = MakeLogin("example.com", {T(u"user", u"bob"), P(u"pass", kHostileValue)});
    MakeLogin("example.com", {T(u"user", u"carol"), T(u"pass", u"plain")});  // not designated a password

    struct {
        const char16_t* password;
        const char16_t* key;
        std::string want;
    } const cases[] = {
        {u"Secret1", u"example.com", upper.GetUuid()},
        {u"Secret1", u"EXAMPLE.com", upper.GetUuid()},
        {u"secret1", u"example.com", ""},  // differs only in letter case
        {u"secret1", u"other.com", other.GetUuid()},
        {kHostileValue, u"example.com", second.GetUuid()},
        {u"Secret1", u"www.example.com", ""},
        {u"plain", u"example.com", ""},
        {u"", u"example.com", ""},
    };
    // LoginAt turns the index into a uuid, so a wrong match shows which login was found.
    for (const auto& c : cases)
        EXPECT_EQ(LoginAt(FindLoginByPassword(m_vault, c.password, c.key)), c.want)
            << Utf16ToUtf8(c.password) << " " << Utf16ToUtf8(c.key);

    m_vault.Lock();
    // Once locked, the same query that matched above gives -1.
    EXPECT_EQ(FindLoginByPassword(m_vault, u"Secret1", u"example.com"), -1);
}

// While locked, the stored hash of location key and user name is what matches, so both count
// exactly as given, with no case folding.
TEST_F(AddonVault, FindsALoginByUserNameWhileLocked) {
    MakeLogin("example.com", {T(u"user", u"alice"), P(u"pass", u"a")});
    const TQlLogin& bob = MakeLogin("example.com", {T(u"user", u"bob"), P(u"pass", u"b")});
    const TQlLogin& elsewhere = MakeLogin("other.com", {T(u"user", u"carol"), P(u"pass", u"c")});
    // A damaged login file of the same site is passed over.
    WriteFile(
        m_path + "/data/default/0123456789ABCDEF0123456789ABCDEF.quillet",
        R"({"uuid":"0123456789ABCDEF0123456789ABCDEF","typeName":"webforms.WebForm","locationKey":"example.com",)"
        R"("openContents":{"usernameHash":)");
    // The searches below run on the locked vault, the case this finder serves.
    m_vault.Lock();
    ASSERT_TRUE(m_vault.Locked());

    struct {
        const char16_t* user;
        const char16_t* key;
        std::string want;
    } const cases[] = {
        {u"bob", u"example.com", bob.GetUuid()},
        {u"carol", u"other.com", elsewhere.GetUuid()},
        {u"carol", u"example.com", ""},
        {u"Bob", u"example.com", ""},  // the hash is of the name as typed
        {u"bob", u"EXAMPLE.COM", ""},  // the hash is of the key as given
        {u"dave", u"example.com", ""},
        {u"", u"example.com", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginAt(FindLoginByUsernameHash(m_vault, c.user, c.key)), c.want)
            << Utf16ToUtf8(c.user) << " " << Utf16ToUtf8(c.key);
}

// On a vault with no items, all three searches return -1 rather than failing.
TEST_F(AddonVault, NoLoginsFindNothing) {
    EXPECT_EQ(FindLoginByUsernameHash(m_vault, u"bob", u"example.com"), -1);
    EXPECT_EQ(FindLoginByPassword(m_vault, u"b", u"example.com"), -1);
    EXPECT_EQ(IndexOfItemTitle(m_vault, u"Bank"), -1);
}

TEST_F(AddonVault, FindsAnUntrashedItemByTitleLeavingFoldersOut) {
    // The folder's title "Bank" would match the second search if folders were searched.
    const std::string folder = "00000000000000000000000000000001";
    WriteFile(m_path + "/data/default/" + folder + ".quillet",
              R"({"uuid":")" + folder + R"(","typeName":"system.folder.Regular","title":"Bank"})");
    TQlLogin& trashed = MakeLogin("bank.com", {T(u"user", u"a"), P(u"pass", u"b")}, u"B\u00e4nk");
    trashed.SetTrashed(true);
    const TQlLogin& bank = MakeLogin("bank.com", {T(u"user", u"a"), P(u"pass", u"b")}, u"B\u00e4nk");

    // Listed after all items exist, so the returned index is read against the full list.
    const TQlKeychainItems records = KeychainScans(m_vault).ListItemsByTrashed(false);
    // records.at throws on a bad index, turning an out-of-range result into a test failure.
    auto uuidAt = [&](int index) { return index < 0 ? std::string() : records.at(std::size_t(index)).uuid; };
    EXPECT_EQ(uuidAt(IndexOfItemTitle(m_vault, u"b\u00c4NK")), bank.GetUuid());
    EXPECT_EQ(uuidAt(IndexOfItemTitle(m_vault, u"Bank")), "");
    EXPECT_EQ(uuidAt(IndexOfItemTitle(m_vault, u"Login")), "");
}

// A login saved while every site under a hosting domain shared one key: its
// item file and index row still hold "github.io", and its user-name hash was
// made with that key.
TEST_F(AddonVault, LoginsKeyedUnderOlderRulesAreFoundOnlyForTheirOwnSite) {
    TQlLogin& alice = MakeLogin("github.io", {T(u"user", u"alice"), P(u"pass", u"alice pw")}, u"Alice");
    alice.SetLocation(u"https://alice.github.io/");
    // The login is forced back to the shared key while its location names a subdomain; the asserts
    // below confirm that both the file and contents.js hold "github.io".
    alice.SetLocationKey(u"github.io");
    const std::string file = ReadFile(ItemFile(alice));
    ASSERT_NE(file.find(R"("locationKey":"github.io")"), std::string::npos);
    ASSERT_NE(ReadFile(m_path + "/data/default/contents.js").find(R"("github.io")"), std::string::npos);

    struct {
        const char16_t* key;
        bool found;
    } const cases[] = {
        {u"alice.github.io", true},
        {u"mallory.github.io", false},
        {u"github.io", false},
    };
    // Unlocked, by password: only the host in the stored location matches; another subdomain and
    // the bare hosting key do not.
    for (const auto& c : cases)
        EXPECT_EQ(LoginAt(FindLoginByPassword(m_vault, u"alice pw", c.key)), c.found ? alice.GetUuid() : "")
            << Utf16ToUtf8(c.key);
    m_vault.Lock();
    // Locked, by user-name hash: the same three keys give the same answers.
    for (const auto& c : cases)
        EXPECT_EQ(LoginAt(FindLoginByUsernameHash(m_vault, u"alice", c.key)), c.found ? alice.GetUuid() : "")
            << Utf16ToUtf8(c.key);
    EXPECT_EQ(ReadFile(ItemFile(alice)), file);  // found without being rewritten
}

// The result starts with the asked domain, lower-cased and in its ASCII form, followed by its
// group's other members in list order without repeats. An empty or dotless name gives an empty
// list.
TEST_F(AddonVault, EquivalentDomainsComeFromTheFirstGroupThatHoldsTheDomain) {
    struct {
        const char16_t* domain;
        std::vector<std::u16string> want;
    } const cases[] = {
        {u"", {}},
        {u"about", {}},
        {u"About", {}},
        {u"B.com", {u"b.com", u"a.com", u"c.com"}},
        // A list that names a site in Unicode holds the key the browser's page gives.
        {u"xn--bcher-kva.de", {u"xn--bcher-kva.de", u"books.de"}},
        {u"b\u00fccher.de", {u"xn--bcher-kva.de", u"books.de"}},
        {u"d.com", {u"d.com", u"b.com", u"e.com"}},
        {u"lone.org", {u"lone.org"}},
    };
    // Without a list, every domain stands alone.
    EXPECT_EQ(GetEquivalentDomains(m_vault, u"b.com"), std::vector<std::u16string>{u"b.com"});
    // b.com sits in both the a.com and the d.com groups, and "A.COM" repeats a.com; the cases show
    // that the first group wins and the repeat is dropped.
    ASSERT_TRUE(SaveDomainList(m_path, std::nullopt,
                               {{"a.com", {"b.com", "c.com", "A.COM"}},
                                {"d.com", {"b.com", "e.com"}},
                                {"b\u00fccher.de", {"books.de"}}},
                               1));
    for (const auto& c : cases)
        EXPECT_EQ(GetEquivalentDomains(m_vault, c.domain), c.want) << Utf16ToUtf8(c.domain);
}

TEST_F(AddonVault, EquivalentDomainsUseTheListKeyOfTheVaultsSettings) {
    // Any 64-character value serves; the test only needs the stored and saved keys to match.
    const std::string key(64, 'C');
    ASSERT_TRUE(platform::Registry().WriteString(kSettingsKey, kDomainListKeyName, key));
    ASSERT_TRUE(SaveDomainList(m_path, key, {{"a.com", {"b.com"}}}, 1));
    // The list saved under the settings' key resolves.
    EXPECT_EQ(GetEquivalentDomains(m_vault, u"a.com"), (std::vector<std::u16string>{u"a.com", u"b.com"}));

    // A list under the program's own key no longer decrypts: every domain stands alone.
    ASSERT_TRUE(SaveDomainList(m_path, std::nullopt, {{"a.com", {"b.com"}}}, 2));
    EXPECT_EQ(GetEquivalentDomains(m_vault, u"a.com"), std::vector<std::u16string>{u"a.com"});
}

}  // namespace
}  // namespace quillet::addon
