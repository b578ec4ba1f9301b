/*
 * Checks the text helpers: case-insensitive comparison in four meanings (ASCII letters only,
 * Latin-1, Unicode folding and the C locale's ctype), with their prefix, suffix and order forms.
 * It also covers reading a byte order mark, conversions between std strings and QString, trimming
 * and trailing slashes. The SameTextMeaning table gives each pair one answer per meaning and runs
 * it through every overload of that meaning, so the UTF-16, QString, UTF-8 and Latin-1 forms
 * cannot drift apart. Tests that depend on LC_CTYPE switch it to C and restore the earlier
 * setting.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>

namespace quillet::platform {
namespace {

// One pair of texts and whether each comparison calls them the same. The pairs
// are the ones that tell the meanings apart.
struct SameTextCase {
    const char* name;
    std::u16string a, b;
    // Expected results of the ASCII, Latin-1 and Unicode comparisons.
    bool ascii, latin1, unicode;
};

// Keeps only the low byte of each unit, so it is used only after checking that every unit is below
// 0x100.
std::string Latin1Of(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += static_cast<char>(c);
    return out;
}

class SameTextMeaning : public testing::TestWithParam<SameTextCase> {};

TEST_P(SameTextMeaning, EachComparisonKeepsItsMeaning) {
    const SameTextCase& c = GetParam();
    const QString qa = ToQString(c.a), qb = ToQString(c.b);
    const std::string utf8a = qa.toStdString(), utf8b = qb.toStdString();
    EXPECT_EQ(SameTextUnicodeFolded(c.a, c.b), c.unicode);
    EXPECT_EQ(SameTextUnicodeFolded(qa, qb), c.unicode);
    EXPECT_EQ(SameTextUtf8Folded(utf8a, utf8b), c.unicode);
    // No row has a byte order mark, so reading one must change nothing.
    EXPECT_EQ(SameTextUnicodeFoldedReadingBom(c.a, c.b), c.unicode);
    // The byte comparisons see UTF-8 for text beyond Latin-1, Latin-1 bytes otherwise.
    const bool fitsLatin1 = std::all_of(c.a.begin(), c.a.end(), [](char16_t u) { return u < 0x100; }) &&
                            std::all_of(c.b.begin(), c.b.end(), [](char16_t u) { return u < 0x100; });
    if (fitsLatin1) {
        EXPECT_EQ(SameTextLatin1Folded(Latin1Of(c.a), Latin1Of(c.b)), c.latin1);
        // The mixed overload takes UTF-16 on one side and single bytes on the other.
        EXPECT_EQ(SameTextAscii(c.a, Latin1Of(c.b)), c.ascii);
    }
    // For Latin1Accent the UTF-8 bytes are C3 A9 against C3 89, so the ASCII comparison says
    // false. The Latin-1 comparison, on E9 against C9, says true.
    EXPECT_EQ(SameTextAscii(utf8a, utf8b), c.ascii);
    EXPECT_EQ(SameTextAscii(fitsLatin1 ? Latin1Of(c.a) : utf8a, fitsLatin1 ? Latin1Of(c.b) : utf8b), c.ascii);
}

// In AtAndBacktick, @ and ` differ by 0x20 like a case pair yet are not letters. In SharpS,
// folding maps one unit to one, so ß never becomes ss and the lengths differ.
INSTANTIATE_TEST_SUITE_P(
    Text, SameTextMeaning,
    testing::Values(SameTextCase{"AsciiLetters", u"Login", u"lOGIN", true, true, true},
                    SameTextCase{"AsciiDigitsAndSigns", u"a-1_B", u"A-1_b", true, true, true},
                    SameTextCase{"DifferentLength", u"abc", u"abcd", false, false, false},
                    SameTextCase{"AtAndBacktickAreNotLetters", u"@", u"`", false, false, false},
                    SameTextCase{"Latin1Accent", u"\u00E9t\u00E9", u"\u00C9T\u00C9", false, true, true},
                    SameTextCase{"Latin1Thorn", u"\u00FE", u"\u00DE", false, true, true},
                    SameTextCase{"LongSFoldsToS", u"\u017F", u"S", false, false, true},
                    SameTextCase{"SharpSStaysOneLetter", u"stra\u00DFe", u"STRASSE", false, false, false},
                    SameTextCase{"GreekSigmaForms", u"\u03A3", u"\u03C3", false, false, true},
                    SameTextCase{"KelvinSignFoldsToK", u"\u212A", u"k", false, false, true},
                    SameTextCase{"Empty", u"", u"", true, true, true}),
    [](const testing::TestParamInfo<SameTextCase>& info) { return std::string(info.param.name); });

TEST(Text, CtypeComparisonFollowsTheCLocale) {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    EXPECT_TRUE(SameTextCtype("Keys.JS", "keys.js"));
    EXPECT_FALSE(SameTextCtype("\xE9", "\xC9"));  // no letters beyond ASCII in "C"
    EXPECT_FALSE(SameTextCtype("ab", "abc"));
    EXPECT_TRUE(EndsWithTextCtype("Vault.TAR.GZ", ".tar.gz"));
    EXPECT_FALSE(EndsWithTextCtype("gz", ".tar.gz"));
    EXPECT_FALSE(EndsWithTextCtype("vault.tar.bz", ".tar.gz"));
    std::setlocale(LC_CTYPE, before.c_str());
}

TEST(Text, OneCharacterFoldsAsItsComparison) {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    // All 65536 byte pairs are tried. Comparing two one-byte texts must agree with folding each
    // byte and comparing the folds, for both the ASCII and the ctype meaning; ASSERT stops at the
    // first pair that differs.
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) {
            const std::string a(1, static_cast<char>(x)), b(1, static_cast<char>(y));
            ASSERT_EQ(FoldAscii(a[0]) == FoldAscii(b[0]), SameTextAscii(a, b)) << x << " " << y;
            ASSERT_EQ(FoldCtype(a[0]) == FoldCtype(b[0]), SameTextCtype(a, b)) << x << " " << y;
        }
    // The mixed overload is checked the same way for UTF-16 units up to 0x1FF against each ASCII
    // byte.
    for (char16_t x = 0; x < 0x200; ++x)
        for (int y = 0; y < 128; ++y)
            ASSERT_EQ(FoldAscii(x) == FoldAscii(static_cast<char16_t>(y)),
                      SameTextAscii(std::u16string(1, x), std::string(1, static_cast<char>(y))))
                << int(x) << " " << y;
    // In the C locale the byte C9 is no letter, so both folds and UpperCtype leave it unchanged
    // and alter only ASCII letters.
    EXPECT_EQ(FoldedAscii("Keys.JS \xC9"), "keys.js \xC9");
    EXPECT_EQ(FoldedCtype("Keys.JS \xC9"), "keys.js \xC9");
    EXPECT_EQ(UpperCtype("sl5-id.x \xE9"), "SL5-ID.X \xE9");
    EXPECT_EQ(FoldAscii(u'\u00C9'), u'\u00C9');
    std::setlocale(LC_CTYPE, before.c_str());
}

TEST(Text, FoldedEndsMatchOnlyTheirEnd) {
    // Mailto:Bob starts with MAILTO: but does not end with it, and long s folds to s, so ſecret
    // starts with S. straße does not end with SSE because ß is not expanded, and an empty part
    // matches both ends.
    const struct {
        const char16_t *text, *part;
        bool starts, ends;
    } cases[] = {
        {u"Mailto:Bob", u"MAILTO:", true, false}, {u"card number:", u"NUMBER:", false, true},
        {u"\u017Fecret", u"S", true, false},      {u"abc", u"abcd", false, false},
        {u"stra\u00DFe", u"SSE", false, false},   {u"x", u"", true, true},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text), part = QString::fromUtf16(c.part);
        EXPECT_EQ(StartsWithTextUnicodeFolded(text, part), c.starts) << text.toStdString();
        EXPECT_EQ(EndsWithTextUnicodeFolded(text, part), c.ends) << text.toStdString();
    }
}

TEST(Text, FoldedOrderSortsIgnoringCase) {
    // Order follows the folded text: apple sorts before Banana although B (0x42) is below a (0x61)
    // in raw units. A shorter text that is a folded prefix sorts first.
    EXPECT_LT(CompareTextUnicodeFolded(QStringLiteral("apple"), QStringLiteral("Banana")), 0);
    EXPECT_GT(CompareTextUnicodeFolded(QStringLiteral("b"), QStringLiteral("A")), 0);
    EXPECT_EQ(CompareTextUnicodeFolded(QStringLiteral("\u017F"), QStringLiteral("S")), 0);
    EXPECT_LT(CompareTextUnicodeFolded(QStringLiteral("ab"), QStringLiteral("AB c")), 0);
    // The BOM forms drop a leading U+FEFF before ordering, so the marked b compares as b against
    // A.
    EXPECT_GT(CompareTextUnicodeFoldedReadingBom(u"\uFEFFb", u"A"), 0);
    EXPECT_EQ(CompareTextUnicodeFoldedReadingBom(u"\uFEFFmail", u"MAIL"), 0);
}

TEST(Text, ReadingABomDropsOrSwapsOnlyInFront) {
    const std::u16string marked = u"\uFEFFabc";
    EXPECT_EQ(ToQString(marked).size(), 4);
    EXPECT_EQ(ToQStringReadingBom(marked), QStringLiteral("abc"));
    EXPECT_EQ(ToQStringReadingBom(u"a\uFEFF"), ToQString(u"a\uFEFF"));
    // A leading 0xFFFE means swapped byte order: the mark is dropped and 0x6100 becomes 0x0061,
    // the letter a.
    EXPECT_EQ(ToQStringReadingBom(std::u16string{0xFFFE, 0x6100}), QStringLiteral("a"));
    EXPECT_TRUE(SameTextUnicodeFoldedReadingBom(marked, u"ABC"));
    EXPECT_TRUE(SameTextUnicodeFoldedReadingBom(u"abc", u"\uFEFFABC"));
    EXPECT_TRUE(SameTextUnicodeFoldedReadingBom(std::u16string{0xFFFE, 0x6100}, u"A"));
    // The plain comparison counts the mark as a character, so four units meet three.
    EXPECT_FALSE(SameTextUnicodeFolded(marked, u"ABC"));
    // Unpaired surrogates and a mark further on read as they are.
    EXPECT_TRUE(SameTextUnicodeFoldedReadingBom(std::u16string{0xD800, u'a', 0xFEFF},
                                                std::u16string{0xD800, u'A', 0xFEFF}));
    // Two different lone surrogates stay different rather than both turning into one substitute.
    EXPECT_FALSE(SameTextUnicodeFoldedReadingBom(std::u16string{0xD800, u'a'}, std::u16string{0xDC00, u'a'}));
}

TEST(Text, ConversionsKeepEveryCharacter) {
    // The four characters take one to four UTF-8 bytes, and the last is a surrogate pair in
    // UTF-16, so the round trips cover every width.
    const std::u16string wide = u"a\u00E9\u20AC\U0001F511";
    EXPECT_EQ(ToQString(wide).toStdU16String(), wide);
    EXPECT_EQ(ToQString(std::string_view("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91")).toStdU16String(), wide);
    EXPECT_EQ(ToQString(std::string_view("\xFF")), QString(QChar(0xFFFD)));
    EXPECT_TRUE(ToQString(std::u16string_view()).isEmpty());
    EXPECT_EQ(ToU16String(ToQString(wide)), wide);
    EXPECT_EQ(ToUtf8String(ToQString(wide)), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91");
}

struct TrimCase {
    const char* name;
    std::string text;
    // Expected results of TrimBlanks, TrimSpaceAndTab and TrimControlAndSpace.
    std::string blanks, spaceAndTab, control;
};

class TrimMeaning : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimMeaning, EachTrimDropsItsOwnSet) {
    const TrimCase& c = GetParam();
    EXPECT_EQ(TrimBlanks(c.text), c.blanks);
    // TrimChars with space, tab, CR and LF must match TrimBlanks, which fixes the blank set at
    // those four characters.
    EXPECT_EQ(TrimChars(c.text, " \t\r\n"), c.blanks);
    EXPECT_EQ(TrimSpaceAndTab(c.text), c.spaceAndTab);
    EXPECT_EQ(TrimControlAndSpace(c.text), c.control);
}

// OnlyBlanks shows that TrimSpaceAndTab stops at the first other character: of space, tab, CR and
// LF, only the leading space and tab go, leaving CR LF. HighBytesStay shows that bytes at or above
// 0x80 are kept by all three trims.
INSTANTIATE_TEST_SUITE_P(Text, TrimMeaning,
                         testing::Values(TrimCase{"Nothing", "a b", "a b", "a b", "a b"},
                                         TrimCase{"Spaces", "  a b  ", "a b", "a b", "a b"},
                                         TrimCase{"LineBreaks", "\r\n a\t\n", "a", "\r\n a\t\n", "a"},
                                         TrimCase{"OtherControls",
                                                  "\x01"
                                                  "a\x1F",
                                                  "\x01"
                                                  "a\x1F",
                                                  "\x01"
                                                  "a\x1F",
                                                  "a"},
                                         TrimCase{"OnlyBlanks", " \t\r\n", "", "\r\n", ""},
                                         TrimCase{"Empty", "", "", "", ""},
                                         TrimCase{"HighBytesStay",
                                                  "\xC2\xA0"
                                                  "a\xC2\xA0",
                                                  "\xC2\xA0"
                                                  "a\xC2\xA0",
                                                  "\xC2\xA0"
                                                  "a\xC2\xA0",
                                                  "\xC2\xA0"
                                                  "a\xC2\xA0"}),
                         [](const testing::TestParamInfo<TrimCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Text, TrimEndSpacesKeepsTheFront) {
    // The QString form drops trailing Unicode spaces such as U+00A0 along with line breaks and
    // tabs, and keeps the leading ones. An all-space text becomes a null QString.
    EXPECT_EQ(TrimEndSpaces(QStringLiteral("  a b \n\t\u00A0")), QStringLiteral("  a b"));
    EXPECT_EQ(TrimEndSpaces(QStringLiteral(" \n")), QString());
    EXPECT_EQ(TrimChars("xxaxx", "x"), "a");
    EXPECT_EQ(TrimEndChars(QStringLiteral(": Card no.:\t \r\n:"), u"\r\n \t:"), QStringLiteral(": Card no."));
    EXPECT_EQ(TrimEndChars(QStringLiteral("::"), u":"), QString());
    // Only characters in the given set go, so U+00A0 survives a set that holds a plain space.
    EXPECT_EQ(TrimEndChars(QStringLiteral("a\u00A0"), u" "), QStringLiteral("a\u00A0"));
}

TEST(Text, TrailingSlashes) {
    // The root stays a single slash and never becomes empty, and the stripped form of // is /. A
    // path already ending in slashes keeps them all when a slash is added.
    const struct {
        const char *path, *without, *with;
    } cases[] = {
        {"/a/b//", "/a/b", "/a/b//"},
        {"/a/b", "/a/b", "/a/b/"},
        {"/", "/", "/"},
        {"//", "/", "//"},
        {"", "", ""},
        {"a/", "a", "a/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithoutTrailingSlash(c.path), c.without) << c.path;
        EXPECT_EQ(WithTrailingSlash(c.path), c.with) << c.path;
    }
}

}  // namespace
}  // namespace quillet::platform
