/*
 * Tests the identity item's accessors against item files written straight into a new, unlocked
 * vault. The fixture encrypts a secure JSON part under the vault's SL5 key, stores it as an item
 * file, and lists the item in contents.js. Open then creates the item through the type-name
 * factory. The round trip sets every member, either inside one TQlItemUpdate or one setter at a
 * time. It reads them back through a second keychain, and also decrypts the saved part with the
 * openssl command line and checks it with Python's json. Other tests cover full-name joining,
 * birth-date validation, unknown messenger kinds, and member groups that cannot be written or
 * saved.
 */
#include "vault/items/identity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>

#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/support/child_process.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/peer_tools.h"
#include "tests/support/quiet_keychain.h"
#include "tests/support/test_env.h"
#include "tests/support/vault_holder.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/files/vault_lock.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/vault_keys.h"
#include "vault/text/ql_consts.h"

namespace quillet {

// Lives in namespace quillet, next to TQlPhone, so gtest finds it by argument-dependent lookup and
// prints all four parts of a phone that differs.
void PrintTo(const TQlPhone& phone, std::ostream* os) {
    *os << "{" << phone.Country << ", " << phone.Area << ", " << phone.Exchange << ", " << phone.Local << "}";
}

namespace {

using platform::Utf8ToUtf16;
using test::FileOf;
using test::Python;
using test::ReadFile;
using test::RunPeer;
using test::TempDir;
using test::WriteFile;

// Gives two lowercase hex digits per byte; for example, the UTF-8 bytes of "é" give "c3a9".
std::string Hex(const std::string& bytes) {
    std::string hex;
    char digits[3];
    // Reading the bytes as unsigned char keeps bytes above 0x7f from being sign-extended, which
    // would print as "ffffffc3" instead of "c3".
    for (unsigned char c : bytes) {
        // The buffer holds two digits and the terminator; each byte needs exactly two digits, so
        // nothing is cut off.
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

// Compares the secure part that Python's json read with lines "name<TAB>s<TAB>hex
// of the UTF-8 text" or "name<TAB>n<TAB>number"; prints the members that differ.
const char* const kCompareScript = R"(import json, sys
d = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))
bad = []
for line in open(sys.argv[2]).read().splitlines():
    name, kind, value = line.split('\t')
    want = bytes.fromhex(value).decode('utf-8') if kind == 's' else int(value)
    if name not in d or type(d[name]) is not type(want) or d[name] != want:
        bad.append((name, d.get(name)))
sys.stdout.write(repr(bad))
)";

// A new vault, unlocked, and identity files written as the item factory writes them.
class Identities : public ::testing::Test {
protected:
    // Every test starts with its own vault made from the template with the password "pw", already
    // opened and unlocked.
    void SetUp() override {
        m_path = CreateKeychainFromTemplate(m_dir / "Vault", u"pw");
        ASSERT_TRUE(m_vault.Open(m_path));
        ASSERT_TRUE(m_vault.Unlock(u"pw"));
    }

    // All identities live in the default folder, one file per uuid.
    std::string ItemPath(const std::string& uuid) const {
        return m_path + "/data/default/" + uuid + ".quillet";
    }

    // The secure text is encrypted under the high level.
    std::string MakeIdentity(const std::string& secureText) {
        // Writes the item file in the item factory's format, with fixed timestamps and the title
        // "Me". The base64 text ends with an escaped NUL, which PeerPlain strips again before
        // decrypting.
        const std::string uuid = NewGuidString();
        const std::string encrypted =
            EncodeBase64(ByteListToChars(m_vault.GetCrypt().EncryptItem(secureText, m_vault.GetSL5KeyID())));
        WriteFile(ItemPath(uuid), "{\"keyID\":\"" + m_vault.GetSL5KeyID() +
                                      "\",\"locationKey\":\"\",\"encrypted\":\"" + encrypted +
                                      "\\u0000\",\"typeName\":\"identities.Identity\",\"location\":\"\","
                                      "\"uuid\":\"" +
                                      uuid +
                                      "\",\"updatedAt\":1600000000,\"createdAt\":1500000000,"
                                      "\"title\":\"Me\",\"contentsHash\":\"0\",\"securityLevel\":\"SL5\"}");
        // m_rows collects one index row per identity, and contents.js is rewritten with all of
        // them each time, so earlier identities of the same test stay listed.
        m_rows += std::string(m_rows.empty() ? "" : ",") + "[\"" + uuid +
                  "\",\"identities.Identity\",\"Me\",\"\",1600000000,\"\",0,\"N\"]";
        WriteFile(m_path + "/data/default/contents.js", "[" + m_rows + "]");
        return uuid;
    }

    // The factory returns a generic item; the cast checks that the identity type name maps to
    // TQlIdentity. Ownership is released from the generic pointer only after the cast and handed
    // to the returned pointer.
    std::unique_ptr<TQlIdentity> Open(const std::string& uuid, TKeychain& vault) {
        std::unique_ptr<TQlItem> item = ItemClassOfTypeName("identities.Identity")->Create(vault, uuid);
        auto* identity = dynamic_cast<TQlIdentity*>(item.get());
        EXPECT_NE(identity, nullptr);
        item.release();
        // Every caller gets the item with its index row already assigned.
        identity->AssignIndexRow();
        return std::unique_ptr<TQlIdentity>(identity);
    }

    // The saved secure part as the openssl command line decrypts it.
    std::string PeerPlain(const std::string& uuid) {
        // Python takes the saved "encrypted" field and drops the trailing NULs. openssl then
        // decrypts it as one-line base64 with AES-128-CBC, using the current SL5 key as passphrase
        // and MD5 key derivation. This is independent of the vault's own decrypting code.
        const std::string base64 =
            Python("__import__('json').loads(a[0].decode())['encrypted'].rstrip('\\0')", {ItemPath(uuid)});
        return RunPeer({"openssl", "enc", "-d", "-aes-128-cbc", "-a", "-A", "-md", "md5", "-pass",
                        "pass:" + GetCurrentKeySL5(m_vault).Key, "-in", FileOf(m_dir, "enc" + uuid, base64)});
    }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
    TempDir m_dir;
    std::string m_path;
    std::string m_rows;
    // Drives the in-use waits of the vault's saves: another process's hold costs no time.
    test::InUseClock m_inUseClock;
    // Declared after m_settings and m_inUseClock because members are built in declaration order
    // and the keychain takes the settings' address and the clock's wait. LockSound does nothing,
    // so tests make no sound.
    TKeychain m_vault{
        {.LockSound = [](const std::string&) {}, .Settings = &m_settings, .InUseWait = m_inUseClock.Wait()}};
};

using TWideSetter = void (TQlIdentity::*)(const std::u16string&);
using TWideGetter = std::u16string (TQlIdentity::*)() const;
using T8BitSetter = void (TQlIdentity::*)(const std::string&);
using T8BitGetter = std::string (TQlIdentity::*)() const;
using TPhoneSetter = void (TQlIdentity::*)(const TQlPhone&);
using TPhoneGetter = TQlPhone (TQlIdentity::*)() const;

// Each row names the JSON member, its setter and getter, and a UTF-8 value. The values include
// accents, quotes, a backslash, CRLF, a script end tag and an emoji that needs a UTF-16 surrogate
// pair, so encoding and escaping must both survive a save.
const struct {
    const char* member;
    TWideSetter set;
    TWideGetter get;
    const char* value;  // UTF-8
} kWideMembers[] = {
    {"firstname", &TQlIdentity::SetFirstName, &TQlIdentity::GetFirstName, "Zo\u00eb"},
    {"initial", &TQlIdentity::SetInitial, &TQlIdentity::GetInitial, "\u00c9"},
    {"lastname", &TQlIdentity::SetLastName, &TQlIdentity::GetLastName, "\u00c5ngstr\u00f6m"},
    {"occupation", &TQlIdentity::SetOccupation, &TQlIdentity::GetOccupation, "Ing\u00e9nieur \"chef\""},
    {"company", &TQlIdentity::SetCompany, &TQlIdentity::GetCompany, "Acme 'Ltd' \\ Co"},
    {"department", &TQlIdentity::SetDepartment, &TQlIdentity::GetDepartment, "R&D \u2713"},
    {"jobtitle", &TQlIdentity::SetJobTitle, &TQlIdentity::GetJobTitle, "Directrice g\u00e9n\u00e9rale"},
    {"address1", &TQlIdentity::SetAddress1, &TQlIdentity::GetAddress1, "Storgatan 1\r\nLgh 1101"},
    {"address2", &TQlIdentity::SetAddress2, &TQlIdentity::GetAddress2, "c/o \u00d8rsted"},
    {"city", &TQlIdentity::SetCity, &TQlIdentity::GetCity, "Malm\u00f6"},
    {"state", &TQlIdentity::SetState, &TQlIdentity::GetState, "Sk\u00e5ne l\u00e4n"},
    {"username", &TQlIdentity::SetUsername, &TQlIdentity::GetUsername, "zo\u00eb.\u00e5"},
    {"reminderq", &TQlIdentity::SetReminderQuestion, &TQlIdentity::GetReminderQuestion,
     "F\u00f6rsta husdjur?"},
    {"remindera", &TQlIdentity::SetReminderAnswer, &TQlIdentity::GetReminderAnswer, "M\u00e5ns </script>"},
    {"forumsig", &TQlIdentity::SetForumSignature, &TQlIdentity::GetForumSignature,
     "\u2014 Zo\u00eb \U0001F600"},
};

// Values set through the 8-bit setters and what must read back. For the website, \xeb and \x80 are
// not valid UTF-8, so they are read as Windows-1252 and come back as "ë" and "€".
const struct {
    const char* member;
    T8BitSetter set;
    T8BitGetter get;
    const char* value;
    const char* want;  // what reads back, UTF-8
} k8BitMembers[] = {
    {"email", &TQlIdentity::SetEmail, &TQlIdentity::GetEmail, "zoe@example.org", "zoe@example.org"},
    {"sex", &TQlIdentity::SetSex, &TQlIdentity::GetSex, "F", "F"},
    {"country", &TQlIdentity::SetCountry, &TQlIdentity::GetCountry, "se", "se"},
    {"zip", &TQlIdentity::SetZip, &TQlIdentity::GetZip, "211 45", "211 45"},
    // UTF-8 passes as it is; other bytes are the system code page (Windows-1252).
    {"website", &TQlIdentity::SetWebsite, &TQlIdentity::GetWebsite, "https://zo\xeb.example/\x80",
     "https://zo\u00eb.example/\u20ac"},
};

// The JSON holds each phone as four string members, made of the prefix plus _country, _area,
// _exchange or _local. One phone has an empty exchange, to check that empty parts are kept.
const struct {
    const char* prefix;
    TPhoneSetter set;
    TPhoneGetter get;
    TQlPhone value;
} kPhones[] = {
    {"defphone", &TQlIdentity::SetDefaultPhone, &TQlIdentity::GetDefaultPhone, {"46", "40", "123", "4567"}},
    {"homephone", &TQlIdentity::SetHomePhone, &TQlIdentity::GetHomePhone, {"+46", "(0)40", "", "99 88"}},
    {"cellphone", &TQlIdentity::SetCellPhone, &TQlIdentity::GetCellPhone, {"1", "555", "010", "9999"}},
    {"busphone",
     &TQlIdentity::SetBusinessPhone,
     &TQlIdentity::GetBusinessPhone,
     {"44", "20", "7946", "0958 x\u00e9"}},
};

// The loops index these rows directly by messenger kind from mkICQ to mkMSN. The rows must
// therefore follow the order of those kinds, and mkICQ must be 0.
const char* const kMessengers[][2] = {{"icq", "123456789"},
                                      {"skype", "zoe.\u00e5ngstr\u00f6m"},
                                      {"aim", "z\u00f6"},
                                      {"yahoo", "zoe@yahoo"},
                                      {"msn", "zo\u00eb@msn"}};

// A leap day, so reading it back needs a check that accepts the 29th of February in a leap year.
const QDate kBirthDate(1984, 2, 29);

// Every accessor, with its saving: inside one update, or each setter on its own.
class IdentityRoundTrip : public Identities, public ::testing::WithParamInterface<bool> {};

// The parameter chooses whether all setters run inside one TQlItemUpdate or each setter saves on
// its own.
TEST_P(IdentityRoundTrip, EveryMemberReadsBackFromAFreshVaultAndPeers) {
    const bool inUpdate = GetParam();
    // The starting part has notes that no setter touches, and values for members that will be
    // overwritten. The notes must survive, which shows setters keep members they do not set.
    const std::string uuid = MakeIdentity(
        R"({"notesPlain":"keep me","firstname":"Old","homephone_local":"1","birthdate_yy":1900})");
    {
        auto identity = Open(uuid, m_vault);
        const std::string before = ReadFile(ItemPath(uuid));
        std::string last = before;
        // Outside an update every setter writes the file; inside one, nothing is written before its end.
        auto written = [&](const std::string& what) {
            const std::string now = ReadFile(ItemPath(uuid));
            if (inUpdate)
                EXPECT_EQ(now, before) << what;
            else
                EXPECT_NE(now, last) << what;
            last = now;
        };
        // An optional holds the update, so the same setter code runs with and without it. Commit
        // below ends the update and writes once.
        std::optional<TQlItemUpdate> update;
        if (inUpdate)
            update.emplace(*identity);
        for (const auto& m : kWideMembers) {
            (identity.get()->*m.set)(Utf8ToUtf16(m.value));
            written(m.member);
        }
        for (const auto& m : k8BitMembers) {
            (identity.get()->*m.set)(m.value);
            written(m.member);
        }
        for (const auto& p : kPhones) {
            (identity.get()->*p.set)(p.value);
            written(p.prefix);
        }
        for (int kind = mkICQ; kind <= mkMSN; ++kind) {
            identity->SetMessenger(kind, Utf8ToUtf16(kMessengers[kind][1]));
            written(kMessengers[kind][0]);
        }
        identity->SetBirthDate(kBirthDate);
        written("birth date");
        if (inUpdate) {
            update->Commit();
            EXPECT_NE(ReadFile(ItemPath(uuid)), before);
        }
        // After an update's commit or after each setter's own save, nothing may be left unsaved.
        EXPECT_EQ(identity->GetDirty(), 0);
    }

    // A second keychain reads only what reached the disk, not anything cached in m_vault or the
    // first item.
    TKeychain fresh(test::QuietKeychain(m_settings));
    ASSERT_TRUE(fresh.Open(m_path));
    ASSERT_TRUE(fresh.Unlock(u"pw"));
    auto identity = Open(uuid, fresh);
    identity->LoadSecureContents();
    for (const auto& m : kWideMembers)
        EXPECT_EQ((identity.get()->*m.get)(), Utf8ToUtf16(m.value)) << m.member;
    for (const auto& m : k8BitMembers)
        EXPECT_EQ((identity.get()->*m.get)(), m.want) << m.member;
    for (const auto& p : kPhones)
        EXPECT_EQ((identity.get()->*p.get)(), p.value) << p.prefix;
    for (int kind = mkICQ; kind <= mkMSN; ++kind) {
        std::u16string text;
        EXPECT_TRUE(identity->GetMessenger(kind, text));
        EXPECT_EQ(text, Utf8ToUtf16(kMessengers[kind][1])) << kMessengers[kind][0];
    }
    EXPECT_EQ(identity->GetBirthDate(), kBirthDate);
    // The full name is built from the first name, the initial and the last name, with one blank
    // between each pair.
    EXPECT_EQ(identity->GetFullName(), u"Zo\u00eb \u00c9 \u00c5ngstr\u00f6m");
    EXPECT_EQ(identity->GetNotes(), u"keep me");

    // What openssl decrypts and Python's json reads.
    std::string expected = "notesPlain\ts\t" + Hex("keep me") + "\n";
    for (const auto& m : kWideMembers)
        expected += std::string(m.member) + "\ts\t" + Hex(m.value) + "\n";
    for (const auto& m : k8BitMembers)
        expected += std::string(m.member) + "\ts\t" + Hex(m.want) + "\n";
    for (const auto& p : kPhones) {
        const std::string prefix = p.prefix;
        expected += prefix + "_country\ts\t" + Hex(p.value.Country) + "\n" + prefix + "_area\ts\t" +
                    Hex(p.value.Area) + "\n" + prefix + "_exchange\ts\t" + Hex(p.value.Exchange) + "\n" +
                    prefix + "_local\ts\t" + Hex(p.value.Local) + "\n";
    }
    for (const auto& m : kMessengers)
        expected += std::string(m[0]) + "\ts\t" + Hex(m[1]) + "\n";
    // Birth-date parts are stored as numbers, and the script's type check rejects them if they
    // were written as strings.
    expected += "birthdate_dd\tn\t29\nbirthdate_mm\tn\t2\nbirthdate_yy\tn\t1984\n";
    const std::string plain = FileOf(m_dir, "plain", PeerPlain(uuid));
    // The script prints "[]" only when every listed member exists with the same type and value;
    // extra members do not count.
    EXPECT_EQ(RunPeer({QUILLET_PYTHON, "-c", kCompareScript, plain, FileOf(m_dir, "expected", expected)}),
              "[]");
}

// Names the two instances after the parameter, so failures show which way of saving broke.
INSTANTIATE_TEST_SUITE_P(Saving, IdentityRoundTrip, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "InOneUpdate" : "EachSetter"; });

// A present first name or initial is followed by one blank, unless it already ends in one, and the
// last name is appended as it is. Null, empty and "undefined" count as absent. So "Zoë" alone
// gives "Zoë ", and "Zoë " with "Å" gives "Zoë Å".
TEST_F(Identities, FullNameJoinsThePartsWithOneBlank) {
    const struct {
        const char* secure;
        const char16_t* want;
    } cases[] = {
        {R"({"firstname":"Zoë","lastname":"Ångström"})", u"Zo\u00eb \u00c5ngstr\u00f6m"},
        {R"({"firstname":"Zoë","initial":"","lastname":""})", u"Zo\u00eb "},
        {R"({"firstname":"Zoë"})", u"Zo\u00eb "},
        {R"({"firstname":"Zoë","initial":"K"})", u"Zo\u00eb K "},
        {R"({"firstname":"Zoë ","lastname":"Å"})", u"Zo\u00eb \u00c5"},
        {R"({"firstname":"Zoë","initial":"K ","lastname":"Å"})", u"Zo\u00eb K \u00c5"},
        {R"({"firstname":null,"initial":"undefined","lastname":"Å"})", u"\u00c5"},
        {R"({"initial":"K","lastname":"Å"})", u"K \u00c5"},
        {R"({"firstname":"","initial":"","lastname":""})", u""},
        {R"({})", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Open(MakeIdentity(c.secure), m_vault)->GetFullName(), c.want) << c.secure;
}

// Digits given as strings are accepted. A missing part, a calendar-invalid day (1983 is no leap
// year), a year of 0 or below, month 13, or text that is not a number all give a null QDate.
TEST_F(Identities, BirthDateReadsOnlyAWholeValidDate) {
    const struct {
        const char* secure;
        QDate want;
    } cases[] = {
        {R"({})", QDate()},
        {R"({"birthdate_dd":29,"birthdate_mm":2,"birthdate_yy":1984})", QDate(1984, 2, 29)},
        {R"({"birthdate_dd":"7","birthdate_mm":"11","birthdate_yy":"1975"})", QDate(1975, 11, 7)},
        {R"({"birthdate_dd":29,"birthdate_mm":2,"birthdate_yy":1983})", QDate()},
        {R"({"birthdate_yy":1984})", QDate()},
        {R"({"birthdate_dd":1,"birthdate_mm":1,"birthdate_yy":0})", QDate()},
        {R"({"birthdate_dd":1,"birthdate_mm":1,"birthdate_yy":-44})", QDate()},
        {R"({"birthdate_dd":1,"birthdate_mm":13,"birthdate_yy":1984})", QDate()},
        {R"({"birthdate_dd":"x","birthdate_mm":null,"birthdate_yy":1984})", QDate()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Open(MakeIdentity(c.secure), m_vault)->GetBirthDate(), c.want) << c.secure;

    // A date that is no date, or one no reader can read back, changes nothing.
    const std::string uuid = MakeIdentity(R"({"birthdate_dd":3,"birthdate_mm":4,"birthdate_yy":1950})");
    const std::string before = ReadFile(ItemPath(uuid));
    auto identity = Open(uuid, m_vault);
    // The null date, day 30 of February, a negative year and a five-digit year are all ignored.
    // The old date stays, nothing becomes dirty, and the file is untouched.
    for (const QDate& date : {QDate(), QDate(1984, 2, 30), QDate(-44, 3, 15), QDate(10000, 1, 1)}) {
        identity->SetBirthDate(date);
        EXPECT_EQ(identity->GetBirthDate(), QDate(1950, 4, 3)) << date.toString().toStdString();
    }
    EXPECT_EQ(identity->GetDirty(), 0);
    EXPECT_EQ(ReadFile(ItemPath(uuid)), before);
}

// Kinds outside mkICQ to mkMSN are rejected before any secure data is needed, so they work even on
// a locked vault.
TEST_F(Identities, UnknownMessengerKindReadsAndWritesNothing) {
    const std::string uuid = MakeIdentity(R"({"icq":"1","msn":"5"})");
    const std::string before = ReadFile(ItemPath(uuid));
    auto identity = Open(uuid, m_vault);
    // Locked, with an unlock that would be refused: an unknown kind does not even ask.
    int requests = 0;
    // Counts each unlock request and refuses it; the comma expression returns false after
    // counting.
    m_vault.OnUnlockRequest = [&](TKeychain&, TWindowHandle) { return ++requests, false; };
    m_vault.Lock();
    for (int kind : {5, -1, 100}) {
        std::u16string text = u"as it was";
        EXPECT_FALSE(identity->GetMessenger(kind, text));
        EXPECT_EQ(text, u"as it was");
        identity->SetMessenger(kind, u"new");
    }
    // No unlock was asked for, because the unknown kinds were rejected first.
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(identity->GetDirty(), 0);
    EXPECT_EQ(ReadFile(ItemPath(uuid)), before);
    std::u16string text;
    // A valid kind on the locked vault asks for an unlock once, and the refusal surfaces as
    // EQlLoginCancel.
    EXPECT_THROW(identity->GetMessenger(mkMSN, text), EQlLoginCancel);
    EXPECT_EQ(requests, 1);
}

// A phone (four members) and a birth date (three) are written as groups. A setter that cannot
// reach the secure data throws before changing any part of its group, and nothing becomes dirty.
TEST_F(Identities, AGroupThatCannotBeWrittenLeavesEveryMemberAsItWas) {
    const std::string secure =
        R"({"homephone_country":"46","homephone_area":"40","homephone_exchange":"1","homephone_local":"2",)"
        R"("birthdate_dd":3,"birthdate_mm":4,"birthdate_yy":1950})";
    const TQlPhone oldPhone{"46", "40", "1", "2"}, newPhone{"1", "555", "010", "9999"};

    // The vault is locked and the user refuses to unlock it.
    const std::string uuid = MakeIdentity(secure);
    const std::string before = ReadFile(ItemPath(uuid));
    auto identity = Open(uuid, m_vault);
    m_vault.OnUnlockRequest = [](TKeychain&, TWindowHandle) { return false; };
    m_vault.Lock();
    EXPECT_THROW(identity->SetHomePhone(newPhone), EQlLoginCancel);
    EXPECT_THROW(identity->SetBirthDate(QDate(2001, 9, 8)), EQlLoginCancel);
    EXPECT_EQ(identity->GetDirty(), 0);
    EXPECT_EQ(ReadFile(ItemPath(uuid)), before);
    m_vault.OnUnlockRequest = nullptr;
    // Once unlocked, the getters still return the old phone and date, so the refused setters left
    // no partial change in memory.
    ASSERT_TRUE(m_vault.Unlock(u"pw"));
    EXPECT_EQ(identity->GetHomePhone(), oldPhone);
    EXPECT_EQ(identity->GetBirthDate(), QDate(1950, 4, 3));

    // A secure part that decrypts to damaged text, outside and inside an update.
    const std::string damaged = MakeIdentity(R"({"homephone_local":)");
    const std::string damagedBefore = ReadFile(ItemPath(damaged));
    auto broken = Open(damaged, m_vault);
    EXPECT_THROW(broken->SetHomePhone(newPhone), EQuillet);
    // Inside an update the setters still throw at once instead of queuing changes, so the commit
    // finds nothing to write.
    TQlItemUpdate update(*broken);
    EXPECT_THROW(broken->SetBirthDate(QDate(2001, 9, 8)), EQuillet);
    EXPECT_THROW(broken->SetCellPhone(newPhone), EQuillet);
    EXPECT_EQ(broken->GetDirty(), 0);
    update.Commit();
    EXPECT_EQ(ReadFile(ItemPath(damaged)), damagedBefore);
}

// When a save fails, the whole phone stays set in memory and dirty; only the file keeps its old
// value, and a later Save writes it.
TEST_F(Identities, AGroupWhoseSaveFailsStaysWholeAndPending) {
    const std::string uuid = MakeIdentity(R"({"busphone_local":"old"})");
    const std::string before = ReadFile(ItemPath(uuid));
    auto identity = Open(uuid, m_vault);
    const TQlPhone phone{"44", "20", "7946", "0958"};
    // Another process holds the vault for longer than a save waits.
    test::WhileAnotherProcessHoldsTheVault(
        ItemPath(uuid), [&] { EXPECT_THROW(identity->SetBusinessPhone(phone), EQuillet); });
    // The fake clock reports that the in-use wait ran to the point where it gives up, without any
    // real waiting.
    EXPECT_EQ(m_inUseClock.Waited(), test::InUseClock::GaveUp());
    EXPECT_EQ(ReadFile(ItemPath(uuid)), before);
    EXPECT_NE(identity->GetDirty(), 0);
    identity->Save();
    EXPECT_EQ(identity->GetDirty(), 0);
    // A fresh keychain shows that the pending phone reached the disk on the later Save.
    TKeychain fresh(test::QuietKeychain(m_settings));
    ASSERT_TRUE(fresh.Open(m_path));
    ASSERT_TRUE(fresh.Unlock(u"pw"));
    EXPECT_EQ(Open(uuid, fresh)->GetBusinessPhone(), phone);
}

}  // namespace
}  // namespace quillet
