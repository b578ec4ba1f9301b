/*
 * Tests the open-contents helpers: the default openContents member each item class gets, the
 * username hash, the readers of an item's openContents options, and the contents hash over an
 * item's members. The hashes are checked against separate tools run through the shell. iconv piped
 * into sha256sum checks the username hash. A Python script, contents_hash.py, fed the same cases
 * as a JSON array, checks the contents hash. The readers get objects parsed by the script engine,
 * with values of the wrong type, odd case or missing members.
 */
#include "vault/items/open_contents.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <sstream>

#include "platform/unicode.h"
#include "tests/support/test_env.h"
#include "vault/script/script_engine.h"

namespace quillet {
namespace {

// Class names match exactly: a longer name, a different case or an empty name gets no default.
TEST(DefaultOpenContents, GoesWithExactlyTheLoginAndPasswordClasses) {
    IQlOpenContents& oc = GetOpenContents();
    EXPECT_EQ(oc.GetDefaultOpenContents("TQlLogin"),
              R"("openContents":{"autosubmit":"default","passwordStrength":0,"usernameHash":""})");
    EXPECT_EQ(oc.GetDefaultOpenContents("TQlPassword"), R"("openContents":{"passwordStrength":0})");
    for (const char* other : {"TQlLoginEx", "TQlNote", "TQlIdentity", "TQlWalletItem", "tqllogin", ""})
        EXPECT_EQ(oc.GetDefaultOpenContents(other), "") << other;

    // Valid members of an item file's object.
    const auto doc =
        QJsonDocument::fromJson(QByteArray::fromStdString("{" + oc.GetDefaultOpenContents("TQlLogin") + "}"));
    // Wrapped in braces the fragment must be a JSON object, so it is a complete member ready to go
    // into an item file's object.
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(doc.object().value("openContents").toObject().value("passwordStrength").toInt(-1), 0);
}

// sha256sum of what the shell's iconv makes of the text; empty when iconv refuses it.
std::string ShellHash(const std::string& utf8, const char* toCharset) {
    test::TempDir dir;
    test::WriteFile(dir.Path() / "in.txt", utf8);
    // Because of &&, sha256sum runs only when iconv succeeds, so a refused text leaves nothing to
    // read and the function returns "".
    const std::string command = "iconv -f UTF-8 -t " + std::string(toCharset) + " '" + (dir / "in.txt") +
                                "' > '" + (dir / "out.bin") + "' 2>/dev/null && sha256sum < '" +
                                (dir / "out.bin") + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    // sha256sum prints the 64 hex digits first and a file marker after them; only the digits are
    // kept.
    return read ? std::string(line, 64) : std::string();
}

// The hash covers the location key followed by the name, converted to Windows-1252, in lower-case
// hex as sha256sum prints it.
TEST(UsernameHash, IsTheSha256OfTheWindows1252Bytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.com", "bob"},
        {"example.com", ""},  // the location key alone
        {"", ""},
        {"b\xC3\xBC"
         "cher.de",
         "J\xC3\xBCrgen \xE2\x82\xAC"},                    // ü and the euro sign, 0x80 in that code page
        {"shop.example", "\xC5\x93\xC5\xA0\xE2\x80\x9C"},  // letters only Windows-1252 has above 0x7F
    };
    for (const auto& [key, name] : cases) {
        const std::string want = ShellHash(std::string(key) + name, "CP1252");
        // A missing iconv or sha256sum stops the test here instead of comparing against "".
        ASSERT_EQ(want.size(), 64u) << key << name;
        EXPECT_EQ(platform::Utf16ToUtf8(GetOpenContents().GetUsernameHash(platform::Utf8ToUtf16(key),
                                                                          platform::Utf8ToUtf16(name))),
                  want)
            << key << name;
    }
}

TEST(UsernameHash, HashesUtf8WhenTheCodePageCannotHoldTheName) {
    const std::string key = "example.com", name = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";  // Cyrillic
    EXPECT_EQ(ShellHash(key + name, "CP1252"), "");                                    // iconv refuses it too
    const std::u16string hash =
        GetOpenContents().GetUsernameHash(platform::Utf8ToUtf16(key), platform::Utf8ToUtf16(name));
    // A name Windows-1252 cannot hold is hashed over its UTF-8 bytes instead.
    EXPECT_EQ(platform::Utf16ToUtf8(hash), ShellHash(key + name, "UTF-8"));
    // Two such names must not meet in one hash, as they would with "?" in their place.
    EXPECT_NE(hash, GetOpenContents().GetUsernameHash(u"example.com", u"\u0418\u0432\u0430\u043C"));
}

// ParseJSON8 takes UTF-8 text; a fixture that fails to parse is reported with its text.
IQlObjectPtr Parse(TQlScriptEngine& engine, const std::string& json) {
    IQlObjectPtr object;
    EXPECT_TRUE(engine.ParseJSON8(json, object)) << json;
    return object;
}

// passwordStrength is read from a number or a numeric string, negatives kept, and anything else
// gives 0. scope maps regular, basicauth and never to 1, 2 and 3; autosubmit maps always and never
// to 1 and 2. Both ignore case, and unknown or missing words give 0. Only members inside
// openContents count, and an openContents that is null or a string gives 0 for all three.
TEST(OpenContentsReaders, ReadTheItemsOptions) {
    TQlScriptEngine engine;
    struct {
        const char* item;
        int strength, scope, autosubmit;
    } const cases[] = {
        {R"({"openContents":{"passwordStrength":52,"scope":"Regular","autosubmit":"always"}})", 52, 1, 1},
        {R"({"openContents":{"passwordStrength":"87","scope":"regular","autosubmit":"NEVER"}})", 87, 1, 2},
        {R"({"openContents":{"passwordStrength":"null","scope":"BASICAUTH","autosubmit":"default"}})", 0, 2,
         0},
        {R"({"openContents":{"passwordStrength":"Undefined","scope":"never"}})", 0, 3, 0},
        {R"({"openContents":{"passwordStrength":null,"scope":"Always","autosubmit":"sometimes"}})", 0, 0, 0},
        {R"({"openContents":{"passwordStrength":"strong","scope":""}})", 0, 0, 0},
        {R"({"openContents":{"passwordStrength":-4}})", -4, 0, 0},
        {R"({"openContents":{}})", 0, 0, 0},
        {R"({"openContents":null,"passwordStrength":40,"scope":"Never"})", 0, 0, 0},
        {R"({"openContents":"scope","autosubmit":"always"})", 0, 0, 0},
        {R"({})", 0, 0, 0},
    };
    const IQlOpenContents& oc = GetOpenContents();
    for (const auto& c : cases) {
        const IQlObjectPtr item = Parse(engine, c.item);
        EXPECT_EQ(oc.GetPasswordStrength(item), c.strength) << c.item;
        EXPECT_EQ(oc.GetScope(item), c.scope) << c.item;
        EXPECT_EQ(oc.GetAutosubmit(item), c.autosubmit) << c.item;
    }
    // A null item gives 0 or null rather than failing.
    EXPECT_EQ(oc.GetScope(nullptr), 0);
    EXPECT_EQ(TOpenContents::GetItemOpenContents(nullptr), nullptr);
}

TEST(ContentsHash, SortsNamesIgnoringCaseByCollation) {
    TQlScriptEngine engine;
    // In byte order "Alpha" and "Zeta" would come before every lower-case name; here they fall
    // where a case-blind reading puts them.
    const TQlStringsA names = TOpenContents::GetNames(
        Parse(engine, R"({"typeName":1,"Zeta":1,"ab":1,"a1":1,"a_b":1,"Alpha":1,"beta":1})"));
    // Punctuation before digits before letters, as the user reads them; not byte order.
    EXPECT_EQ(names, (TQlStringsA{"a_b", "a1", "ab", "Alpha", "beta", "typeName", "Zeta"}));
}

// The inputs the contents hash takes besides the engine; each case goes to both the C++ and the
// Python version.
struct HashCase {
    const char* secure;  // nullptr: the form for an empty secure part
    bool trashed;
    std::string securityLevel, folderUuid;
    std::u16string location, title;
    std::string typeName;
};

// What the plain Python version of the walk makes of the same cases.
std::vector<std::string> PythonHashes(const std::vector<HashCase>& cases) {
    // Builds the array in case order, with null for the empty form of the secure part. The script
    // reads it from standard input and writes one hash per line, so the result lines up with cases
    // by index.
    QJsonArray input;
    for (const auto& c : cases) {
        input.append(QJsonObject{
            {"secure", c.secure ? QJsonValue(QString::fromUtf8(c.secure)) : QJsonValue(QJsonValue::Null)},
            {"trashed", c.trashed},
            {"securityLevel", QString::fromStdString(c.securityLevel)},
            {"folderUuid", QString::fromStdString(c.folderUuid)},
            {"location", QString::fromStdU16String(c.location)},
            {"title", QString::fromStdU16String(c.title)},
            {"typeName", QString::fromStdString(c.typeName)}});
    }
    test::TempDir dir;
    test::WriteFile(dir.Path() / "cases.json", QJsonDocument(input).toJson().toStdString());
    const std::string command = QUILLET_PYTHON " '" QUILLET_FIXTURES_DIR "/../vault/contents_hash.py' < '" +
                                (dir / "cases.json") + "' > '" + (dir / "hashes.txt") + "'";
    // A non-zero exit from the script fails the calling test; the hash file is read all the same.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::istringstream lines(test::ReadFile(dir.Path() / "hashes.txt"));
    std::vector<std::string> hashes;
    for (std::string line; std::getline(lines, line);)
        hashes.push_back(line);
    return hashes;
}

// Picks the overload without a secure object when secure is null, as the Python side receives
// null.
std::string OurHash(TQlScriptEngine& engine, const HashCase& c) {
    const IQlOpenContents& oc = GetOpenContents();
    if (!c.secure)
        return oc.GetContentsHash(engine, c.trashed, c.securityLevel, c.folderUuid, c.location, c.title,
                                  c.typeName);
    return oc.GetContentsHash(engine, Parse(engine, c.secure), c.trashed, c.securityLevel, c.folderUuid,
                              c.location, c.title, c.typeName);
}

TEST(ContentsHash, MatchesZlibsCrc32OverTheWalk) {
    const std::string folder = "0123456789ABCDEF0123456789ABCDEF";
    // Covers non-ASCII text, a trashed item, nested objects and arrays, nulls, numbers, booleans
    // and a capitalised key.
    const std::vector<HashCase> cases = {
        // A login: an array of field objects, non-ASCII values held one byte a character.
        {R"({"fields":[{"name":"username","value":"Jürgen","type":"T","designation":"username"},)"
         R"({"name":"password","value":"päss wörd €","type":"P","designation":"password"}],)"
         R"("htmlForm":{"htmlMethod":"post","htmlAction":"/login"}})",
         false, "SL5", folder, u"https://bücher.example/login", u"Bücher ✓", "webforms.WebForm"},
        // A note in the trash: its folder is not fed.
        {R"({"notesPlain":"Line one\r\nZeile zwei: äöü"})", true, "SL3", folder, u"", u"Notiz",
         "securenotes.SecureNote"},
        // An identity: numbers as their script text, nested objects, a null, an empty array.
        {R"({"firstname":"Anna","lastname":"Müller","birthdate":631152000,"number":1.5,)"
         R"("address":{"city":"Köln","zip":"50667"},"nickname":null,"phones":[]})",
         false, "SL5", "", u"", u"Anna", "identities.Identity"},
        // A generated password.
        {R"({"password":"x7$Kq!'\"{"})", false, "SL5", "", u"", u"Generated Password", "passwords.Password"},
        // A wallet item: booleans and numbers in an array, arrays in arrays, a null that adds
        // nothing, and a capital that byte order would sort first.
        {R"({"cardholder":"A B","type":"visa","ccnum":"4111111111111111","cvv":"123",)"
         R"("flags":[true,false,7,"x",null,[["deep"]]],"notesPlain":"","ZipCode":"12345"})",
         false, "SL5", folder, u"", u"Visa", "wallet.financial.CreditCard"},
        // A folder: an empty secure part, with and without a parent; and nothing at all.
        {nullptr, false, "SL5", "", u"", u"Familie Müller", "system.folder.Regular"},
        {nullptr, false, "SL5", folder, u"", u"Sub", "system.folder.Regular"},
        {nullptr, false, "", "", u"", u"", ""},
        {"{}", false, "", "", u"", u"", ""},
    };
    TQlScriptEngine engine;
    const auto want = PythonHashes(cases);
    ASSERT_EQ(want.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(OurHash(engine, cases[i]), want[i]) << "case " << i;
    // An empty secure object and no secure part at all give the same hash.
    EXPECT_EQ(OurHash(engine, cases[7]), OurHash(engine, cases[8]));
}

TEST(ContentsHash, HasNoLeadingZeros) {
    std::vector<HashCase> cases;
    for (int i = 0; i < 100; ++i)
        cases.push_back({nullptr, false, "SL5", "", u"",
                         u"Folder " + platform::Utf8ToUtf16(std::to_string(i)), "system.folder.Regular"});
    TQlScriptEngine engine;
    const auto want = PythonHashes(cases);
    ASSERT_EQ(want.size(), cases.size());
    bool shortOne = false;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string hash = OurHash(engine, cases[i]);
        EXPECT_EQ(hash, want[i]);
        // The hash is not padded to a fixed width, so a small CRC comes out shorter than eight
        // characters; among these 100 titles at least one does, and the Python version must print
        // it the same way.
        shortOne |= hash.size() < 8;
    }
    EXPECT_TRUE(shortOne);
}

}  // namespace
}  // namespace quillet
