/*
 * Checks the native item-text reader ReadItemFacts against ReadItemFactsByEngine, which parses
 * through the vault script engine. A seeded generator makes thousands of whole and damaged item
 * texts, and wherever the native reader decides a text, its facts must equal the engine's. Further
 * tests cover the strict UTF-8 check, the packed TScanFacts form and the bounds of TScanCache.
 * They also cover whole folder scans through TQlKeychainScans, whose rows must match rows built
 * from the engine's facts of each file, in readdir order. The scans are run cold, warm and after
 * files are rewritten, renamed, emptied, deleted, replaced by folders or pipes, or the folder
 * itself is replaced.
 */
#include "vault/scan/scan_reader.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string_view>

#include "platform/folder_changes.h"
#include "platform/unicode.h"
#include "tests/support/test_env.h"
#include "vault/items/open_contents.h"
#include "vault/scan/keychain_scans.h"
#include "vault/scan/scan_cache.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/vault_engine.h"

namespace quillet {

// gtest calls this when two TItemFacts differ. The title is printed with its length in UTF-16
// units, so titles that differ only in units that print alike, such as lone surrogates, still show
// as different.
void PrintTo(const TItemFacts& f, std::ostream* os) {
    *os << "{usable " << f.Usable << ", trashed " << f.Trashed << ", parsed " << f.HasObjectFields
        << ", type '" << f.TypeName << "', uuid '" << f.Uuid << "', scope '" << f.Scope << "', folder '"
        << f.FolderUuid << "', key '" << f.KeyID << "', title '" << platform::Utf16ToUtf8(f.Title) << "' ("
        << f.Title.size() << "), location '" << platform::Utf16ToUtf8(f.Location) << "', locationKey '"
        << platform::Utf16ToUtf8(f.LocationKey) << "', updatedAt " << f.UpdatedAt << "}";
}

namespace {

// The file id every generated item is read against. The generator puts it into most uuid members,
// so most items match their file.
const std::string kId = "0123456789ABCDEF0123456789abcdef";

// Random item texts: well-formed items with every kind of value in the
// members a scan reads, and damaged ones.
class ItemTextGenerator {
public:
    // A fixed seed gives the same text sequence on every run, so a failing case number can be
    // reproduced.
    explicit ItemTextGenerator(std::uint32_t seed) : m_random(seed) {}

    // Pick(10) leaves seven in ten texts whole; cases 0 to 2 damage the rest in one of three ways.
    std::string Next() {
        std::string text = Object(0, true);
        switch (Pick(10)) {
            case 0:  // truncated, some still closed by a brace
                // Keeps a prefix of 0 to size-1 bytes, so the text is always cut somewhere before
                // its last byte.
                text.resize(Pick(static_cast<int>(text.size())));
                if (Pick(2))
                    text += '}';
                break;
            case 1: {  // a byte that breaks the UTF-8
                static const char* const bad[] = {
                    "\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"};
                // The insert point is 1 to size-1, never 0, so a damaged text still starts with
                // '{'. Object always yields at least "{}", so size-1 is at least 1.
                text.insert(1 + Pick(static_cast<int>(text.size()) - 1), bad[Pick(6)]);
                break;
            }
            case 2: {  // a stray character where the grammar has none
                static constexpr std::string_view stray = ",:[{\"'\\x \t0-";
                text.insert(1 + Pick(static_cast<int>(text.size()) - 1), 1,
                            stray[Pick(static_cast<int>(stray.size()))]);
                break;
            }
            default:
                break;
        }
        return text;
    }

private:
    // Returns 0 to n-1; any n of zero or less gives 0 instead of a modulo by zero.
    int Pick(int n) { return n <= 0 ? 0 : static_cast<int>(m_random() % static_cast<unsigned>(n)); }

    std::string Blank() {
        // Three of the seven entries are empty, so most tokens touch with no blank between them.
        static const char* const blanks[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
        return blanks[Pick(7)];
    }

    // Mixes the members a scan reads with a differently-cased "Title" and unrelated names. Names
    // are drawn with repeats, so one object can hold a member twice.
    std::string Name(bool top) {
        static const char* const names[] = {
            "typeName",  "uuid",    "scope",        "folderUuid", "keyID", "title", "location", "locationKey",
            "updatedAt", "trashed", "openContents", "encrypted",  "Title", "x",     "__proto__"};
        if (top && Pick(6) == 0)
            return "type\\u004eame";  // an escaped name is the same member
        return names[Pick(15)];
    }

    // One string in three is exactly the file id. Otherwise it joins one to four parts, because
    // the loop runs Pick(4)+1 times. The parts include escapes, lone surrogates, raw multi-byte
    // UTF-8, words like null, numbers written as text, and type names.
    std::string StringValue() {
        static const char* const parts[] = {"plain",
                                            "null",
                                            "NULL",
                                            "undefined",
                                            "",
                                            "\\\"q\\\"",
                                            "\\\\",
                                            "\\/",
                                            "\\b\\f\\n\\r\\t",
                                            "\\u00e9",
                                            "\\u20AC",
                                            "\\ud83d\\ude00",
                                            "\\ud800",
                                            "\\udc00x",
                                            "\xC3\xA9",
                                            "\xE2\x82\xAC",
                                            "\xF0\x9F\x98\x80",
                                            "\\u0000",
                                            " 1700000000 ",
                                            "-5",
                                            "1e3",
                                            "webforms.WebForm",
                                            "system.folder.Regular",
                                            "'trashed':true"};
        std::string out = "\"";
        if (Pick(3) == 0)
            return out + kId + "\"";
        for (int i = Pick(4); i >= 0; --i)
            out += parts[Pick(24)];
        if (Pick(200) == 0)
            out += std::string(300000, 'h');  // huge member
        return out + "\"";
    }

    // Numbers around the edges of integer and double ranges: fractions, exponents, overflowing and
    // underflowing exponents, and digits beyond 64 bits.
    std::string NumberValue() {
        static const char* const numbers[] = {"0",
                                              "-0",
                                              "1700000000",
                                              "-1700000000",
                                              "1700000000.75",
                                              "-2.5",
                                              "1.7e9",
                                              "1E9",
                                              "1e400",
                                              "-1e400",
                                              "1e-400",
                                              "999999999999",
                                              "1000000000000",
                                              "999999999999.99999999",
                                              "123456789012345678901234567890",
                                              "0.1e1"};
        return numbers[Pick(16)];
    }

    // Below depth 3 the range is 8, so objects and arrays can come up. From depth 3 on it is 6,
    // which stops the recursion at strings, numbers, booleans and null.
    std::string Value(int depth) {
        switch (Pick(depth > 2 ? 6 : 8)) {
            case 0:
            case 1:
            case 2:
                return StringValue();
            case 3:
                return NumberValue();
            case 4:
                return Pick(2) ? "true" : "false";
            case 5:
                return "null";
            case 6:
                return Object(depth + 1, false);
            default: {
                // One array in forty becomes 5000 nested levels instead.
                if (Pick(40) == 0)  // deep nesting
                    return std::string(5000, '[') + std::string(5000, ']');
                std::string out = "[";
                // Zero to two elements, with a comma after each but the last.
                for (int i = Pick(3); i > 0; --i)
                    out += Value(depth + 1) + (i > 1 ? "," : "");
                return out + "]";
            }
        }
    }

    // A top-level object gets 3 to 12 members, a nested one 0 to 3.
    std::string Object(int depth, bool top) {
        std::string out = "{" + Blank();
        const int members = top ? 3 + Pick(10) : Pick(4);
        for (int i = 0; i < members; ++i) {
            if (i)
                out += "," + Blank();
            std::string name = Name(top);
            std::string value;
            // The first top-level member is always uuid, and seven times in eight it holds the
            // file id.
            if (top && i == 0) {  // most items carry their own id
                name = "uuid";
                value = Pick(8) ? "\"" + kId + "\"" : StringValue();
            } else if (name == "openContents" && Pick(2)) {
                value = "{\"scope\"" + Blank() + ":" + Blank() + Value(depth + 1) + "}";
            } else if (name == "scope" && !top) {
                value = Value(depth + 1);
            } else {
                value = Value(depth);
            }
            out += "\"" + name + "\"" + Blank() + ":" + Blank() + value;
        }
        return out + Blank() + "}";
    }

    std::mt19937 m_random;
};

// Prints the first 400 bytes of a failing text. Each byte outside printable ASCII appears as \x
// followed by its decimal value, for example 0xFF as \x255.
std::string Visible(const std::string& text) {
    std::string out;
    for (unsigned char c : text.substr(0, 400))
        out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "\\x" + std::to_string(c);
    return out;
}

class ScanReaderTest : public ::testing::Test {
protected:
    // Each test gets a fresh engine from NewVaultEngine.
    std::unique_ptr<TQlScriptEngine> engine = NewVaultEngine();
};

// The native reader and the engine's parse agree on every text the native
// reader decides, and it decides most of them.
TEST_F(ScanReaderTest, AgreesWithTheEngineOnGeneratedAndDamagedItems) {
    ItemTextGenerator generator(20261214);
    constexpr int kCases = 4000;
    int decided = 0;
    // Counts each TFactsSource outcome, checked against the floors after the loop.
    std::map<TFactsSource, int> sources;
    for (int i = 0; i < kCases; ++i) {
        const std::string text = generator.Next();
        TItemFacts native;
        // The native reader always runs; its return value says whether it decided the facts or
        // left them to the engine.
        const TFactsSource source = ReadItemFacts(text, kId, native);
        ++sources[source];
        const TItemFacts reference = ReadItemFactsByEngine(*engine, text, kId);
        // Only decided texts must match; a NeedsEngine answer is never wrong by itself.
        if (source != TFactsSource::NeedsEngine) {
            ++decided;
            ASSERT_EQ(native, reference) << "case " << i << ": " << Visible(text);
        }
        // ReadItemTrashed is checked the same way against the engine's own trashed test.
        const TTrashedAnswer trashed = ReadItemTrashed(text);
        if (trashed != TTrashedAnswer::NeedsEngine) {
            ASSERT_EQ(trashed == TTrashedAnswer::Yes, IsItemTextTrashed(*engine, text))
                << "case " << i << ": " << Visible(text);
        }
        // Frees the engine's objects from earlier parses every 200 cases.
        if (i % 200 == 0)
            engine->CollectGarbage();
    }
    // Every kind of outcome came up, and the engine is the exception even in
    // a corpus this full of lone surrogates and out-of-range numbers.
    EXPECT_GT(sources[TFactsSource::Parsed], kCases / 4);
    EXPECT_GT(sources[TFactsSource::RawText], kCases / 20);
    EXPECT_GT(sources[TFactsSource::NotAnObject], 0);
    EXPECT_GT(decided, kCases / 2);
}

// Texts where the two readers could part: each is decided the engine's way.
TEST_F(ScanReaderTest, AgreesOnTheHardCases) {
    const std::string id = "\"uuid\":\"" + kId + "\"";
    // The order matters: the sources table below refers to these texts by index.
    const std::string cases[] = {
        "{" + id + ",\"title\":\"a\",\"title\":\"b\"}",                 // the last member wins
        "{" + id + ",\"title\":\"\\ud800\"}",                           // lone high surrogate
        "{" + id + ",\"title\":\"\\udc00\",\"typeName\":\"\\udc00\"}",  // lone low surrogate
        "{" + id + ",\"updatedAt\":1e400}",                             // beyond a double
        "{" + id + ",\"updatedAt\":1700000000.9999999999999999}",       // rounds up first
        "{" + id + ",\"updatedAt\":\" 42 \"}",
        "{" + id + ",\"updatedAt\":true}",
        "{" + id + ",\"title\":[\"x\"]}",
        "{" + id + ",\"title\":null,\"location\":\"UNDEFINED\"}",
        "{" + id + ",\"openContents\":{\"scope\":\"Always\"}}",
        "{" + id + ",\"openContents\":{\"scope\":\"a\"},\"openContents\":[1]}",
        "{" + id + ",\"openContents\":{\"x\":{\"scope\":\"deep\"}}}",
        "{" + id + ",\"openContents\":{\"scope\":1}}",
        "{" + id + ",\"scope\":\"own\",\"openContents\":{\"scope\":1}}",
        "{" + id + ",\"trashed\":\"true\"}",
        "{" + id + ",\"trashed\":true,\"trashed\":false}",
        "{" + id + ",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
        "{" + id + ",\"title\":\"" + std::string(2000000, 'x') + "\"}",
        "{" + id + ",\"title\":\"tab\there\"}",  // a raw control character
        "{" + id + ",\"a\":01}",
        "{" + id + ",}",
        "{" + id + "}}",
        "{" + id + "} {}",
        "{\"uuid\":\"" + kId + "\",\"title\":\"caf\xE9\"}",  // Windows-1252, not UTF-8
        "{'uuid':'" + kId + "'}",
        "{\"uuid\":\"" + kId.substr(1) + "\"}",
        std::string("{\"uuid\":\"") + kId + "\"\0}",
    };
    // Every case the native reader decides must equal the engine's facts, whatever the source.
    for (const std::string& text : cases) {
        SCOPED_TRACE(Visible(text));
        TItemFacts native;
        const TFactsSource source = ReadItemFacts(text, kId, native);
        if (source != TFactsSource::NeedsEngine) {
            EXPECT_EQ(native, ReadItemFactsByEngine(*engine, text, kId));
        }
    }
    // Where the native reader must not give up: deep nesting, huge members,
    // and the damage that only the raw text can read.
    struct SourceCase {
        size_t index;
        TFactsSource source;
    } sources[] = {
        {0, TFactsSource::Parsed},   {1, TFactsSource::NeedsEngine}, {3, TFactsSource::NeedsEngine},
        {16, TFactsSource::Parsed},  {17, TFactsSource::Parsed},     {18, TFactsSource::RawText},
        {20, TFactsSource::RawText}, {23, TFactsSource::RawText},    {24, TFactsSource::RawText},
    };
    for (const SourceCase& c : sources) {
        TItemFacts facts;
        EXPECT_EQ(ReadItemFacts(cases[c.index], kId, facts), c.source) << "case " << c.index;
    }
    // A title of \u escapes reads as its characters.
    TItemFacts facts;
    ASSERT_EQ(
        ReadItemFacts("{" + id + ",\"title\":\"caf\\u00e9 \\ud83d\\ude00\",\"updatedAt\":-2.9}", kId, facts),
        TFactsSource::Parsed);
    EXPECT_EQ(facts.Title, u"caf\u00e9 \U0001F600");
    EXPECT_EQ(facts.UpdatedAt, -2);
    EXPECT_TRUE(facts.Usable);
}

// A login's strength is read with the other facts, as the login itself reads
// it from its text; forms the login would read otherwise are left to it (-1).
struct StrengthCase {
    const char* name;
    const char* openContents;  // the member's text; "" for no openContents
    int strength;
};

// Prints only the case name in failure output.
void PrintTo(const StrengthCase& c, std::ostream* os) {
    *os << c.name;
}

// Shares ScanReaderTest's engine and takes a StrengthCase per test.
class ScanStrength : public ScanReaderTest, public ::testing::WithParamInterface<StrengthCase> {};

TEST_P(ScanStrength, ReadsAsTheLoginDoes) {
    const StrengthCase& c = GetParam();
    // Every case is a login item: typeName webforms.WebForm with the file's own uuid.
    std::string text = "{\"uuid\":\"" + kId + "\",\"typeName\":\"webforms.WebForm\"";
    if (*c.openContents)
        text += std::string(",\"openContents\":") + c.openContents;
    text += "}";
    TItemFacts native;
    const TFactsSource source = ReadItemFacts(text, kId, native);
    const TItemFacts byEngine = ReadItemFactsByEngine(*engine, text, kId);
    // The engine's strength is always checked; the native facts only when the native reader
    // decided.
    EXPECT_EQ(byEngine.PasswordStrength, c.strength);
    if (source != TFactsSource::NeedsEngine) {
        EXPECT_EQ(native, byEngine);
    }
    // Where the scan knows it, it is the login's own reading of the file.
    if (c.strength >= 0) {
        IQlObjectPtr item = ParseItemText(*engine, text);
        ASSERT_TRUE(item);
        EXPECT_EQ(TOpenContents().GetPasswordStrength(item), c.strength);
    }
}

// Whole numbers, including 57.0 and 1e2, and text with blanks around digits are read as numbers. A
// fraction, a value beyond int or an array gives -1. Other text, null, a boolean, a missing
// member, a missing openContents, an openContents that is not an object, and an underflowing
// 1e-400 all give 0.
INSTANTIATE_TEST_SUITE_P(
    Forms, ScanStrength,
    ::testing::Values(StrengthCase{"Number", R"({"passwordStrength":57})", 57},
                      StrengthCase{"NumberWithFraction0", R"({"passwordStrength":57.0})", 57},
                      StrengthCase{"Exponent", R"({"passwordStrength":1e2})", 100},
                      StrengthCase{"Fraction", R"({"passwordStrength":57.5})", -1},
                      StrengthCase{"BeyondInt", R"({"passwordStrength":99999999999})", -1},
                      StrengthCase{"Text", R"({"passwordStrength":" 42 "})", 42},
                      StrengthCase{"NotANumber", R"({"passwordStrength":"strong"})", 0},
                      StrengthCase{"Null", R"({"passwordStrength":null})", 0},
                      StrengthCase{"Boolean", R"({"passwordStrength":true})", 0},
                      StrengthCase{"Missing", R"({"scope":"Always"})", 0},
                      StrengthCase{"NoOpenContents", "", 0},
                      StrengthCase{"OpenContentsNotAnObject", R"([{"passwordStrength":5}])", 0},
                      StrengthCase{"Array", R"({"passwordStrength":[5]})", -1},
                      StrengthCase{"LastWins", R"({"passwordStrength":3,"passwordStrength":4})", 4},
                      StrengthCase{"Tiny", R"({"passwordStrength":1e-400})", 0}),
    [](const ::testing::TestParamInfo<StrengthCase>& info) { return std::string(info.param.name); });

// IsStrictUtf8 must agree with platform::IsValidUtf8 on empty text, text longer than eight bytes,
// truncated, overlong, surrogate and beyond-U+10FFFF sequences, and on sequences that come right
// after eight ASCII bytes.
TEST(StrictUtf8Test, SameAnswerAsThePlatformCheck) {
    const std::string texts[] = {"",
                                 "ascii only, longer than eight bytes",
                                 "caf\xC3\xA9 and more text after it",
                                 "\xC3",
                                 "abcdefgh\xC3",
                                 "\xC0\xAF",
                                 "\xE0\x80\x80",
                                 "\xED\xA0\x80",
                                 "\xED\x9F\xBF",
                                 "\xF4\x8F\xBF\xBF",
                                 "\xF4\x90\x80\x80",
                                 "\xF8\x88\x80\x80\x80",
                                 "\x80",
                                 "12345678\xE2\x82\xAC"};
    for (const std::string& text : texts)
        EXPECT_EQ(IsStrictUtf8(text), platform::IsValidUtf8(text)) << Visible(text);
}

// The packed form gives back what it was given, for files that can be listed.
TEST(ScanFactsTest, PacksAndUnpacks) {
    // Every field set to a non-default value, including a title ending in the lone surrogate
    // 0xD800, must survive the pack and unpack.
    TItemFacts facts;
    facts.Usable = facts.Trashed = facts.HasObjectFields = true;
    facts.TypeName = "webforms.WebForm";
    facts.Uuid = kId;
    facts.Scope = "Always";
    facts.KeyID = "K";  // odd byte count
    facts.Title = u"T\u00e9\xD800";
    facts.LocationKey = u"k";
    facts.UpdatedAt = -7;
    facts.PasswordStrength = 63;
    // Unpack takes the file id back as an argument.
    EXPECT_EQ(TScanFacts(facts).Unpack(kId), facts);
    // Default facts also round-trip unchanged.
    EXPECT_EQ(TScanFacts(TItemFacts()).Unpack(kId), TItemFacts());
}

TEST(ScanCacheTest, KeepsAFewFoldersAndForgetsDeletedFiles) {
    TScanCache cache;
    TItemFacts facts;
    facts.Usable = true;
    facts.Uuid = kId;
    const TFileStamp stamp{1, 2, 3};
    // Folder gives the per-folder cache for a path, made on first use.
    TScanFolderCache& first = cache.Folder("/v0/");
    TScanFacts packed(facts);
    first.BeginScan();
    first.Store("a.quillet", stamp, packed);
    TScanFacts other(facts);
    first.Store("b.quillet", stamp, other);
    ASSERT_NE(first.Find("a.quillet", stamp), nullptr);
    // A stored entry is found only under the same stamp; any other stamp counts as a different
    // file.
    EXPECT_EQ(first.Find("a.quillet", TFileStamp{1, 2, 4}), nullptr);  // replaced file

    // The next full scan meets only b: a is forgotten.
    first.BeginScan();
    first.MarkSeen(*first.Find("b.quillet", stamp));
    first.DropUnseen();
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_EQ(first.Find("a.quillet", stamp), nullptr);

    // A fifth folder pushes out the least recently scanned.
    for (int i = 1; i <= static_cast<int>(TScanCache::kMaxFolders); ++i)
        cache.Folder("/v" + std::to_string(i) + "/");
    EXPECT_EQ(cache.Folder("/v0/").Count(), 0u);
}

// Forty stores of about 2 MB each, 2^20 UTF-16 units, would pass the per-folder bound. Store
// returns the kept copy, or the packed object passed in when it keeps nothing, so comparing
// addresses counts what was kept.
TEST(ScanCacheTest, StopsKeepingFactsAtItsBound) {
    TScanFolderCache cache;
    TItemFacts facts;
    facts.Usable = true;
    facts.Title = std::u16string(1 << 20, u'x');  // 2 MB of text
    const TFileStamp stamp{1, 2, 3};
    size_t kept = 0;
    for (int i = 0; i < 40; ++i) {
        TScanFacts packed(facts);
        const TScanFacts& stored = cache.Store(std::to_string(i), stamp, packed);
        kept += &stored != &packed;
        EXPECT_EQ(stored.Title().size(), facts.Title.size());  // the scan still gets its facts
    }
    EXPECT_LT(kept, 40u);
    // Bytes never exceeds kMaxFolderBytes, however many stores were refused.
    EXPECT_LE(cache.Bytes(), TScanCache::kMaxFolderBytes);
}

// Whole scans over a folder of generated files, read on several threads: the
// same records, in the folder's order, as the engine's facts of each file
// give, cold, warm and after files change or go.
class ScanFolderTest : public ::testing::Test {
protected:
    // Creates the data/default folder the scans read, and sets the engine's keychain.keyIDs.SL5 to
    // kKey. Expected accepts only items whose keyID is empty or kKey.
    void SetUp() override {
        std::filesystem::create_directories(Folder());
        ASSERT_TRUE(engine->Execute("keychain.keyIDs.SL5 = '" + kKey + "';"));
    }
    std::filesystem::path Folder() const { return dir.Path() / "data/default"; }

    // Twenty-four 'C's followed by eight uppercase hex digits, always 32 characters. For example,
    // IdOf(26) ends in "0000001A".
    static std::string IdOf(int i) {
        char tail[16];
        std::snprintf(tail, sizeof tail, "%08X", i);
        return std::string(24, 'C') + tail;
    }

    // Every item file the engine's facts would list when untrashed, with the
    // fields a record takes, in the folder's own order.
    std::vector<std::string> Expected(bool trashed) {
        std::vector<std::string> rows;
        DIR* d = ::opendir(Folder().c_str());
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() <= 8 || !name.ends_with(".quillet") ||
                !std::filesystem::is_regular_file(Folder() / name))
                continue;
            const std::string text = test::ReadFile(Folder() / name);
            const TItemFacts f = ReadItemFactsByEngine(*engine, text, name.substr(0, name.size() - 8));
            // Keeps a file only if it is usable, has the trashed state asked for, and has an empty
            // keyID or kKey.
            if (f.Usable && f.Trashed == trashed && (f.KeyID.empty() || f.KeyID == kKey))
                rows.push_back(f.Uuid + "|" + f.TypeName + "|" + platform::Utf16ToUtf8(f.Title) + "|" +
                               platform::Utf16ToUtf8(f.Location) + "|" + std::to_string(f.UpdatedAt));
        }
        ::closedir(d);
        return rows;
    }

    static std::vector<std::string> Sorted(std::vector<std::string> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Same row shape as Expected, built from the scan's listing; an invalid update time prints as
    // 0.
    std::vector<std::string> Listed(bool trashed) {
        std::vector<std::string> rows;
        for (const TQlKeychainItem& item : scans.ListItemsByTrashed(trashed))
            rows.push_back(item.uuid + "|" + item.typeName + "|" + platform::Utf16ToUtf8(item.title) + "|" +
                           platform::Utf16ToUtf8(item.location) + "|" +
                           std::to_string(item.updatedAt.isValid() ? item.updatedAt.toSecsSinceEpoch() : 0));
        return rows;
    }

    void WriteItem(int i, ItemTextGenerator& generator) {
        std::string text = generator.Next();
        // Mostly files that name themselves, so that most are listed.
        const std::string id = IdOf(i);
        // Puts the file's own id in place of every kId. Both ids are 32 characters, so each
        // replace leaves later positions valid.
        for (size_t at = text.find(kId); at != std::string::npos; at = text.find(kId, at + 1))
            text.replace(at, kId.size(), id);
        // Every third file is instead a well-formed item with kKey and title "T<i>", trashed only
        // when i is a multiple of 7. For example, i=0 and i=21 are trashed, while i=3 is listed
        // untrashed.
        if (i % 3 == 0)
            text = "{\"uuid\":\"" + id + "\",\"keyID\":\"" + kKey + "\",\"title\":\"T" + std::to_string(i) +
                   "\",\"updatedAt\":" + std::to_string(1600000000 + i) +
                   ",\"trashed\":" + (i % 7 ? "false" : "true") + "}";
        test::WriteFile(Folder() / (id + ".quillet"), text);
    }

    const std::string kKey = "5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A";
    TQlVaultCaches caches;  // cold for each test
    test::TempDir dir;
    std::unique_ptr<TQlScriptEngine> engine = NewVaultEngine();
    // Members are built in declaration order, so caches and engine exist before scans, which is
    // given references to both.
    TQlKeychainScans scans{dir.Path().string(), *engine, caches, [] { return true; }};
};

TEST_F(ScanFolderTest, ListsWhatTheEngineReadsInTheFolderOrder) {
    ItemTextGenerator generator(7);
    // 900 files, more than the threads share, so the listing is read on several of them.
    constexpr int kFiles = 900;  // enough to be read on several threads
    for (int i = 0; i < kFiles; ++i)
        WriteItem(i, generator);
    // A directory named like an item file must not be listed.
    std::filesystem::create_directories(Folder() / (IdOf(kFiles) + ".quillet"));  // a folder is no item
    for (bool trashed : {false, true}) {
        const auto expected = Expected(trashed);
        ASSERT_GT(expected.size(), 20u);
        EXPECT_EQ(Listed(trashed), expected) << "cold, trashed " << trashed;
        // The second listing comes from the cache and must give the same rows.
        EXPECT_EQ(Listed(trashed), expected) << "warm, trashed " << trashed;
    }
    // Rewritten and deleted files are read again or gone; the rest come from the cache.
    // Two files in three change: enough to be read on several threads again.
    for (int i = 0; i < kFiles; ++i)
        if (i % 3 != 1)
            WriteItem(i, generator);
    // Deletes i = 1, 12, 23 and so on: some of these files were just rewritten and some were left
    // as they were.
    for (int i = 1; i < kFiles; i += 11)
        std::filesystem::remove(Folder() / (IdOf(i) + ".quillet"));
    for (bool trashed : {false, true})
        EXPECT_EQ(Listed(trashed), Expected(trashed)) << "after changes, trashed " << trashed;
    // The count must match the untrashed rows without a separate listing being compared.
    EXPECT_EQ(scans.CountItemsByTrashed(false), static_cast<int>(Expected(false).size()));
}

// A pipe named like an item file (a shared folder can hold anything) is no
// item, and never holds up the scan that meets it.
TEST_F(ScanFolderTest, APipeAmongTheItemsIsSkipped) {
    ItemTextGenerator generator(11);
    for (int i = 0; i < 3; ++i)
        WriteItem(i * 3, generator);  // plain items, listed
    const std::string pipe = (Folder() / (IdOf(99) + ".quillet")).string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(Listed(false), Expected(false));
    EXPECT_EQ(scans.CountItemsByTrashed(false) + scans.CountItemsByTrashed(true), 3);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// A scan of a folder where nothing changed takes the last full scan's files
// as they stand: every change since, even a file written in place, must still
// reach the records.
struct FolderEditCase {
    // Name is used as the test-name suffix; edit changes the folder in place for the given item
    // id.
    const char* name;
    std::function<void(const std::filesystem::path& folder, const std::string& id)> edit;
};

// Has no keyID member, so Expected keeps it whenever it is usable.
std::string ItemText(const std::string& id, const std::string& title, bool trashed) {
    return "{\"uuid\":\"" + id + "\",\"title\":\"" + title +
           "\",\"trashed\":" + (trashed ? "true" : "false") + "}";
}

class ScanAfterEditTest : public ScanFolderTest, public ::testing::WithParamInterface<FolderEditCase> {};

// After a change the records hold what a fresh listing holds, though a file
// that joined since may come in another place.
TEST_P(ScanAfterEditTest, SeesTheEditInTheNextScan) {
    ItemTextGenerator generator(5);
    for (int i = 0; i < 40; ++i)
        WriteItem(i, generator);
    // Two scans, so the edit lands after a scan that itself stood on a cached one.
    for (int round = 0; round < 2; ++round)  // the second scan stands on the first
        ASSERT_EQ(Listed(false), Expected(false));
    GetParam().edit(Folder(), IdOf(3));  // listed: its text is made by WriteItem
    // Sorted because a file that joined may appear in another place than a fresh readdir gives.
    EXPECT_EQ(Sorted(Listed(false)), Sorted(Expected(false)));
    EXPECT_EQ(Sorted(Listed(true)), Sorted(Expected(true)));
    EXPECT_EQ(Sorted(Listed(false)), Sorted(Expected(false))) << "again, with nothing changed";
}

// A file another program makes while the list is shown is read by itself at
// the next scan, with no listing of the folder; a file that went, or a new
// name that is no regular file, still has the folder listed.
struct NewNameCase {
    const char* name;
    bool listed;
    std::function<void(const std::filesystem::path& folder, const std::string& id)> edit;
};

class ScanAfterNewNameTest : public ScanFolderTest, public ::testing::WithParamInterface<NewNameCase> {};

TEST_P(ScanAfterNewNameTest, ListsTheFolderOnlyWhenANameWent) {
    {
        // The test is skipped unless FolderChanges reports that this file system keeps names in
        // their listing places.
        const int fd = ::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool keeps = platform::FolderChanges(fd, Folder().string(), ".quillet").KeepsListingPlaces();
        ::close(fd);
        if (!keeps)
            GTEST_SKIP() << "the temporary folder's file system may move names in its listing";
    }
    ItemTextGenerator generator(5);
    for (int i = 0; i < 40; ++i)
        WriteItem(i, generator);
    for (int round = 0; round < 2; ++round)
        ASSERT_EQ(Listed(false), Expected(false));
    // The cache is keyed by the folder path with a trailing '/'.
    const TScanFolderCache& cache = caches.Scans.Folder(Folder().string() + "/");
    // FullScans counts the full listings of the folder; the edit must add exactly one when listed
    // is true, otherwise none.
    const std::uint32_t scans = cache.FullScans();
    GetParam().edit(Folder(), IdOf(3));
    EXPECT_EQ(Sorted(Listed(false)), Sorted(Expected(false)));
    EXPECT_EQ(Sorted(Listed(true)), Sorted(Expected(true)));
    EXPECT_EQ(cache.FullScans() - scans, GetParam().listed ? 1u : 0u);
    // The scan after stands on that one, whichever way it went.
    EXPECT_EQ(Sorted(Listed(false)), Sorted(Expected(false)));
    EXPECT_EQ(cache.FullScans() - scans, GetParam().listed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    NewNames, ScanAfterNewNameTest,
    ::testing::Values(
        NewNameCase{"Made", false,
                    [](const std::filesystem::path& f, const std::string&) {
                        // Only a new regular item file appears, so no full listing is needed.
                        const std::string id(32, 'D');
                        test::WriteFile(f / (id + ".quillet"), ItemText(id, "new", false));
                    }},
        NewNameCase{"MadeTrashedBesideAnEdit", false,
                    [](const std::filesystem::path& f, const std::string& id) {
                        // A new trashed file plus a rename over an existing name, and still no
                        // full listing.
                        const std::string added(32, 'D');
                        test::WriteFile(f / (added + ".quillet"), ItemText(added, "new", true));
                        test::WriteFile(f / "next.tmp", ItemText(id, "renamed", false));
                        std::filesystem::rename(f / "next.tmp", f / (id + ".quillet"));
                    }},
        NewNameCase{"RenamedIntoPlace", false,
                    [](const std::filesystem::path& f, const std::string&) {
                        const std::string id(32, 'D');
                        test::WriteFile(f / "next.tmp", ItemText(id, "new", false));
                        std::filesystem::rename(f / "next.tmp", f / (id + ".quillet"));
                    }},
        NewNameCase{"MadeAndOneDeleted", true,
                    [](const std::filesystem::path& f, const std::string& id) {
                        // A name that went forces a full listing, even though a new one came.
                        std::filesystem::remove(f / (id + ".quillet"));
                        const std::string added(32, 'E');
                        test::WriteFile(f / (added + ".quillet"), ItemText(added, "new", false));
                    }},
        NewNameCase{"MadeAndGoneAgain", true,
                    [](const std::filesystem::path& f, const std::string&) {
                        // Made and removed before the scan: the scan sees a name that went.
                        const std::string added(32, 'E');
                        test::WriteFile(f / (added + ".quillet"), ItemText(added, "new", false));
                        std::filesystem::remove(f / (added + ".quillet"));
                    }},
        NewNameCase{"AFolder", true,
                    [](const std::filesystem::path& f, const std::string&) {
                        // A new name that is not a regular file forces a full listing.
                        std::filesystem::create_directory(f / (std::string(32, 'E') + ".quillet"));
                    }},
        NewNameCase{"APipe", true,
                    [](const std::filesystem::path& f, const std::string&) {
                        const std::string pipe = (f / (std::string(32, 'E') + ".quillet")).string();
                        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
                    }}),
    [](const ::testing::TestParamInfo<NewNameCase>& info) { return std::string(info.param.name); });

// A save of one file, then another program's change of a second before the
// next scan: both reach the records, and the scan after stands on that one.
TEST_F(ScanFolderTest, AChangeBesideASavedFileStillShows) {
    ItemTextGenerator generator(9);
    for (int i = 0; i < 40; ++i)
        WriteItem(i, generator);
    for (int round = 0; round < 2; ++round)
        ASSERT_EQ(Listed(false), Expected(false));
    // Replaces the 'T' that starts the title: `"title":"` is 9 characters, so find()+9 lands on
    // it. The size and inode stay the same, so only the contents differ.
    const auto rewriteInPlace = [&](int i) {
        const std::string path = (Folder() / (IdOf(i) + ".quillet")).string();
        const std::string text = test::ReadFile(path);
        const size_t at = text.find("\"title\":\"T") + 9;  // same size, same inode
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, "X", 1, static_cast<off_t>(at)), 1);
        ::close(fd);
    };
    // Item 1 (1 % 3 == 1) gets new generated text, while 3 and 6 are well-formed items with a "T"
    // title.
    WriteItem(1, generator);  // the save
    rewriteInPlace(3);        // the other program's
    EXPECT_EQ(Listed(false), Expected(false));
    // Each of the next changes is met by the scan right after it.
    rewriteInPlace(6);
    EXPECT_EQ(Listed(false), Expected(false));
    // Item 9 is an untrashed well-formed item; emptied, it must leave the untrashed rows.
    std::filesystem::resize_file(Folder() / (IdOf(9) + ".quillet"), 0);
    EXPECT_EQ(Listed(false), Expected(false));
    EXPECT_EQ(Listed(true), Expected(true));
}

// Scans share each file's record rather than copy it; a change of the file
// gives a new record to the next scan, and one taken before stays as it was.
TEST_F(ScanFolderTest, AChangedFileGetsANewRecordAndTheOldOneStays) {
    ItemTextGenerator generator(3);
    // Items 0, 3, ..., 27, ten in all; 0 and 21 are trashed, so eight rows are listed.
    for (int i = 0; i < 30; i += 3)
        WriteItem(i, generator);  // plain items, all listed
    const TQlKeychainRecords first = scans.ListRecordsByTrashed(false);
    ASSERT_EQ(first.size(), Expected(false).size());
    ASSERT_GT(first.size(), 4u);
    const TQlKeychainRecords again = scans.ListRecordsByTrashed(false);
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(again[i].get(), first[i].get()) << "record " << i << " copied";

    const std::string changed = first[4]->uuid;
    const std::u16string oldTitle = first[4]->title;
    test::WriteFile(Folder() / (changed + ".quillet"), ItemText(changed, "renamed", false));
    const TQlKeychainRecords after = scans.ListRecordsByTrashed(false);
    ASSERT_EQ(after.size(), first.size());
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i]->uuid != changed) {
            EXPECT_EQ(after[i].get(), first[i].get());
            continue;
        }
        // The changed file must get a new record, not an update of the one handed out before.
        EXPECT_NE(after[i].get(), first[4].get());
        EXPECT_EQ(after[i]->title, u"renamed");
    }
    // The record taken before the change still holds the old title.
    EXPECT_EQ(first[4]->title, oldTitle);
    EXPECT_EQ(Listed(false), Expected(false));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, ScanAfterEditTest,
    ::testing::Values(FolderEditCase{"RewrittenInPlace",
                                     [](const std::filesystem::path& f, const std::string& id) {
                                         const std::string path = (f / (id + ".quillet")).string();
                                         const std::string text = test::ReadFile(path);
                                         // Same size, same inode: one letter of the title.
                                         const size_t at = text.find("\"title\":\"T") + 9;
                                         const int fd = ::open(path.c_str(), O_WRONLY);
                                         ASSERT_EQ(::pwrite(fd, "X", 1, static_cast<off_t>(at)), 1);
                                         ::close(fd);
                                     }},
                      FolderEditCase{"TrashedByRename",
                                     [](const std::filesystem::path& f, const std::string& id) {
                                         // Replaces the file by rename with a trashed copy, so the
                                         // item moves to the trashed rows.
                                         test::WriteFile(f / "next.tmp", ItemText(id, "moved", true));
                                         std::filesystem::rename(f / "next.tmp", f / (id + ".quillet"));
                                     }},
                      FolderEditCase{"Emptied",
                                     [](const std::filesystem::path& f, const std::string& id) {
                                         std::filesystem::resize_file(f / (id + ".quillet"), 0);
                                     }},
                      FolderEditCase{"HalfWritten",
                                     [](const std::filesystem::path& f, const std::string& id) {
                                         const std::filesystem::path file = f / (id + ".quillet");
                                         // Leaves the first half of the file, which is no longer a
                                         // whole item.
                                         std::filesystem::resize_file(file,
                                                                      std::filesystem::file_size(file) / 2);
                                     }},
                      FolderEditCase{"Deleted",
                                     [](const std::filesystem::path& f, const std::string& id) {
                                         std::filesystem::remove(f / (id + ".quillet"));
                                     }},
                      // The names' places in a small folder's listing change:
                      // the next listing, not the last one, gives the order.
                      FolderEditCase{"TwoDeletedAndWrittenAgain",
                                     [](const std::filesystem::path& f, const std::string& id) {
                                         std::string other;
                                         // Picks the first other item file in iteration order; the
                                         // other.empty() test stops it at the first match.
                                         for (const auto& e : std::filesystem::directory_iterator(f))
                                             if (const std::string name = e.path().filename().string();
                                                 other.empty() && name != id + ".quillet")
                                                 other = name.substr(0, name.size() - 8);
                                         std::filesystem::remove(f / (id + ".quillet"));
                                         std::filesystem::remove(f / (other + ".quillet"));
                                         test::WriteFile(f / (other + ".quillet"),
                                                         ItemText(other, "b", false));
                                         test::WriteFile(f / (id + ".quillet"), ItemText(id, "a", false));
                                     }},
                      FolderEditCase{"TwoReplacedByRename",
                                     [](const std::filesystem::path& f, const std::string& id) {
                                         test::WriteFile(f / "next.tmp", ItemText(id, "renamed", false));
                                         std::filesystem::rename(f / "next.tmp", f / (id + ".quillet"));
                                         // With id from IdOf(3), this is IdOf(6), another listed
                                         // well-formed item.
                                         const std::string other(id.substr(0, 24) + "00000006");
                                         test::WriteFile(f / "next.tmp", ItemText(other, "renamed", true));
                                         std::filesystem::rename(f / "next.tmp", f / (other + ".quillet"));
                                     }},
                      FolderEditCase{
                          "NewFile",
                          [](const std::filesystem::path& f, const std::string&) {
                              const std::string id(32, 'D');
                              test::WriteFile(f / (id + ".quillet"), ItemText(id, "new", false));
                          }},
                      // Both break the listing's match with the last one by place.
                      FolderEditCase{"NewFileAndOneDeleted",
                                     [](const std::filesystem::path& f, const std::string& id) {
                                         std::filesystem::remove(f / (id + ".quillet"));
                                         const std::string added(32, 'E');
                                         test::WriteFile(f / (added + ".quillet"),
                                                         ItemText(added, "new", false));
                                     }},
                      FolderEditCase{"ReplacedByAFolder",
                                     [](const std::filesystem::path& f, const std::string& id) {
                                         std::filesystem::remove(f / (id + ".quillet"));
                                         std::filesystem::create_directory(f / (id + ".quillet"));
                                     }},
                      FolderEditCase{"IndexWritten",
                                     [](const std::filesystem::path& f,
                                        const std::string&) { test::WriteFile(f / "contents.js", "[]"); }},
                      FolderEditCase{"FolderReplaced",
                                     [](const std::filesystem::path& f, const std::string& id) {
                                         // The new folder holds the same files except id's, under
                                         // a new directory of the same path.
                                         const std::filesystem::path old = f.string() + ".old";
                                         std::filesystem::rename(f, old);
                                         std::filesystem::create_directory(f);
                                         for (const auto& e : std::filesystem::directory_iterator(old))
                                             if (e.path().filename() != id + ".quillet")
                                                 std::filesystem::copy_file(e.path(),
                                                                            f / e.path().filename());
                                         std::filesystem::remove_all(old);
                                     }}),
    [](const ::testing::TestParamInfo<FolderEditCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
