/*
 * Implements the text layer's folding, comparison, trimming, path and conversion helpers.
 * Byte-level functions fold through FoldAscii or the C library's ctype functions, while the
 * Unicode-aware ones hand the work to Qt's case-insensitive comparisons. The ReadingBom variants
 * first convert through QString::fromUtf16. Trimming works on views and copies nothing.
 */
#include "platform/text.h"

#include <algorithm>
#include <cctype>

namespace quillet::platform {

namespace {

bool SameLowerCtype(char x, char y) {
    return FoldCtype(x) == FoldCtype(y);
}

}  // namespace

char FoldCtype(char c) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
    // which it does not accept.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string FoldedAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = FoldAscii(c);
    return out;
}

std::string FoldedCtype(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = FoldCtype(c);
    return out;
}

std::string UpperCtype(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

bool SameTextAscii(std::u16string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char y) {
               // The byte is taken as unsigned, so "\xE9" equals the unit 0x00E9 rather than a
               // negative value; units above 0xFF never match.
               return FoldAscii(x) == static_cast<unsigned char>(FoldAscii(y));
           });
}

bool SameTextCtype(std::string_view a, std::string_view b) {
    // Equal sizes are checked first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameLowerCtype);
}

bool EndsWithTextCtype(std::string_view text, std::string_view suffix) {
    // Example: "photo.JPG" with suffix ".jpg" compares the last four bytes, which fold to the same
    // text.
    return text.size() >= suffix.size() && SameTextCtype(text.substr(text.size() - suffix.size()), suffix);
}

bool SameTextLatin1Folded(std::string_view a, std::string_view b) {
    // Qt compares the Latin-1 string with the Latin-1 view directly, with no UTF-8 step.
    return QString::fromLatin1(a.data(), static_cast<qsizetype>(a.size()))
               .compare(QLatin1String(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

bool SameTextUnicodeFolded(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

bool SameTextUnicodeFolded(std::u16string_view a, std::u16string_view b) {
    return QStringView(a.data(), static_cast<qsizetype>(a.size()))
               .compare(QStringView(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

bool SameTextUtf8Folded(std::string_view a, std::string_view b) {
    // Both sides are decoded first; malformed bytes take part in the comparison as U+FFFD.
    return SameTextUnicodeFolded(ToQString(a), ToQString(b));
}

bool StartsWithTextUnicodeFolded(const QString& text, const QString& prefix) {
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

bool EndsWithTextUnicodeFolded(const QString& text, const QString& suffix) {
    return text.endsWith(suffix, Qt::CaseInsensitive);
}

bool SameTextUnicodeFoldedReadingBom(std::u16string_view a, std::u16string_view b) {
    const auto marked = [](std::u16string_view text) {
        // A unit of 0xFFFE in front counts as a mark as well, since fromUtf16 reads it as
        // byte-swapped text.
        return !text.empty() && (text[0] == 0xFEFF || text[0] == 0xFFFE);
    };
    // Without a mark in front reading changes nothing: compare in place.
    if (!marked(a) && !marked(b))
        return SameTextUnicodeFolded(a, b);
    return SameTextUnicodeFolded(ToQStringReadingBom(a), ToQStringReadingBom(b));
}

int CompareTextUnicodeFolded(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive);
}

int CompareTextUnicodeFoldedReadingBom(std::u16string_view a, std::u16string_view b) {
    return CompareTextUnicodeFolded(ToQStringReadingBom(a), ToQStringReadingBom(b));
}

std::string_view TrimChars(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos)
        return {};
    // Example: "  ab " with " \t" gives first 2 and last 3, so a view of length 2, "ab"; text made
    // only of trim characters gives an empty view.
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

std::string_view TrimBlanks(std::string_view text) {
    return TrimChars(text, " \t\r\n");
}

std::string_view TrimSpaceAndTab(std::string_view text) {
    return TrimChars(text, " \t");
}

std::string_view TrimControlAndSpace(std::string_view text) {
    size_t b = 0, e = text.size();
    // The unsigned cast keeps bytes of 0x80 and above, as in UTF-8 sequences, from being counted
    // as control characters.
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}

QString TrimEndSpaces(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

QString TrimEndChars(const QString& text, std::u16string_view chars) {
    qsizetype end = text.size();
    while (end > 0 && chars.find(text.at(end - 1).unicode()) != std::u16string_view::npos)
        --end;
    return text.left(end);
}

std::string WithoutTrailingSlash(std::string path) {
    // The size check keeps a lone "/", so "//" becomes "/" and the root survives.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string WithTrailingSlash(std::string path) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

QString ToQString(std::u16string_view text) {
    // char16_t and QChar share the 16-bit layout, so units are copied as they are, a leading mark
    // included.
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString ToQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString ToQStringReadingBom(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16String(const QString& text) {
    return text.toStdU16String();
}

std::string ToUtf8String(const QString& text) {
    // toStdString gives UTF-8.
    return text.toStdString();
}

}  // namespace quillet::platform
