/*
 * Table-driven checks of three text helpers: pulling one attribute's value out of a tag's markup,
 * finding the first list item that equals a text when letter case is ignored, and upper-casing
 * only the first character of a text. The markup cases fix how double, single and missing quotes
 * behave and how letter case in the name and in the markup is treated. They also fix that neither
 * a longer name nor text inside another attribute's quoted value counts as the attribute asked
 * for. Each case's label becomes its test name.
 */
#include <gtest/gtest.h>

#include "addon/dom_text.h"

namespace quillet::addon {
namespace {

// An empty want stands both for an attribute that is absent and for one whose value is empty, so
// these cases do not tell the two apart.
struct MarkupCase {
    const char* label;
    std::u16string name;
    std::u16string markup;
    std::u16string want;
};

class AttributeFromMarkup : public ::testing::TestWithParam<MarkupCase> {};

// Blanks and tabs end a bare value but are kept inside quotes, and a quote of the other kind
// inside a value does not end it.
TEST_P(AttributeFromMarkup, FindsTheValueOfTheWholeAttributeName) {
    const MarkupCase& c = GetParam();
    EXPECT_EQ(GetAttributeFromMarkup(c.name, c.markup), c.want);
}

// The label lambda gives each case its gtest name, so labels must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Markup, AttributeFromMarkup,
    ::testing::Values(
        MarkupCase{"DoubleQuoted", u"name", u"<input type=\"text\" name=\"user\" id=\"u\"", u"user"},
        MarkupCase{"AnyLetterCase", u"name", u"<INPUT NAME=\"User\"", u"User"},
        MarkupCase{"NameInUpperCase", u"NAME", u"<input name='x'", u"x"},
        MarkupCase{"SingleQuotedKeepsBlanks", u"value", u"<input value='a b\tc' name=x", u"a b\tc"},
        MarkupCase{"QuoteOfTheOtherKindInside", u"title", u"<a title=\"it's\" href=x", u"it's"},
        MarkupCase{"BareEndsAtBlank", u"name", u"<input name=login type=text", u"login"},
        MarkupCase{"BareEndsAtTab", u"name", u"<input name=login\ttype=text", u"login"},
        MarkupCase{"BareRunsToTheEnd", u"name", u"<input name=login", u"login"},
        MarkupCase{"UnclosedQuoteRunsToTheEnd", u"name", u"<input name=\"log in", u"log in"},
        MarkupCase{"EmptyValueAtTheEnd", u"name", u"<input name=", u""},
        MarkupCase{"EmptyQuotedValue", u"name", u"<input name=\"\" id=a", u""},
        MarkupCase{"Missing", u"name", u"<input id=\"a\"", u""},
        MarkupCase{"NameWithoutEquals", u"name", u"<input name id=a", u""},
        MarkupCase{"LongerNameIsNotTheName", u"name", u"<input username=\"bob\" name=\"u\"", u"u"},
        MarkupCase{"OnlyLongerNamePresent", u"name", u"<input username=\"bob\"", u""},
        MarkupCase{"HyphenatedNameIsNotTheName", u"name", u"<input data-name=bob name=u", u"u"},
        MarkupCase{"NotInsideAQuotedValue", u"name", u"<input value=\"x name=evil\" name=good", u"good"},
        MarkupCase{"NotInsideAValueAfterBlanks", u"name", u"<input value = 'x name=evil' name=good", u"good"},
        MarkupCase{"AtTheStart", u"name", u"name=first", u"first"},
        MarkupCase{"EmptyName", u"", u"<input =x", u""}),
    [](const ::testing::TestParamInfo<MarkupCase>& info) { return std::string(info.param.label); });

// A result of -1 means no item matched, which includes the case of an empty list.
TEST(IndexOfTextW, FindsTheFirstItemEqualIgnoringCase) {
    const std::vector<std::u16string> items{u"Login", u"user", u"E-Mail", u"USER", u"\u00c9cole"};
    EXPECT_EQ(IndexOfTextW(u"USER", items), 1);  // the first of two matches
    EXPECT_EQ(IndexOfTextW(u"login", items), 0);
    EXPECT_EQ(IndexOfTextW(u"e-mail", items), 2);
    EXPECT_EQ(IndexOfTextW(u"\u00e9cole", items), 4);  // beyond ASCII
    EXPECT_EQ(IndexOfTextW(u"use", items), -1);        // a prefix is not equal
    EXPECT_EQ(IndexOfTextW(u"", items), -1);
    // An empty search does match an empty item, so an empty text is not refused just for being
    // empty.
    EXPECT_EQ(IndexOfTextW(u"", {u""}), 0);
    EXPECT_EQ(IndexOfTextW(u"user", {}), -1);
}

// Only the first character changes: later capitals stay, and a leading digit or a letter with no
// single upper-case form leaves the text as it was.
TEST(CapitalizeFirst, UpperCasesOnlyTheFirstCharacter) {
    const std::vector<std::pair<std::u16string, std::u16string>> cases{
        {u"", u""},
        {u"user name", u"User name"},
        {u"eMAIL", u"EMAIL"},
        {u"Already", u"Already"},
        {u"1st", u"1st"},
        {u"\u00e9t\u00e9", u"\u00c9t\u00e9"},
        {u"\U00010428x", u"\U00010400x"},  // a letter outside the basic plane stays one character
        {u"\u00df", u"\u00df"},            // no single upper-case letter: kept
    };
    // The streamed copy of the text only labels a failing case; it narrows each UTF-16 unit to a
    // char.
    for (const auto& [text, want] : cases)
        EXPECT_EQ(CapitalizeFirst(text), want) << std::string(text.begin(), text.end());
}

}  // namespace
}  // namespace quillet::addon
