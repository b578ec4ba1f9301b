#include "vault/text/tw_text.h"

#include <algorithm>

#include "platform/text.h"

namespace quillet {
namespace {

using platform::FoldAscii;

void ReplacePlain(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

bool IsBlankText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

std::string RemoveFileExt(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string(fileName);
    return std::string(fileName.substr(0, dot));
}

std::string UnquoteText(std::string_view text) {
    if (text.empty() || (text[0] != '"' && text[0] != '\''))
        return std::string(text);
    const char quote = text[0];
    std::string result(text.substr(1));
    ReplacePlain(result, "\\\\", "\\");
    ReplacePlain(result, std::string{'\\', quote}, std::string(1, quote));
    if (!result.empty() && result.back() == quote)
        result.pop_back();
    return result;
}

size_t PosText(std::string_view substring, std::string_view text) {
    if (substring.empty())
        return 0;
    const auto it = std::search(text.begin(), text.end(), substring.begin(), substring.end(),
                                [](char a, char b) { return FoldAscii(a) == FoldAscii(b); });
    return it == text.end() ? 0 : static_cast<size_t>(it - text.begin()) + 1;
}

bool HasURLScheme(std::string_view text) {
    return text.find("://") != std::string_view::npos;
}

}  // namespace quillet
