/*
 * Generates random passwords and scores how strong a password is. GeneratePassword appends
 * letters, then inserts digits and then symbols through TGenerator, which draws from the given
 * random source and refuses ambiguous or repeated characters as asked; a fixed source makes the
 * output reproducible. GetPasswordStrength scores by length and character classes after
 * discounting the login and host names found in the password, and GetStrengthName turns the score
 * into a word.
 */
#include "vault/crypt/password_generator.h"

#include <QChar>

#include <algorithm>
#include <cmath>

#include <pwd.h>
#include <unistd.h>

#include "platform/crypt2.h"
#include "platform/unicode.h"

namespace quillet {

const char kSymbolTable[33] = "!@#$%^&*()_-+=|[]{}'\\\";:.,<>?/~`";

namespace {

// Characters dropped when avoidAmbiguous is set: four letters, three digits and seven symbols,
// which is where the clear counts below come from (52 - 4 = 48, 10 - 3 = 7, 32 - 7 = 25).
constexpr std::string_view kAmbiguous = "!'-015IOS_`l|~";
constexpr int kLetters = 52, kDigits = 10, kSymbols = 32;
constexpr int kClearLetters = 48, kClearDigits = 7, kClearSymbols = 25;

bool IsAmbiguous(char c) {
    return kAmbiguous.find(c) != std::string_view::npos;
}

class TGenerator {
public:
    TGenerator(bool avoidAmbiguous, bool allowRepeats, const TRandomBelow& randomBelow, std::string& result)
        : m_avoidAmbiguous(avoidAmbiguous),
          m_allowRepeats(allowRepeats),
          m_random(randomBelow),
          m_result(result) {}

    std::uint32_t Below(std::uint32_t bound) { return m_random(bound); }

    bool Acceptable(char c) const {
        if (m_avoidAmbiguous && IsAmbiguous(c))
            return false;
        return m_allowRepeats || m_result.find(c) == std::string::npos;
    }

    // Never last, and the first place comes up twice as often as any other.
    void Insert(char c) {
        if (m_result.empty()) {
            m_result.push_back(c);
            return;
        }
        // k is drawn from 0..size, with 0 and 1 both mapping to position 0: for a result of 3
        // characters, k = 0, 1, 2, 3 inserts at 0, 0, 1, 2, never at 3.
        const std::uint32_t k = Below(std::uint32_t(m_result.size() + 1));
        m_result.insert(k == 0 ? 0 : k - 1, 1, c);
    }

private:
    bool m_avoidAmbiguous;
    bool m_allowRepeats;
    const TRandomBelow& m_random;
    std::string& m_result;
};

}  // namespace

std::string GeneratePassword(int length, int digits, int symbols, bool avoidAmbiguous, bool allowRepeats) {
    return GeneratePassword(length, digits, symbols, avoidAmbiguous, allowRepeats,
                            [](std::uint32_t bound) { return platform::crypt2::RandomBelow(bound); });
}

std::string GeneratePassword(int length, int digits, int symbols, bool avoidAmbiguous, bool allowRepeats,
                             const TRandomBelow& randomBelow) {
    std::string result;
    // A negative length means the default of 8; negative digit and symbol counts become 0.
    if (length < 0)
        length = 8;
    digits = std::max(digits, 0);
    symbols = std::max(symbols, 0);
    // The letter share comes from the request before any capping below: length 10 with 2 digits
    // and 2 symbols gives 6 letters, then 2 digits and 2 symbols inserted among them.
    const int letterBudget = std::max(length - digits - symbols, 0);
    if (avoidAmbiguous && !allowRepeats) {
        digits = std::min(digits, kClearDigits);
        // With ambiguous characters and repeats both off, digits are capped at the 7 clear ones
        // and a letter share over 48 shrinks the whole length to 48.
        if (length - symbols - digits > kClearLetters)
            length = kClearLetters;
    }
    // Without repeats a class runs out of characters; asking for more would never end.
    int letterLimit = length, digitLimit = digits, symbolLimit = symbols;
    if (!allowRepeats) {
        letterLimit = std::min(letterLimit, avoidAmbiguous ? kClearLetters : kLetters);
        digitLimit = std::min(digitLimit, avoidAmbiguous ? kClearDigits : kDigits);
        symbolLimit = std::min(symbolLimit, avoidAmbiguous ? kClearSymbols : kSymbols);
    }
    result.reserve(size_t(length));
    TGenerator gen(avoidAmbiguous, allowRepeats, randomBelow, result);

    while (int(result.size()) < letterBudget && int(result.size()) < std::min(length, letterLimit)) {
        const bool lower = gen.Below(2) != 0;
        const char c = char((lower ? 'a' : 'A') + gen.Below(26));
        if (gen.Acceptable(c))
            result.push_back(c);
    }
    // Digits and then symbols stop once the result reaches length, so symbols are cut first when
    // the counts do not fit: length 4 with 3 digits and 3 symbols gives 3 digits and 1 symbol.
    for (int placed = 0; placed < digitLimit && int(result.size()) < length;) {
        const char c = char('0' + gen.Below(10));
        if (gen.Acceptable(c)) {
            gen.Insert(c);
            ++placed;
        }
    }
    for (int placed = 0; placed < symbolLimit && int(result.size()) < length;) {
        const char c = kSymbolTable[gen.Below(kSymbols)];
        if (gen.Acceptable(c)) {
            gen.Insert(c);
            ++placed;
        }
    }
    return result;
}

namespace {

std::string CurrentUserName() {
    std::string name;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        name = pw->pw_name;
    std::erase_if(name, [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; });
    return name;
}

std::string ComputerName() {
    // The zeroed buffer and the size one short of it keep the name terminated even when cut; a
    // failing call gives an empty name.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

// Lower case as the user reads it: UTF-8 text by Unicode rules, other 8-bit
// text as Latin-1. Kept in a buffer of our own so the password can be wiped.
std::u16string Lower(std::string_view text) {
    std::u16string wide =
        platform::IsValidUtf8(text) ? platform::Utf8ToUtf16(text) : platform::Latin1ToUtf16(text);
    for (char16_t& c : wide)
        c = char16_t(QChar::toLower(char32_t(c)));
    return wide;
}

}  // namespace

int GetPasswordStrength(std::string_view password) {
    return GetPasswordStrength(password, CurrentUserName(), ComputerName());
}

int GetPasswordStrength(std::string_view password, std::string_view userName, std::string_view computerName) {
    const auto blankOrControl = [](char c) { return std::uint8_t(c) <= ' '; };
    if (std::all_of(password.begin(), password.end(), blankOrControl))
        return 0;
    double n = double(password.size());
    {
        const platform::crypt2::SecretU16 lower(Lower(password));
        // Each name found in the lowered password, in any case, takes its byte length off the
        // count; both names are checked, so the count can fall below 0.
        for (std::string_view name : {userName, computerName})
            if (!name.empty() && lower.Get().find(Lower(name)) != std::u16string::npos)
                n -= double(name.size());
    }

    bool lowerCase = false, upperCase = false, digit = false, symbol = false;
    for (char c : password) {
        lowerCase |= c >= 'a' && c <= 'z';
        upperCase |= c >= 'A' && c <= 'Z';
        digit |= c >= '0' && c <= '9';
        symbol |= std::string_view(kSymbolTable).find(c) != std::string_view::npos;
    }
    // Worked example: "Abc123!x" has 8 characters and all four classes, so 24 * 1.2^4 = 49.77,
    // rounded to 50.
    double x = 3 * n;
    for (bool present : {lowerCase, upperCase, digit, symbol})
        if (present)
            x += x * 0.2;
    x = std::min(x, 100.0);
    return int(std::nearbyint(x));  // halves to the even neighbour
}

// Inclusive upper bounds: 10 and below is Terrible, 50 is Good, anything over 90 is Fantastic.
std::string GetStrengthName(int strength) {
    if (strength <= 10)
        return "Terrible";
    if (strength <= 20)
        return "Weak";
    if (strength <= 40)
        return "Fair";
    if (strength <= 60)
        return "Good";
    if (strength <= 90)
        return "Excellent";
    return "Fantastic";
}

}  // namespace quillet
