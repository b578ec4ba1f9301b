/*
 * Pins the text helpers of tw_text.h to fixed inputs and outputs: blank detection, extension
 * removal, unquoting, search that ignores ASCII case, and URL scheme detection.
 */
#include "vault/text/tw_text.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// Spaces, tabs, line breaks and other control bytes count as blank. The two-byte UTF-8 no-break
// space counts as text.
TEST(IsBlankText, OnlySpaceAndControlCharacters) {
    EXPECT_TRUE(IsBlankText(""));
    EXPECT_TRUE(IsBlankText(" \t\r\n\x01"));
    EXPECT_FALSE(IsBlankText(" x "));
    EXPECT_FALSE(IsBlankText("\xC2\xA0"));  // a no-break space is text here
}

// Only a dot in the last component counts, so "/a.d/b" is unchanged. A trailing dot is removed on
// its own.
TEST(RemoveFileExt, CutsFromTheLastDotOfTheLastComponent) {
    EXPECT_EQ(RemoveFileExt("/a/b.tar.gz"), "/a/b.tar");
    EXPECT_EQ(RemoveFileExt("/a.d/b"), "/a.d/b");
    EXPECT_EQ(RemoveFileExt("name"), "name");
    EXPECT_EQ(RemoveFileExt("name."), "name");
}

struct UnquoteCase {
    const char* text;
    const char* want;
};
void PrintTo(const UnquoteCase& c, std::ostream* os) {
    *os << c.text;
}
class UnquoteTextTest : public ::testing::TestWithParam<UnquoteCase> {};

// Text that opens with a quote loses it, and loses a closing quote if there is one. Inside, a
// doubled backslash becomes one and an escaped quote loses its backslash. Text that does not open
// with a quote is returned untouched, backslashes included.
TEST_P(UnquoteTextTest, Unquotes) {
    EXPECT_EQ(UnquoteText(GetParam().text), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(
    Text, UnquoteTextTest,
    ::testing::Values(UnquoteCase{R"("C:\\Program Files\\Firefox\\firefox.exe")",
                                  R"(C:\Program Files\Firefox\firefox.exe)"},
                      UnquoteCase{R"("/usr/bin/firefox" -url "%1")", R"(/usr/bin/firefox" -url "%1)"},
                      UnquoteCase{R"('it\'s')", R"(it's)"}, UnquoteCase{R"("say \"hi\"")", R"(say "hi")"},
                      // Doubled backslashes go first, so "\\\"" leaves a backslash and a quote.
                      UnquoteCase{R"("a\\\"b")", R"(a\"b)"},
                      UnquoteCase{R"(plain "text")", R"(plain "text")"}, UnquoteCase{R"(C:\\x)", R"(C:\\x)"},
                      UnquoteCase{R"(")", ""}, UnquoteCase{"", ""}, UnquoteCase{R"("unclosed)", "unclosed"}));

// The position is 1-based, with 0 meaning not found: "WORLD" starts at index 6 of "hello world",
// so the answer is 7. An empty pattern, or one longer than the text, gives 0.
TEST(PosText, FindsIgnoringAsciiCase) {
    EXPECT_EQ(PosText("WORLD", "hello world"), 7u);
    EXPECT_EQ(PosText("h", "hello"), 1u);
    EXPECT_EQ(PosText("xyz", "hello"), 0u);
    EXPECT_EQ(PosText("", "hello"), 0u);
    EXPECT_EQ(PosText("hello!", "hello"), 0u);
}

// Only "://" counts, so a scheme followed by a single colon, as in "mailto:", does not.
TEST(HasURLScheme, LooksForTheSchemeSeparator) {
    EXPECT_TRUE(HasURLScheme("https://example.com"));
    EXPECT_TRUE(HasURLScheme("x://"));
    EXPECT_FALSE(HasURLScheme("example.com/a"));
    EXPECT_FALSE(HasURLScheme("mailto:a@b.c"));
}

}  // namespace
}  // namespace quillet
