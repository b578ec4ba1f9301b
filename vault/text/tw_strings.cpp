#include "vault/text/tw_strings.h"

#include "platform/text.h"

namespace quillet {
namespace {

using platform::FoldAscii;

template <typename Char>
bool MatchesAt(std::basic_string_view<Char> text, size_t at, std::basic_string_view<Char> pattern) {
    if (text.size() - at < pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != '?' && FoldAscii(pattern[i]) != FoldAscii(text[at + i]))
            return false;
    return true;
}

template <typename Char>
std::basic_string<Char> Replace(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern,
                                std::basic_string_view<Char> replacement) {
    if (text.empty() || pattern.empty())
        return std::basic_string<Char>(text);
    const bool plainQuestionMark = pattern.size() == 1 && pattern[0] == '?';
    std::basic_string<Char> result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const bool match = plainQuestionMark ? text[i] == '?' : MatchesAt(text, i, pattern);
        if (match) {
            result += replacement;
            i += pattern.size();
        } else {
            result += text[i++];
        }
    }
    return result;
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
    return Replace(text, pattern, replacement);
}

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view pattern,
                          std::u16string_view replacement) {
    return Replace(text, pattern, replacement);
}

}  // namespace quillet
