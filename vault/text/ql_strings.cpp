#include "vault/text/ql_strings.h"

#include <QString>

#include <sstream>

#include "platform/text.h"
#include "vault/text/script_resources.h"
#include "vault/text/tw_unicode.h"

namespace quillet {

namespace {

std::u16string DecodeTable(std::string_view bytes) {
    std::istringstream stream(std::string(bytes), std::ios::binary);
    TTextEncoding encoding = teCodePage;
    return ReadStreamText(stream, encoding, true);
}

}  // namespace

TQlStrings::TQlStrings(std::string_view bytes) {
    const std::u16string text = DecodeTable(bytes);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string::npos)
            end = text.size();
        m_lines.emplace_back(text.substr(start, end - start));
        start = end;
        if (start < text.size() && text[start] == u'\r')
            ++start;
        if (start < text.size() && text[start] == u'\n')
            ++start;
    }
}

bool TQlStrings::GetString(std::u16string_view key, std::u16string& value) const {
    // The table writes "key" = "value"; a name part without the blank before "="
    // is accepted only when no line has the usual form.
    const std::u16string quoted = u"\"" + std::u16string(key) + u"\"";
    const std::u16string spaced = quoted + u" ";
    const std::u16string* found = nullptr;
    for (const std::u16string& want : {spaced, quoted}) {
        for (const std::u16string& line : m_lines) {
            const size_t eq = line.find(u'=');
            if (eq == std::u16string::npos)
                continue;
            if (platform::SameTextUnicodeFolded(std::u16string_view(line).substr(0, eq), want)) {
                found = &line;
                break;
            }
        }
        if (found)
            break;
    }
    if (!found)
        return false;
    std::u16string_view v(*found);
    v.remove_prefix(v.find(u'=') + 1);
    while (!v.empty() && (v.front() == u' ' || v.front() == u'"'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == u'"' || v.back() == u';'))
        v.remove_suffix(1);
    value.assign(v);
    return true;
}

const IQlStrings& GetLocalizableStrings() {
    static const TQlStrings strings(ReadScriptResource("LocalizableStrings"));
    return strings;
}

}  // namespace quillet
