#include "vault/text/tw_strings.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct ReplaceCase {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* want;
};
void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" \"" << c.pattern << "\" \"" << c.replacement << '"';
}
class ReplaceAllTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, ReplacesEveryOccurrence) {
    const auto& c = GetParam();
    EXPECT_EQ(ReplaceAll(c.text, c.pattern, c.replacement), c.want);
}
INSTANTIATE_TEST_SUITE_P(
    Strings, ReplaceAllTest,
    ::testing::Values(
        // "?" alone is a plain, case-sensitive question mark.
        ReplaceCase{"a?b??c", "?", "!", "a!b!!c"}, ReplaceCase{"abc", "?", "!", "abc"},
        // Elsewhere "?" is any one character and letters match without case.
        ReplaceCase{"aXb AyB a-c", "a?b", "#", "# # a-c"}, ReplaceCase{"Hello HELLO", "hello", "hi", "hi hi"},
        // Matches never overlap; the scan resumes behind the replacement.
        ReplaceCase{"aaa", "aa", "b", "ba"}, ReplaceCase{"\\", "\\", "\\\\", "\\\\"},
        ReplaceCase{"a\\b\\\\c", "\\", "\\\\", "a\\\\b\\\\\\\\c"},
        // Only ASCII letters fold; other bytes must be equal.
        ReplaceCase{"\xC3\xA9 \xC3\x89", "\xC3\xA9", "e", "e \xC3\x89"}, ReplaceCase{"", "a", "b", ""},
        ReplaceCase{"abc", "", "x", "abc"}, ReplaceCase{"abc", "abcd", "x", "abc"},
        ReplaceCase{"line\r\nnext", "\r", "\\r", "line\\r\nnext"}, ReplaceCase{"abc", "b", "", "ac"}));

TEST(ReplaceAll, WorksOnUtf16Units) {
    EXPECT_EQ(ReplaceAll(u"\u00e9A\u2028x", u"\u2028", u"\\n"), u"\u00e9A\\nx");
    EXPECT_EQ(ReplaceAll(u"AbA", u"a", u"z"), u"zbz");
    EXPECT_EQ(ReplaceAll(u"\u00e9?", u"?", u"!"), u"\u00e9!");
}

}  // namespace
}  // namespace quillet
