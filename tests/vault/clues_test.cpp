#include "vault/items/clues.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <QCollator>
#include <QLocale>
#include <QString>

#include "platform/errors.h"

namespace quillet {
namespace {

// A clue table read from a resource of the test program.
template <typename Base>
class TestClue : public Base {
public:
    explicit TestClue(std::string resource) : m_resource(std::move(resource)) {}
    std::string GetResourceName() const override { return m_resource; }

private:
    std::string m_resource;
};

class AnyClue : public TCustomClue {};

TEST(CountryMapping, MapsCodesAndNamesOfTheCompiledInTable) {
    TCountryMapping countries;
    EXPECT_EQ(countries.Count(), 249);
    const int us = countries.IndexOfCode(u"US");
    ASSERT_GE(us, 0);
    EXPECT_EQ(countries.GetCode(us), u"us");
    EXPECT_EQ(countries.GetCountryName(us), u"United States");
    EXPECT_EQ(countries.IndexOfCode(u"us"), us);

    struct Known {
        const char16_t* code;
        const char16_t* name;
    };
    for (const Known& k : {Known{u"de", u"Germany"}, Known{u"CA", u"Canada"}, Known{u"kr", u"South Korea"},
                           Known{u"ci", u"C\u00f4te d'Ivoire"}, Known{u"gb", u"United Kingdom"}}) {
        const int index = countries.IndexOfCode(k.code);
        ASSERT_GE(index, 0) << platform::ToQStringReadingBom(k.code).toStdString();
        EXPECT_EQ(countries.GetCountryName(index), k.name);
    }
    EXPECT_EQ(countries.IndexOfCode(u"xx"), -1);
    EXPECT_EQ(countries.IndexOfCode(u""), -1);
    EXPECT_THROW(countries.GetCode(countries.Count()), EQuillet);
    EXPECT_THROW(countries.GetCountryName(-1), EQuillet);
}

TEST(CountryMapping, SortsByDisplayNameIgnoringCaseAndSkipsWhatIsNoList) {
    TestClue<TCountryMapping> table("MixedClue");
    ASSERT_EQ(table.Count(), 4);
    EXPECT_EQ(table.GetCountryName(0), u"alpha");
    EXPECT_EQ(table.GetCountryName(1), u"B\u00eata");
    EXPECT_EQ(table.GetCountryName(2), u"charlie");
    EXPECT_EQ(table.GetCountryName(3), u"Delta");
    EXPECT_EQ(table.GetCode(1), u"xb");
    EXPECT_EQ(table.IndexOfCode(u"ZZ"), -1);

    TCountryMapping countries;
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 1; i < countries.Count(); ++i)
        EXPECT_LE(collator.compare(platform::ToQStringReadingBom(countries.GetCountryName(i - 1)),
                                   platform::ToQStringReadingBom(countries.GetCountryName(i))),
                  0)
            << i;
}

TEST(CustomClue, ParsesOnceAndKeepsTheTable) {
    TestClue<AnyClue> clue("MixedClue");
    IQlObjectPtr first = clue.GetObject();
    ASSERT_TRUE(first);
    EXPECT_EQ(clue.GetObject(), first);
    IQlObjectPtr alpha;
    ASSERT_TRUE(first->GetObject("xa", alpha) && alpha);
    EXPECT_EQ(alpha->GetElementW(0), u"alpha");
}

TEST(CustomClue, TablesAreDataNeverScript) {
    // Each of these would be taken by a script engine's evaluation.
    for (const char* resource : {"TrailingCommaClue", "ScriptClue"}) {
        TestClue<AnyClue> clue(resource);
        EXPECT_THROW(clue.GetObject(), EQlJavaScript) << resource;
        TestClue<TCountryMapping> countries(resource);
        EXPECT_THROW(countries.Count(), EQlJavaScript) << resource;
    }
}

TEST(CustomClue, NoTableGivesAnEmptyListAndAMissingResourceIsAnError) {
    TestClue<AnyClue> none("NullClue");
    EXPECT_FALSE(none.GetObject());
    TestClue<TCountryMapping> empty("NullClue");
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(empty.IndexOfCode(u"us"), -1);

    TestClue<AnyClue> missing("NoSuchClue");
    EXPECT_THROW(missing.GetObject(), EQuillet);
}

}  // namespace
}  // namespace quillet
