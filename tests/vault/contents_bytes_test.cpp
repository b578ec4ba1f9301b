// What the index writers put on disk, byte for byte, for a vault whose index
// holds rows of every form they meet, compared with tests/fixtures/contents/.
// QUILLET_WRITE_CONTENTS_FIXTURES=1 writes the fixtures instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/peer_tools.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/files/contents_text.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::Python;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr int kRows = 200;

std::string FixturePath(const std::string& name) {
    return std::string(QUILLET_FIXTURES_DIR) + "/contents/" + name;
}

std::string RowUuid(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "5A17%028X", i);
    return text;
}

// Row i of the index as the writers print it; some rows in the forms older
// writers and other tools leave: short, long, odd values, escapes, bytes
// that are not ASCII.
std::string PrintedRow(int i) {
    const std::string uuid = "\"" + RowUuid(i) + "\"";
    const std::string date = std::to_string(1600000000 + i);
    switch (i % 20) {
        case 1:
            return "[" + uuid +
                   ",\"webforms.WebForm\",\"Caf\xC3\xA9 \\\"quoted\\\" back\\\\slash\",\"ex.com\"," + date +
                   ",\"\",40,\"N\"]";
        case 2:
            return "[" + uuid +
                   ",\"webforms.WebForm\",\"Tab\\tline\\nfeed\\u0001\\u001f\\b\\f\\r\",\"ex.com\"," + date +
                   ",\"\",0,\"N\"]";
        case 3:  // before the strength and trashed columns
            return "[" + uuid + ",\"webforms.WebForm\",\"Short\",\"ex.com\"," + date + ",\"\"]";
        case 4:  // a column of a later writer
            return "[" + uuid + ",\"webforms.WebForm\",\"Long\",\"ex.com\"," + date +
                   ",\"\",0,\"N\",\"extra\",7]";
        case 5:
            return "[" + uuid + ",\"wallet.financial.CreditCard\",\"\xF0\x9F\x98\x80 card\",\"\",-" + date +
                   ",\"" + RowUuid(kRows + 1) + "\",0,\"y\"]";
        case 6:
            return "[" + uuid + ",\"securenotes.SecureNote\",\"Odd values\",null,true,false,0,\"N\"]";
        case 7:
            return "[" + uuid + ",\"webforms.WebForm\",\"Latin-1 \xE9 byte\",\"ex.com\"," + date +
                   ",\"\",0,\"N\"]";
        default:
            return "[" + uuid + ",\"webforms.WebForm\",\"Login " + std::to_string(i) + "\",\"example.com\"," +
                   date + ",\"\",0,\"N\"]";
    }
}

std::string PrintedIndex() {
    std::string text = "[";
    for (int i = 0; i < kRows; ++i)
        text += (i ? "," : "") + PrintedRow(i);
    return text + "]";
}

// The same rows as older software wrote them: blanks and line breaks, escapes
// of characters that need none, a slash escaped, a number with an exponent.
std::string LegacyIndex() {
    std::string text = "[\r\n";
    for (int i = 0; i < 12; ++i)
        text += std::string(i ? ",\r\n" : "") + "  [\"" + RowUuid(i) +
                "\", \"webforms.WebForm\", \"Caf\\u00e9 \\/ \\u0041 " + std::to_string(i) +
                "\", \"example.com\", 1.6e9, \"\", 0, \"N\"]";
    return text + "\r\n]\r\n";
}

// A vault made from the template, unlocked, whose index is the given text and
// which has item files for the rows the cases change.
class ContentsBytes : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = CreateKeychainFromTemplate(m_dir / "Vault", u"right");
        ASSERT_TRUE(m_vault.Open(m_path));
        ASSERT_TRUE(m_vault.Unlock(u"right"));
    }

    std::string Contents() const { return m_vault.GetContentsFileName(); }

    void WriteItemFile(int i) {
        const std::string keyID = m_vault.GetSL5KeyID();
        const std::string encrypted =
            EncodeBase64(ByteListToChars(m_vault.GetCrypt().EncryptItem(R"({"notesPlain":"n"})", keyID)));
        WriteFile(m_path + "/data/default/" + RowUuid(i) + ".quillet",
                  R"({"keyID":")" + keyID + R"(","locationKey":"example.com","encrypted":")" + encrypted +
                      R"(\u0000","typeName":"webforms.WebForm","location":"","uuid":")" + RowUuid(i) +
                      R"(","updatedAt":1600000000,"createdAt":1500000000,"title":"Login","contentsHash":"0",)"
                      R"("securityLevel":"SL5","openContents":{"autosubmit":"default","scope":"Regular"}})");
    }

    std::unique_ptr<TQlItem> Item(int i) {
        auto item = QlLoginClass.Create(m_vault, RowUuid(i));
        item->AssignIndexRow();
        return item;
    }

    // The index now against the fixture of that name (or written to it).
    void ExpectFixture(const std::string& name, const std::string& index) {
        if (std::getenv("QUILLET_WRITE_CONTENTS_FIXTURES")) {
            fs::create_directories(fs::path(FixturePath(name)).parent_path());
            WriteFile(FixturePath(name), index);
            return;
        }
        const std::string expected = ReadFile(FixturePath(name));
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_TRUE(index == expected)
            << name << ": the index differs from the fixture at byte "
            << std::mismatch(index.begin(), index.end(), expected.begin(), expected.end()).first -
                   index.begin();
    }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;
    TempDir m_dir;
    std::string m_path;
    test::InUseClock m_inUseClock;
    TKeychain m_vault{{.Settings = &m_settings, .InUseWait = m_inUseClock.Wait()}};
};

// Each change on the index as the writers print it, then the same on the
// result: the new row, a title with escapes on a short row, the trash on
// that short row, a long row and the new one, a folder.
TEST_F(ContentsBytes, ChangesOnAPrintedIndexWriteTheSameBytes) {
    WriteFile(Contents(), PrintedIndex());
    for (const int i : {3, 4, 8})
        WriteItemFile(i);

    TQlLoginFactory factory(m_vault, "", "example.org",
                            u"New \"one\" \\ caf\u00e9 \u2028 \U0001F600 \x01 \u00ff");
    ASSERT_NE(factory.Item(), nullptr) << factory.Error();
    ASSERT_TRUE(factory.SaveContents()) << factory.Error();
    // The id and the time of the new row are the run's own.
    auto placeheld = [&](std::string text) {
        for (const auto& [value, mark] :
             {std::pair{factory.Uuid(), std::string("@NEW_UUID@")},
              std::pair{std::to_string(factory.CreatedAt()), std::string("@NOW@")}})
            for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at))
                text.replace(at, value.size(), mark);
        return text;
    };
    ExpectFixture("printed_add.js", placeheld(ReadFile(Contents())));

    {
        auto item = Item(3);
        TQlItemUpdate update(*item);
        item->SetTitle(u"Edited \"x\" \\ \u00fc \t \U0001F511");
        item->SetUpdatedAt(UnixToLocalDateTime(1700000000));
        update.Commit();
    }
    ExpectFixture("printed_edit.js", placeheld(ReadFile(Contents())));

    Item(3)->SetTrashed(true);  // padded to the trashed column first
    Item(4)->SetTrashed(true);
    factory.Item()->SetTrashed(true);
    ExpectFixture("printed_trash.js", placeheld(ReadFile(Contents())));

    Item(8)->SetFolderUuid(RowUuid(kRows + 1));
    ExpectFixture("printed_folder.js", placeheld(ReadFile(Contents())));
}

// An index older software wrote goes through the engine as before: a change
// prints the whole index anew.
TEST_F(ContentsBytes, ChangeOnALegacyIndexPrintsItAnew) {
    WriteFile(Contents(), LegacyIndex());
    WriteItemFile(2);
    Item(2)->SetTitle(u"Changed");
    ExpectFixture("legacy_edit.js", ReadFile(Contents()));
}

// Only text exactly as the writers print it is spliced; any other form goes
// through the engine, which prints it anew.
TEST(ContentsText, TakesOnlyThePrintedForm) {
    const std::optional<TQlContentsText> printed = TQlContentsText::Parse(PrintedIndex());
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->Count(), kRows);
    EXPECT_EQ(printed->Find(RowUuid(7)), 7);
    EXPECT_EQ(printed->Find(RowUuid(kRows + 1)), -1);  // a folder id in another column is no row
    EXPECT_FALSE(TQlContentsText::Parse(LegacyIndex()));

    // The index's opening bracket and the start of its one row.
    const std::string row = "[[\"" + RowUuid(1) + "\",";
    struct Case {
        const char* name;
        std::string text;
        bool taken;
    };
    for (const Case& c : std::vector<Case>{
             {"empty file", "", true},
             {"no rows", "[]", true},
             {"empty row", "[[]]", true},
             {"odd values", row + "true,false,null,0,-12,\"\\u001f\\u0000\\\\\"]]", true},
             {"bytes beyond ASCII", row + "\"\xFF\xC3\xA9\x7F\"]]", true},
             {"blank", "[ ]", false},
             {"line break", row + "1]\n]", false},
             {"byte-order mark", "\xEF\xBB\xBF[]", false},
             {"text behind", "[]x", false},
             {"escaped slash", row + "\"a\\/b\"]]", false},
             {"escaped letter", row + "\"\\u0041\"]]", false},
             {"escaped non-ASCII", row + "\"\\u00e9\"]]", false},
             {"upper-case escape", row + "\"\\u001F\"]]", false},
             {"long escape of a tab", row + "\"\\u0009\"]]", false},
             {"raw control character", row + "\"a\tb\"]]", false},
             {"fraction", row + "1.5]]", false},
             {"exponent", row + "1e3]]", false},
             {"minus zero", row + "-0]]", false},
             {"leading zero", row + "012]]", false},
             {"sixteen digits", row + "1234567890123456]]", false},
             {"first column a number", "[[1,\"a\"]]", false},
             {"row not a list", "[\"" + RowUuid(1) + "\"]", false},
             {"nested list", row + "[1]]]", false},
             {"object", row + "{\"a\":1}]]", false},
             {"unclosed", row + "1]", false},
             {"single quotes", "[['" + RowUuid(1) + "']]", false},
         })
        EXPECT_EQ(TQlContentsText::Parse(c.text).has_value(), c.taken) << c.name;
}

TEST(ContentsText, SplicesRowsAsThePrinterPrintsThem) {
    std::optional<TQlContentsText> index = TQlContentsText::Parse("");
    ASSERT_TRUE(index);
    ASSERT_TRUE(index->Append({std::string("A"), std::int64_t{-5}, std::string("q\"\\\x01\n\xC3\xA9")}));
    ASSERT_TRUE(index->Append({std::string("B")}));
    EXPECT_EQ(index->Text(), "[[\"A\",-5,\"q\\\"\\\\\\u0001\\n\xC3\xA9\"],[\"B\"]]");
    // Padded as the engine's writers pad: "" up to the strength, 0, then "N".
    ASSERT_TRUE(index->SetColumns(1, {{7, std::string("Y")}}));
    ASSERT_TRUE(index->SetColumns(0, {{1, std::int64_t{7}}}));
    EXPECT_EQ(index->Text(),
              "[[\"A\",7,\"q\\\"\\\\\\u0001\\n\xC3\xA9\"],[\"B\",\"\",\"\",\"\",\"\",\"\",0,\"Y\"]]");
    EXPECT_EQ(index->Find("B"), 1);
    // A number the engine cannot hold exactly changes nothing: the engine prints it.
    const std::string before = index->Text();
    EXPECT_FALSE(index->SetColumns(0, {{4, std::int64_t{1} << 54}}));
    EXPECT_FALSE(index->Append({std::string("C"), -(std::int64_t{1} << 54)}));
    EXPECT_EQ(index->Text(), before);
}

// Two vault objects (each with its own caches, as two programs have) and a
// process of its own take turns writing one index: no writer loses a row
// another wrote, whether the text it finds is its own, another's in the
// printed form, or another's in an older form.
TEST_F(ContentsBytes, OtherWritersRowsAreKept) {
    WriteFile(Contents(), PrintedIndex());
    for (const int i : {10, 11, 12})
        WriteItemFile(i);
    TQlSettings otherSettings;
    TKeychain other{{.Settings = &otherSettings, .InUseWait = m_inUseClock.Wait()}};
    ASSERT_TRUE(other.Open(m_path));
    ASSERT_TRUE(other.Unlock(u"right"));
    auto itemOf = [](TKeychain& vault, int i) {
        auto item = QlLoginClass.Create(vault, RowUuid(i));
        item->AssignIndexRow();
        return item;
    };
    // The rows the turns change, in the order of the index.
    auto rows = [&] {
        return Python(
            "'|'.join(r[0] + ':' + str(r[2]) + ':' + str(r[7]) for r in __import__('json').loads("
            "a[0].decode('latin-1')) if r[0] in ['" +
                RowUuid(10) + "', '" + RowUuid(11) + "', '" + RowUuid(12) + "', 'PEER'])",
            {Contents()});
    };

    itemOf(m_vault, 10)->SetTrashed(true);
    itemOf(other, 11)->SetTitle(u"By the other");
    // Another program's row, printed as the writers print theirs.
    Python(
        "str(open(sys.argv[1], 'w', encoding='latin-1').write(__import__('json').dumps(__import__('json')"
        ".loads(a[0].decode('latin-1')) + [['PEER', 'x', 'Peer', '', 1, '', 0, 'N']], separators=(',', ':'), "
        "ensure_ascii=False)))",
        {Contents()});
    itemOf(m_vault, 12)->SetTitle(u"Mine again");
    EXPECT_EQ(rows(), RowUuid(10) + ":Login 10:Y|" + RowUuid(11) + ":By the other:N|" + RowUuid(12) +
                          ":Mine again:N|PEER:Peer:N");

    // The same text rewritten by another program with blanks: read anew through the engine.
    Python(
        "str(open(sys.argv[1], 'w', encoding='latin-1').write(__import__('json').dumps(__import__('json')"
        ".loads(a[0].decode('latin-1')), ensure_ascii=False)))",
        {Contents()});
    itemOf(other, 10)->SetTrashed(false);
    TQlLoginFactory factory(m_vault, "", "example.org", u"Added");
    ASSERT_TRUE(factory.SaveContents()) << factory.Error();
    itemOf(other, 11)->SetTitle(u"By the other again");
    EXPECT_EQ(rows(), RowUuid(10) + ":Login 10:N|" + RowUuid(11) + ":By the other again:N|" + RowUuid(12) +
                          ":Mine again:N|PEER:Peer:N");
    auto added = QlLoginClass.Create(other, factory.Uuid());
    EXPECT_EQ(added->GetIndex(), kRows + 1);
    // What is on disk is in the printed form again, as the engine prints it.
    EXPECT_TRUE(TQlContentsText::Parse(ReadFile(Contents())));
}

}  // namespace
}  // namespace quillet
