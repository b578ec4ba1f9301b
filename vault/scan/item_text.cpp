/*
 * Reads item-file fields two ways: from a parsed object, where only strings, missing members and
 * null count as text, and from raw JSON text by plain key searches, for files that do not parse.
 * The UTF-8 TextMember wraps the UTF-16 one, and ExtractJSONValue is ExtractJSONValueDef with an
 * empty default.
 */
#include "vault/scan/item_text.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/unicode.h"

namespace quillet {

using platform::SameTextAscii;
using platform::TrimBlanks;
using platform::Utf16ToUtf8;

// A member the scans read as text: a string, or missing or null (empty).
// False for any other type: an object could convert itself to text only by
// running its own members, and the file is not what a scan can list.
bool TextMember(IQlObject& object, std::string_view name, std::u16string& value) {
    value.clear();
    switch (object.GetPropertyType(name)) {
        case jsTypeVoid:
            return true;
        case jsTypeObject: {
            IQlObjectPtr inner;
            // True only when the member holds null: a real object makes GetObject give a non-null
            // pointer, so the test fails.
            return object.GetObject(name, inner) && !inner;  // null only
        }
        case jsTypeString:
            if (!object.GetStringW(name, value))
                return false;
            // A string "null" or "undefined" reads empty, the same as a missing member.
            if (IsNullText(value))
                value.clear();
            return true;
        default:
            return false;
    }
}

bool TextMember(IQlObject& object, std::string_view name, std::string& value) {
    std::u16string wide;
    if (!TextMember(object, name, wide))
        return false;
    value = Utf16ToUtf8(wide);
    return true;
}

std::string ExtractJSONValueDef(std::string_view text, std::string_view key, std::string_view defaultValue) {
    if (key.empty())
        return std::string(defaultValue);
    const char last = key.back();
    // A key ending in a quote marks a string value, which runs to the next unescaped quote of that
    // kind; any other value runs to the first comma or closing brace.
    const bool quoted = last == '"' || last == '\'';
    size_t from = 0;
    for (;;) {
        const size_t found = text.find(key, from);
        if (found == std::string_view::npos)
            return std::string(defaultValue);
        const size_t begin = found + key.size();
        size_t end = std::string_view::npos;
        if (quoted) {
            for (size_t i = begin; i < text.size(); ++i) {
                if (text[i] != last)
                    continue;
                // A quote after one backslash is escaped; after two it is not, as the backslash
                // itself was escaped. For a\"b" the first quote is skipped and the value is a\"b.
                const bool escaped =
                    i > begin && text[i - 1] == '\\' && !(i > begin + 1 && text[i - 2] == '\\');
                if (!escaped) {
                    end = i;
                    break;
                }
            }
        } else {
            // When only one of the two is found, min takes it; when neither is found, end stays
            // npos.
            end = std::min(text.find(',', begin), text.find('}', begin));
        }
        if (end != std::string_view::npos)
            return std::string(TrimBlanks(text.substr(begin, end - begin)));
        // This match gave no end, so the search resumes one character past it.
        from = found + 1;
    }
}

std::string ExtractJSONValue(std::string_view text, std::string_view key) {
    return ExtractJSONValueDef(text, key, {});
}

bool IsTrashedText(std::string_view text) {
    constexpr std::string_view word = "trashed";
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        size_t i = at + word.size();
        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            continue;
        if (++i >= text.size() || text[i] != ':')
            continue;
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
        // substr stops at the text's end, so fewer than four characters left never match.
        if (SameTextAscii(text.substr(i, 4), "true"))
            return true;
    }
    return false;
}

bool IsNullText(std::string_view text) {
    return text.empty() || SameTextAscii(text, "null") || SameTextAscii(text, "undefined");
}

bool IsNullText(std::u16string_view text) {
    return text.empty() || SameTextAscii(text, "null") || SameTextAscii(text, "undefined");
}

}  // namespace quillet
