/*
 * Tests the text table reader TQlStrings: key lookup rules on one UTF-16 table, the encodings a
 * leading byte-order mark selects, and the shared table returned by GetLocalizableStrings. Each
 * test builds the raw file bytes and reads them back through GetString.
 */
#include "vault/text/ql_strings.h"

#include <gtest/gtest.h>

#include "platform/unicode.h"

namespace quillet {
namespace {

// Writes the byte-order mark first (FF FE for little-endian, FE FF for big-endian), then each
// UTF-16 unit as two bytes in that order. For example, u'A' (0x0041) becomes 41 00 little-endian
// or 00 41 big-endian.
std::string Utf16Le(const std::u16string& text, bool bigEndian = false) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        const char lo = char(c & 0xFF), hi = char(c >> 8);
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

// Each line sets up one rule that a LookupCase below checks. The comment line and the line without
// "=" must yield no entry, and some lines differ only in case or in blanks around "=".
const std::u16string kStringTable =
    u"/* \"comment\" = \"not an entry\"; */\r\n"
    u"\r\n"
    u"\"type.visa\" = \"VISA\";\r\n"
    u"\"Cancel\" = \"Cancel\";\t\r\n"
    u"\"Same\" = \"first\";\r\n"
    u"\"SAME\" = \"second\";\r\n"
    u"\"tight\"= \"no blank\";\r\n"
    u"\"both\"= \"without blank\";\r\n"
    u"\"both\" = \"with blank\";\r\n"
    u"\"inner\" = \"\"say \"hi\"\";;\r\n"
    u"\"tabbed\" = \t\"value\";\r\n"
    u"\"twoblanks\"  = \"never found\";\r\n"
    u"\"equals\" = \"a=b\";\r\n"
    u"\"umlaut\" = \"Gr\u00FC\u00DFe \u20AC\";\r\n"
    u"\"orphan\" \"no equals sign\"\r\n";

struct LookupCase {
    const char16_t* key;
    const char16_t* want;  // nullptr: absent
};

// Used by gtest to name a parameter in failure output; only the key is printed, converted to
// UTF-8.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << '"' << platform::Utf16ToUtf8(c.key) << '"';
}

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, FollowsTheTableRules) {
    // Builds the table from little-endian bytes with a mark, the same for every case.
    const TQlStrings strings(Utf16Le(kStringTable));
    const auto& c = GetParam();
    // Seeded with a sentinel so a miss can be shown to leave the output untouched.
    std::u16string value = u"unchanged";
    const bool found = strings.GetString(c.key, value);
    if (c.want) {
        EXPECT_TRUE(found);
        EXPECT_EQ(value, c.want);
    } else {
        EXPECT_FALSE(found);
        EXPECT_EQ(value, u"unchanged");
    }
}

// A want of nullptr expects GetString to return false; the empty key and a key absent from the
// table must both miss.
INSTANTIATE_TEST_SUITE_P(
    Rules, LookupTest,
    ::testing::Values(LookupCase{u"type.visa", u"VISA"},
                      LookupCase{u"TYPE.VISA", u"VISA"},      // keys ignore case
                      LookupCase{u"Cancel", u"Cancel\";\t"},  // only quotes and semicolons go from the end
                      LookupCase{u"same", u"first"},          // the first line wins
                      LookupCase{u"tight", u"no blank"},      // no blank before "=" as a second choice
                      LookupCase{u"both", u"with blank"},   // ...but the usual form wins over an earlier line
                      LookupCase{u"inner", u"say \"hi"},    // leading and trailing quotes all go
                      LookupCase{u"tabbed", u"\t\"value"},  // a tab is not a blank
                      LookupCase{u"twoblanks", nullptr},    // the name part must match exactly
                      LookupCase{u"equals", u"a=b"},        // split at the first "=" only
                      LookupCase{u"umlaut", u"Gr\u00FC\u00DFe \u20AC"},  // UTF-16 text kept
                      LookupCase{u"orphan", nullptr}, LookupCase{u"comment", nullptr},
                      LookupCase{u"missing", nullptr}, LookupCase{u"", nullptr}));

// Each form below must decode to the same two entries: UTF-16 little- and big-endian with their
// marks, UTF-8 behind its EF BB BF mark, and bytes with no mark read one byte per character. The
// expected value shows FC and DF reading as U+00FC and U+00DF. The forms also end lines with \n,
// \r or \r\n, so every line ending must split entries.
TEST(LocalizableStringsTable, ReadsEveryEncodingTheMarkSelects) {
    const std::u16string text = u"\"k\" = \"Gr\u00FC\u00DFe\";\n\"x\" = \"y\";";
    const std::string utf8 =
        "\"k\" = \"Gr\xC3\xBC\xC3\x9F"
        "e\";\r\"x\" = \"y\";";
    const std::string codePage =
        "\"k\" = \"Gr\xFC\xDF"
        "e\";\r\n\"x\" = \"y\";";
    for (const std::string& bytes : {Utf16Le(text), Utf16Le(text, true), "\xEF\xBB\xBF" + utf8, codePage}) {
        const TQlStrings strings(bytes);
        std::u16string value;
        EXPECT_TRUE(strings.GetString(u"k", value));
        EXPECT_EQ(value, u"Gr\u00FC\u00DFe");
        EXPECT_TRUE(strings.GetString(u"x", value));
        EXPECT_EQ(value, u"y");
    }
}

// Keys must be found in the shipped table, whatever their case in the file.
TEST(LocalizableStringsTable, ShippedTableNamesTheItemKinds) {
    struct {
        const char16_t* key;
        const char16_t* want;
    } const cases[] = {{u"webforms.WebForm", u"Login"},
                       {u"securenotes.SecureNote", u"Secure Note"},
                       {u"identities.Identity", u"Identity"},
                       {u"passwords.Password", u"Password History"},
                       {u"system.folder.Regular", u"Folder"},
                       {u"type.visa", u"VISA"},
                       {u"wallet.onlineservices", u"Online Services"}};
    for (const auto& c : cases) {
        std::u16string value;
        EXPECT_TRUE(GetLocalizableStrings().GetString(c.key, value));
        EXPECT_EQ(value, c.want);
    }
    // GetLocalizableStrings hands out one shared object: two calls give the same address.
    EXPECT_EQ(&GetLocalizableStrings(), &GetLocalizableStrings());
}

}  // namespace
}  // namespace quillet
