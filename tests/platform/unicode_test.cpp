/*
 * Checks the UTF-8, UTF-16 and Latin-1 conversions: a round trip over one- to four-byte sequences,
 * detection and U+FFFD replacement of malformed UTF-8, and Latin-1 widening.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace quillet::platform {
namespace {

TEST(Unicode, RoundTripsAcrossThePlanes) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91z";  // a é € 🔑 z
    const std::u16string wide = Utf8ToUtf16(text);
    EXPECT_EQ(wide, std::u16string(u"a\u00E9\u20AC\U0001F511z"));
    EXPECT_EQ(Utf16ToUtf8(wide), text);
    EXPECT_TRUE(IsValidUtf8(text));
}

TEST(Unicode, MalformedUtf8IsDetectedAndReplaced) {
    for (const char* bad : {"\xE9t\xE9", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80"}) {
        EXPECT_FALSE(IsValidUtf8(bad)) << bad;
        EXPECT_NE(Utf8ToUtf16(bad).find(u'\uFFFD'), std::u16string::npos);
    }
}

TEST(Unicode, Latin1WideningMovesOneBytePerUnit) {
    // The bytes C3 A9 stay two separate units, so the widening never decodes UTF-8.
    const std::string bytes("\x00\xFF\xC3\xA9", 4);
    const std::u16string wide = Latin1ToUtf16(bytes);
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(wide[1], 0xFF);
    EXPECT_EQ(Utf16ToLatin1(wide), bytes);
}

}  // namespace
}  // namespace quillet::platform
