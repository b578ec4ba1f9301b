#pragma once

#include <string>
#include <string_view>

namespace quillet {

// Replaces every occurrence of the pattern, scanning left to right; matches never
// overlap. The pattern matches ASCII letters without regard to case and each "?"
// in it matches any one character (byte or UTF-16 unit), except that the pattern
// "?" alone replaces question marks only. An empty text or pattern changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);
std::u16string ReplaceAll(std::u16string_view text, std::u16string_view pattern,
                          std::u16string_view replacement);

}  // namespace quillet
