/*
 * Checks conversion between UTF-8, UTF-16 and the Windows-1252 code page. The conversions return
 * an empty optional instead of substituting for a character they cannot map. Utf8OrCodePageToUtf16
 * reads valid UTF-8 as UTF-8 and otherwise falls back to the code page, then to Latin-1, and
 * JsonStringsToUtf8 makes that choice for each JSON string on its own.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace quillet::platform {
namespace {

TEST(CodePage, ConvertsWindows1252BothWays) {
    // é, the euro sign (0x80 in Windows-1252, not in Latin-1) and a curly quote.
    const std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9C";
    const auto bytes = Utf8ToCodePage(utf8);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, std::string("caf\xE9 \x80 \x93"));
    // Each direction must give back exactly the text that went in.
    EXPECT_EQ(CodePageToUtf8(*bytes), utf8);
    EXPECT_EQ(CodePageToUtf16(*bytes), std::u16string(u"caf\u00E9 \u20AC \u201C"));
    EXPECT_EQ(Utf16ToCodePage(u"caf\u00E9 \u20AC \u201C"), *bytes);
}

TEST(CodePage, FailsInsteadOfSubstituting) {
    // One unmappable character fails the whole conversion rather than only that character.
    EXPECT_FALSE(Utf8ToCodePage("\xE2\x84\xA2x\xE4\xB8\xAD"));  // a CJK character
    EXPECT_FALSE(Utf8ToCodePage("\xFF"));                       // not UTF-8 at all
    EXPECT_FALSE(Utf16ToCodePage(u"\xD800"));                   // a lone surrogate
    EXPECT_FALSE(CodePageToUtf8("\x81"));                       // undefined in Windows-1252
    EXPECT_EQ(Utf8ToCodePage(""), std::string());
}

TEST(CodePage, StoredTextIsUtf8ElseLegacy) {
    const struct {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},  // valid UTF-8
        {"caf\xE9 \x80", u"caf\u00E9 \u20AC"},              // Windows-1252
        {"a\x81\xE9", u"a\u0081\u00E9"},                    // a byte Windows-1252 leaves undefined: Latin-1
        {"", u""},
    };
    // A string is read as UTF-8 only when all of it is valid UTF-8; otherwise all of it is read as
    // Windows-1252, or as Latin-1 when any byte is undefined in the code page.
    for (const auto& c : cases)
        EXPECT_EQ(Utf8OrCodePageToUtf16(c.bytes), c.text) << c.bytes;
}

TEST(CodePage, JsonStringsAreReadEachOnItsOwn) {
    const struct {
        const char* name;
        std::string json;
        std::optional<std::string> want;
    } cases[] = {
        {"all UTF-8 stays", "[\"Caf\xC3\xA9 \xE2\x82\xAC\"]", "[\"Caf\xC3\xA9 \xE2\x82\xAC\"]"},
        {"one legacy string among UTF-8 ones", "[\"Caf\xC3\xA9\",\"Caf\xE9 \x80\",\"\xE2\x82\xAC\"]",
         "[\"Caf\xC3\xA9\",\"Caf\xC3\xA9 \xE2\x82\xAC\",\"\xE2\x82\xAC\"]"},
        {"escaped quote inside a legacy string", "{\"a\\\"\xE9\":\"\\\\\",\"b\":\"\xC3\xA9\"}",
         "{\"a\\\"\xC3\xA9\":\"\\\\\",\"b\":\"\xC3\xA9\"}"},
        {"unterminated legacy string", "[\"\xE9", "[\"\xC3\xA9"},
        {"byte the code page leaves undefined", "[\"\x81\x8D\"]", std::nullopt},
    };
    // The closing quote is found past escaped quotes, an unterminated string is converted to the
    // end of the input, and a byte undefined in the code page gives nullopt for the whole text
    // instead of a Latin-1 reading.
    for (const auto& c : cases)
        EXPECT_EQ(JsonStringsToUtf8(c.json), c.want) << c.name;
}

}  // namespace
}  // namespace quillet::platform
