#include "platform/text.h"

#include <algorithm>
#include <cctype>

namespace quillet::platform {

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameLowerCtype(char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
}

}  // namespace

bool SameTextAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool SameTextAscii(std::u16string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char y) {
               const char16_t lowerX = x >= u'A' && x <= u'Z' ? static_cast<char16_t>(x - u'A' + u'a') : x;
               return lowerX == static_cast<unsigned char>(LowerAscii(y));
           });
}

bool SameTextCtype(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameLowerCtype);
}

bool EndsWithTextCtype(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && SameTextCtype(text.substr(text.size() - suffix.size()), suffix);
}

bool SameTextLatin1Folded(std::string_view a, std::string_view b) {
    return QString::fromLatin1(a.data(), static_cast<qsizetype>(a.size()))
               .compare(QLatin1String(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

bool SameTextUnicodeFolded(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

bool SameTextUnicodeFolded(std::u16string_view a, std::u16string_view b) {
    return SameTextUnicodeFolded(ToQString(a), ToQString(b));
}

bool SameTextUtf8Folded(std::string_view a, std::string_view b) {
    return SameTextUnicodeFolded(ToQString(a), ToQString(b));
}

bool SameTextUnicodeFoldedReadingBom(std::u16string_view a, std::u16string_view b) {
    return SameTextUnicodeFolded(ToQStringReadingBom(a), ToQStringReadingBom(b));
}

std::string_view TrimChars(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos)
        return {};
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

std::string WithoutTrailingSlash(std::string path) {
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
    return text.toStdString();
}

}  // namespace quillet::platform
