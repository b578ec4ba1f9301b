/*
 * Plain text routines the page bindings share for reading fields out of raw markup.
 * GetAttributeFromMarkup scans a single tag and tracks quoted values, so text inside them is not
 * taken for an attribute. FindAttributeInMarkup locates a field's start tag in a whole body,
 * FindFieldInMarkup picks the name or id to search by, and TextBeforeMarkup collects the character
 * data in front of that tag; GetMarkupLabel chains the last two. Positions passed between them are
 * 1-based, with 0 meaning not found.
 */
#include "addon/dom_text.h"

#include <QChar>
#include <QString>

#include "platform/text.h"

namespace quillet::addon {

namespace {

bool IsQuote(char16_t c) {
    return c == u'"' || c == u'\'';
}

// Characters that may continue an attribute name: a match must not follow one.
bool IsNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
           c == u'_' || c == u':' || c == u'.';
}

// Whether the character at pos is the first of a value: "=" before it, blanks aside.
bool StartsValue(const std::u16string& markup, size_t pos) {
    // Blanks in front of the quote are allowed, so name= "x" opens a value just as name="x" does.
    while (pos > 0 && (markup[pos - 1] == u' ' || markup[pos - 1] == u'\t'))
        --pos;
    return pos > 0 && markup[pos - 1] == u'=';
}

bool MatchesAt(const std::u16string& markup, size_t at, const std::u16string& name) {
    // The "=" must follow the name at once, so name = value with blanks around "=" is not matched;
    // the bound check also keeps the index of that "=" inside the markup.
    if (at + name.size() >= markup.size() || markup[at + name.size()] != u'=')
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (platform::FoldAscii(markup[at + i]) != platform::FoldAscii(name[i]))
            return false;
    return true;
}

}  // namespace

int IndexOfTextW(const std::u16string& text, const std::vector<std::u16string>& items) {
    for (size_t i = 0; i < items.size(); ++i)
        if (platform::SameTextUnicodeFoldedReadingBom(text, items[i]))
            return static_cast<int>(i);
    return -1;
}

std::u16string CapitalizeFirst(const std::u16string& text) {
    if (text.empty())
        return text;
    // One character may be a surrogate pair; its upper case keeps the same length.
    const bool pair = text.size() > 1 && QChar::isHighSurrogate(text[0]) && QChar::isLowSurrogate(text[1]);
    const char32_t first = pair ? QChar::surrogateToUcs4(text[0], text[1]) : text[0];
    const char32_t upper = QChar::toUpper(first);
    std::u16string result;
    if (QChar::requiresSurrogates(upper)) {
        result += QChar::highSurrogate(upper);
        result += QChar::lowSurrogate(upper);
    } else {
        result += static_cast<char16_t>(upper);
    }
    // The rest starts after the one or two code units of the first character.
    result.append(text, pair ? 2 : 1);
    return result;
}

std::u16string GetAttributeFromMarkup(const std::u16string& name, const std::u16string& markup) {
    if (name.empty())
        return {};
    char16_t quote = 0;  // inside a quoted value: its quote
    for (size_t i = 0; i < markup.size(); ++i) {
        const char16_t c = markup[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        // Only a quote that opens a value is tracked, so an apostrophe in bare text, as in
        // title=it's, does not hide the attributes after it.
        if (IsQuote(c) && StartsValue(markup, i)) {
            quote = c;
            continue;
        }
        // Example: for the name "name" in input username="x" name=bob, the "name" inside
        // "username" follows "r" and is skipped, the quoted "x" is passed over, and "bob" is
        // returned.
        if ((i > 0 && IsNameChar(markup[i - 1])) || !MatchesAt(markup, i, name))
            continue;
        size_t start = i + name.size() + 1;
        if (start < markup.size() && IsQuote(markup[start])) {
            const char16_t q = markup[start++];
            const size_t end = markup.find(q, start);
            // Without a closing quote the value runs to the end of the markup.
            return markup.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        }
        const size_t end = markup.find_first_of(u" \t", start);
        return markup.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    }
    return {};
}

std::uint8_t ClassifyField(const std::u16string& tagName, const std::u16string& type) {
    // The kinds: 6 for select, 7 for textarea, 0 for any other tag and for any input type missing
    // from the table below.
    if (platform::SameTextUnicodeFoldedReadingBom(tagName, u"select"))
        return 6;
    if (platform::SameTextUnicodeFoldedReadingBom(tagName, u"textarea"))
        return 7;
    if (!platform::SameTextUnicodeFoldedReadingBom(tagName, u"input"))
        return 0;
    struct TypeKind {
        const char16_t* type;
        std::uint8_t kind;
    };
    static constexpr TypeKind kTypes[] = {
        // Every type a person can type a user name into: a phone number, a
        // customer number, an address or a search box holds one as well.
        {u"", 1},       {u"text", 1},  {u"textfield", 1}, {u"email", 1},    {u"tel", 1},
        {u"number", 1}, {u"url", 1},   {u"search", 1},    {u"password", 2}, {u"button", 3},
        {u"submit", 3}, {u"reset", 3}, {u"checkbox", 4},  {u"image", 5},    {u"radio", 8},
    };
    // An absent type matches the empty entry, so a bare input counts as kind 1.
    for (const auto& t : kTypes)
        if (platform::SameTextUnicodeFoldedReadingBom(type, t.type))
            return t.kind;
    return 0;
}

std::size_t FindAttributeInMarkup(const std::u16string& markup, const std::u16string& tagName,
                                  const std::u16string& name, const std::u16string& value) {
    const std::u16string forms[] = {name + u"='" + value + u"'", name + u"=\"" + value + u"\"",
                                    name + u"=" + value};
    size_t from = 0;
    while (from < markup.size()) {
        size_t at = std::u16string::npos;
        // The forms are tried in turn and the first one found anywhere after from is taken, so a
        // single-quoted match later in the body wins over a double-quoted one earlier.
        for (const auto& form : forms)
            if ((at = markup.find(form, from)) != std::u16string::npos)
                break;
        if (at == std::u16string::npos)
            return 0;
        // The next round starts one past this match, so a hit inside a tag of another name does
        // not end the search.
        from = at + 1;
        // The nearest "<" before the match is taken as its tag's start; a match at index 0 or with
        // no "<" before it is passed over.
        const size_t open = at == 0 ? std::u16string::npos : markup.rfind(u'<', at - 1);
        if (open == std::u16string::npos)
            continue;
        // The tag name runs from after the "<" to the first blank or tab.
        const size_t end = markup.find_first_of(u" \t", open + 1);
        const std::u16string candidate =
            markup.substr(open + 1, end == std::u16string::npos ? std::u16string::npos : end - open - 1);
        if (platform::SameTextUnicodeFoldedReadingBom(candidate, tagName))
            return open + 1;
    }
    return 0;
}

std::size_t FindFieldInMarkup(const std::u16string& markup, const std::u16string& tagName,
                              const std::u16string& name, const std::u16string& id) {
    if (!name.empty())
        return FindAttributeInMarkup(markup, tagName, u"name", name);
    if (!id.empty())
        return FindAttributeInMarkup(markup, tagName, u"id", id);
    return 0;
}

std::u16string TextBeforeMarkup(const std::u16string& markup, std::size_t position) {
    // Position 0 is the finders' not-found result, so it gives empty text.
    if (position == 0 || position > markup.size())
        return {};
    std::u16string text;
    bool inTag = false;
    // The walk starts at the character before the "<" at position and goes back to index 0;
    // walking backwards, ">" enters a tag and "<" leaves it. Example: in <b>Card</b> <input,
    // position 13 gives "Card ".
    for (size_t i = position - 1; i-- > 0;) {
        const char16_t c = markup[i];
        if (c == u'>')
            inTag = true;
        else if (c == u'<')
            inTag = false;
        else if (!inTag)
            text += c;
    }
    // The characters were gathered back to front, so they are reversed.
    return {text.rbegin(), text.rend()};
}

std::u16string GetMarkupLabel(const std::u16string& markup, const std::u16string& tagName,
                              const std::u16string& name, const std::u16string& id) {
    return TextBeforeMarkup(markup, FindFieldInMarkup(markup, tagName, name, id));
}

}  // namespace quillet::addon
