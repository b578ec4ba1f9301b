#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

// The 32 symbols that generated passwords use and the strength score counts.
extern const char kSymbolTable[33];

// Uniform draw from [0, bound); the default is the system's cryptographic source.
using TRandomBelow = std::function<std::uint32_t(std::uint32_t bound)>;

// A random password of `length` characters: letters first, then `digits`
// digits and `symbols` symbols each inserted at a random place other than the
// end. Requests that cannot be met (negative counts, more distinct characters
// than a class holds when repeats are off) are cut down, so it always returns.
std::string GeneratePassword(int length, int digits, int symbols, bool avoidAmbiguous, bool allowRepeats);
std::string GeneratePassword(int length, int digits, int symbols, bool avoidAmbiguous, bool allowRepeats,
                             const TRandomBelow& randomBelow);

// 0-100 (below 0 for a password made of the user and host names): 3 points a
// character, raised a fifth for each class of lower case, upper case, digit
// and symbol present; the login name and host name inside it do not count.
int GetPasswordStrength(std::string_view password);
int GetPasswordStrength(std::string_view password, std::string_view userName, std::string_view computerName);

// "Terrible", "Weak", "Fair", "Good", "Excellent" or "Fantastic".
std::string GetStrengthName(int strength);

}  // namespace quillet
