/*
 * Tests the password generator and the strength score. GeneratePassword is checked three ways.
 * Random draws over a table of requests must give the expected counts of letters, digits and
 * symbols and keep the no-ambiguous, no-repeat and letter-last rules. A scripted source replays
 * exact draws to fix which characters are taken, rejected and where they go. Chi-square counts
 * check the spread. GetPasswordStrength is checked against a table of worked scores and against
 * the login and host names it takes by default, and GetStrengthName against the edges of each
 * band.
 */
#include "vault/crypt/password_generator.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string_view>

#include <pwd.h>
#include <unistd.h>

namespace quillet {
namespace {

// The avoid option must never produce these. Without them 48 of the 52 letters, 7 of the 10 digits
// and 25 of the 32 symbols remain, the pool sizes the request table and the chi-square test rely
// on.
constexpr std::string_view kAmbiguous = "!'-015IOS_`l|~";

struct Classes {
    int letters = 0, digits = 0, symbols = 0, other = 0;
};

// Anything that is not an ASCII letter, a digit or a table symbol lands in other, which the tests
// require to stay 0.
Classes Count(const std::string& password) {
    Classes c;
    for (char ch : password) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))
            ++c.letters;
        else if (ch >= '0' && ch <= '9')
            ++c.digits;
        else if (std::string_view(kSymbolTable).find(ch) != std::string_view::npos)
            ++c.symbols;
        else
            ++c.other;
    }
    return c;
}

TEST(SymbolTable, HoldsTheThirtyTwoSymbolsInOrder) {
    EXPECT_EQ(std::string_view(kSymbolTable), "!@#$%^&*()_-+=|[]{}'\\\";:.,<>?/~`");
    // A set of the 32 entries still holding 32 shows no symbol appears twice.
    EXPECT_EQ(std::set<char>(kSymbolTable, kSymbolTable + 32).size(), 32u);
}

struct GenerateCase {
    int length, digits, symbols;
    bool avoidAmbiguous, allowRepeats;
    int wantLetters, wantDigits, wantSymbols;
};

// GoogleTest calls this to print a failing parameter readably.
void PrintTo(const GenerateCase& c, std::ostream* os) {
    *os << "length " << c.length << ", digits " << c.digits << ", symbols " << c.symbols
        << (c.avoidAmbiguous ? ", unambiguous" : "") << (c.allowRepeats ? ", repeats" : "");
}

class GenerateTest : public ::testing::TestWithParam<GenerateCase> {};

TEST_P(GenerateTest, GivesTheClassCountsAndKeepsTheRules) {
    const auto& c = GetParam();
    // The output is random, so each request is drawn 300 times.
    for (int draw = 0; draw < 300; ++draw) {
        const std::string p =
            GeneratePassword(c.length, c.digits, c.symbols, c.avoidAmbiguous, c.allowRepeats);
        const Classes got = Count(p);
        ASSERT_EQ(got.letters, c.wantLetters) << p;
        ASSERT_EQ(got.digits, c.wantDigits) << p;
        ASSERT_EQ(got.symbols, c.wantSymbols) << p;
        ASSERT_EQ(got.other, 0) << p;
        if (c.avoidAmbiguous) {
            ASSERT_EQ(p.find_first_of(kAmbiguous), std::string::npos) << p;
        }
        if (!c.allowRepeats) {
            ASSERT_EQ(std::set<char>(p.begin(), p.end()).size(), p.size()) << p;
        }
        // Digits and symbols go among the letters, never last.
        if (got.letters > 0) {
            ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(p.back()))) << p;
        }
    }
}

// Worked: 50 with 20 digits and no repeats gives 30 letters and 10 digits, as only ten digits
// exist. 50 with 40 symbols gives 10 letters and the 32 symbols there are. A negative length gives
// 8 letters, and a negative class count gives none of that class.
INSTANTIATE_TEST_SUITE_P(
    Requests, GenerateTest,
    ::testing::Values(
        GenerateCase{14, 2, 0, false, true, 12, 2, 0},  // the new-login form's request
        GenerateCase{50, 0, 1, true, false, 48, 0, 0},  // the letters fill the cut length
        GenerateCase{50, 10, 0, true, false, 40, 7, 0}, GenerateCase{-1, 0, 0, false, true, 8, 0, 0},
        GenerateCase{-5, -2, -3, true, false, 8, 0, 0}, GenerateCase{20, -1, 3, true, true, 17, 0, 3},
        GenerateCase{1, 0, 0, false, false, 1, 0, 0}, GenerateCase{0, 2, 2, false, true, 0, 0, 0},
        GenerateCase{5, 3, 3, false, true, 0, 3, 2},  // no letters: digits then symbols up to the length
        GenerateCase{10, 10, 10, false, false, 0, 10, 0}, GenerateCase{50, 10, 10, false, false, 30, 10, 10},
        GenerateCase{50, 10, 10, true, true, 30, 10, 10},
        // Beyond what the callers ask: cut to what the classes hold.
        GenerateCase{50, 20, 0, false, false, 30, 10, 0}, GenerateCase{60, 0, 0, false, false, 52, 0, 0},
        GenerateCase{100, 0, 0, true, false, 48, 0, 0}, GenerateCase{50, 0, 40, false, false, 10, 0, 32},
        GenerateCase{50, 0, 30, true, false, 20, 0, 25}));

// A source that plays back the given draws and checks each bound.
class Script {
public:
    // Each pair is the bound the generator must ask with and the value to hand back.
    explicit Script(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> draws) : m_draws(draws) {}
    // Once out of draws it records a failure and returns 0 so the generator can still finish.
    std::uint32_t operator()(std::uint32_t bound) {
        EXPECT_FALSE(m_draws.empty()) << "unexpected draw below " << bound;
        if (m_draws.empty())
            return 0;
        const auto [wantBound, value] = m_draws.front();
        m_draws.pop_front();
        EXPECT_EQ(bound, wantBound);
        return value;
    }
    bool Done() const { return m_draws.empty(); }

private:
    std::deque<std::pair<std::uint32_t, std::uint32_t>> m_draws;
};

TEST(GeneratePassword, DrawsPlacesAndRejectsAsScripted) {
    struct Case {
        int length, digits, symbols;
        bool avoid, repeats;
        std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> draws;
        const char* want;
    };
    // For a letter the bound-2 draw picks the case, 1 lower and 0 upper, and the bound-26 draw the
    // letter; the bound-3 draw places the digit among the two letters.
    const Case cases[] = {
        // Lower case 'a', upper case 'B', then '7' at place k = 0 and k = 1 (both the front) or 2.
        {3, 1, 0, false, true, {{2, 1}, {26, 0}, {2, 0}, {26, 1}, {10, 7}, {3, 0}}, "7aB"},
        {3, 1, 0, false, true, {{2, 1}, {26, 0}, {2, 0}, {26, 1}, {10, 7}, {3, 1}}, "7aB"},
        {3, 1, 0, false, true, {{2, 1}, {26, 0}, {2, 0}, {26, 1}, {10, 7}, {3, 2}}, "a7B"},
        // Ambiguous 'I' and 'l' are drawn again; so is a repeated 'a'.
        {2,
         0,
         0,
         true,
         false,
         {{2, 0}, {26, 8}, {2, 1}, {26, 11}, {2, 1}, {26, 0}, {2, 1}, {26, 0}, {2, 1}, {26, 1}},
         "ab"},
        // A first digit into an empty result; then a symbol ('^' is entry 5) and a rejected '1'.
        {2, 1, 1, true, true, {{10, 1}, {10, 9}, {32, 0}, {32, 5}, {2, 1}}, "^9"},
    };
    for (const auto& c : cases) {
        Script script(c.draws);
        // std::ref passes the script itself, so every draw comes from this one queue and Done sees
        // what was used.
        EXPECT_EQ(GeneratePassword(c.length, c.digits, c.symbols, c.avoid, c.repeats, std::ref(script)),
                  c.want);
        // Every scripted draw must have been used.
        EXPECT_TRUE(script.Done());
    }
}

// Chi-square over many draws; the bound lies far beyond anything chance gives
// (the statistic's mean is the degrees of freedom).
double ChiSquare(const std::map<char, int>& counts, size_t categories) {
    // A character that never came up leaves fewer counts than categories; 1e9 fails any bound.
    if (counts.size() != categories)
        return 1e9;
    double total = 0;
    for (const auto& [c, n] : counts)
        total += n;
    // Worked: 4000 letter passwords of 50 make 200000 characters, about 3846 for each of 52
    // letters.
    const double expected = total / double(categories);
    double chi = 0;
    for (const auto& [c, n] : counts)
        chi += (n - expected) * (n - expected) / expected;
    return chi;
}

TEST(GeneratePassword, SpreadsCharactersEvenly) {
    std::map<char, int> letters, clearLetters, digits, symbols;
    // Twenty digits or symbols in a length of 20 leave no letters, so those maps hold one class
    // only; the bounds sit far above the degrees of freedom of 51, 47, 9 and 31.
    for (int i = 0; i < 4000; ++i) {
        for (char c : GeneratePassword(50, 0, 0, false, true))
            ++letters[c];
        for (char c : GeneratePassword(50, 0, 0, true, true))
            ++clearLetters[c];
        for (char c : GeneratePassword(20, 20, 0, false, true))
            ++digits[c];
        for (char c : GeneratePassword(20, 0, 20, false, true))
            ++symbols[c];
    }
    EXPECT_LT(ChiSquare(letters, 52), 200);
    EXPECT_LT(ChiSquare(clearLetters, 48), 200);
    EXPECT_LT(ChiSquare(digits, 10), 100);
    EXPECT_LT(ChiSquare(symbols, 32), 150);
}

TEST(GeneratePassword, GivesDifferentPasswordsEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(GeneratePassword(14, 2, 0, false, true));
    // 200 passwords of 14 characters must all differ.
    EXPECT_EQ(seen.size(), 200u);
}

struct StrengthCase {
    const char* password;
    const char* user;
    const char* host;
    int want;
};

void PrintTo(const StrengthCase& c, std::ostream* os) {
    *os << '"' << c.password << "\" user \"" << c.user << "\" host \"" << c.host << '"';
}

class StrengthTest : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(StrengthTest, Scores) {
    const auto& c = GetParam();
    // User and host are passed explicitly, so the score does not depend on the machine.
    EXPECT_EQ(GetPasswordStrength(c.password, c.user, c.host), c.want) << c.password;
}

// A score is 3 per character, blanks included, times 1.2 for each class present, rounded and
// capped at 100, while only blanks score 0. A user or host name is taken off once, ignoring case,
// before the length counts, which can push the score below 0.
INSTANTIATE_TEST_SUITE_P(
    Table, StrengthTest,
    ::testing::Values(StrengthCase{"abcdefghij", "", "", 36},  // 30 x 1.2
                      StrengthCase{"abcdeFghi1", "", "", 52},  // 30 x 1.2^3 = 51.84
                      StrengthCase{"ABCDEFGHIJ", "", "", 36}, StrengthCase{"0123456789", "", "", 36},
                      StrengthCase{"!!!!", "", "", 14},                           // 12 x 1.2 = 14.4
                      StrengthCase{"aaaaAAAA1111!!!!aaaaAAAA1111", "", "", 100},  // 174.2, capped
                      StrengthCase{"aA1!", "", "", 25},                           // 12 x 1.2^4 = 24.88
                      StrengthCase{"a b", "", "", 11},  // a blank is no class: 9 x 1.2 = 10.8
                      StrengthCase{" a ", "", "", 11},  // blanks count toward the length
                      StrengthCase{"", "", "", 0}, StrengthCase{"    ", "", "", 0},
                      StrengthCase{"\t\r\n ", "", "", 0},
                      StrengthCase{"xxBOBxx", "bob", "", 17},    // 4 x 3 x 1.2^2 = 17.28
                      StrengthCase{"bobbob", "bob", "", 11},     // taken off once
                      StrengthCase{"myboxpass", "", "BOX", 22},  // 6 x 3 x 1.2 = 21.6
                      StrengthCase{"bobbox", "bob", "box", 0}, StrengthCase{"bobhost", "bob", "bobhost", -11},
                      StrengthCase{"x\xC3\x9F\xC3\x96RGx", "\xC3\x9F\xC3\xB6rg", "",
                                   9},  // Unicode lower case
                      StrengthCase{"abcdefghij", "zz", "yy", 36}));

TEST(PasswordStrength, TakesOffTheLoginAndHostNames) {
    std::string user;
    // The default arguments are the effective user's login name and this machine's host name.
    if (const passwd* pw = ::getpwuid(::geteuid()))
        user = pw->pw_name;
    // The buffer is zeroed and one byte held back, so the name stays terminated even if cut.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    ASSERT_FALSE(user.empty());
    for (const std::string& password : {user + "zz", std::string(host) + "zz", "zz" + user + host}) {
        // Leaving user and host out must score the same as passing them, and lower than passing
        // empty names.
        EXPECT_EQ(GetPasswordStrength(password), GetPasswordStrength(password, user, host)) << password;
        EXPECT_LT(GetPasswordStrength(password), GetPasswordStrength(password, "", "")) << password;
    }
}

TEST(StrengthName, NamesEachBand) {
    // Up to 10 is Terrible, 11 to 20 Weak, 21 to 40 Fair, 41 to 60 Good, 61 to 90 Excellent and
    // above 90 Fantastic; each edge is tested on both sides.
    const std::pair<int, const char*> cases[] = {
        {-20, "Terrible"}, {0, "Terrible"},   {10, "Terrible"},  {11, "Weak"}, {20, "Weak"},
        {21, "Fair"},      {40, "Fair"},      {41, "Good"},      {60, "Good"}, {61, "Excellent"},
        {90, "Excellent"}, {91, "Fantastic"}, {100, "Fantastic"}};
    for (const auto& [strength, name] : cases)
        EXPECT_EQ(GetStrengthName(strength), name) << strength;
}

}  // namespace
}  // namespace quillet
