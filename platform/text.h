#pragma once

#include <QString>

#include <string>
#include <string_view>

// The text layer. Each layer has one string type in its interfaces:
//   platform, vault and script engine: std::string holding UTF-8 (paths, file
//       text, JSON, ids) and std::u16string for item text the script engine
//       hands over;
//   add-on engine and page contract: std::u16string for page text; QString only
//       for the messages to a browser's page agent (QJson) and the captions of
//       what it shows;
//   desktop and add-on windows: QString.
// Inside a vault or engine function a QString may stand for a moment where Qt
// does the work (JSON, URLs, dates, the folding below); it does not leave the
// function. Text changes type where the windows meet the vault, with the helpers
// below (and Utf8ToUtf16 / Utf16ToUtf8 in unicode.h), never with local shims.
namespace quillet::platform {

// --- Folding one character at a time, for search loops that must not allocate.

// A-Z to a-z; every other unit stays.
constexpr char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char16_t FoldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}
// std::tolower, that is lower case under the process's ctype locale.
char FoldCtype(char c);

// Copies with every byte folded as above.
std::string FoldedAscii(std::string_view text);
std::string FoldedCtype(std::string_view text);
// Every byte through std::toupper, under the same locale.
std::string UpperCtype(std::string_view text);

// --- Case-insensitive equality, named by what counts as the same letter.

// Only A-Z and a-z pair up; every other byte must match exactly.
bool SameTextAscii(std::string_view a, std::string_view b);
// The same between UTF-16 units and bytes, each byte standing for the unit of its value.
bool SameTextAscii(std::u16string_view a, std::string_view b);

// Byte by byte through std::tolower, that is under the process's ctype locale.
bool SameTextCtype(std::string_view a, std::string_view b);
bool EndsWithTextCtype(std::string_view text, std::string_view suffix);

// Each byte read as a Latin-1 character, folded by Unicode case rules: "\xE9" (é)
// equals "\xC9" (É).
bool SameTextLatin1Folded(std::string_view a, std::string_view b);

// Unicode simple case folding of UTF-16 units ("ſ" equals "s"; "ß" does not equal
// "ss": folding never changes the length).
bool SameTextUnicodeFolded(const QString& a, const QString& b);
bool SameTextUnicodeFolded(std::u16string_view a, std::u16string_view b);
// The same for UTF-8 text.
bool SameTextUtf8Folded(std::string_view a, std::string_view b);
// Whether the text begins or ends with the other, folded as above.
bool StartsWithTextUnicodeFolded(const QString& text, const QString& prefix);
bool EndsWithTextUnicodeFolded(const QString& text, const QString& suffix);
// The same after reading a leading byte-order mark as ToQStringReadingBom does:
// U+FEFF in front is dropped, U+FFFE in front swaps the bytes of every unit.
bool SameTextUnicodeFoldedReadingBom(std::u16string_view a, std::u16string_view b);
// The order under the same folding: below zero when a sorts first, zero when
// both are the same text, above zero when b sorts first.
int CompareTextUnicodeFolded(const QString& a, const QString& b);
int CompareTextUnicodeFoldedReadingBom(std::u16string_view a, std::u16string_view b);

// --- Trimming. Each returns a view into its argument.

// Drops the characters of `chars` at either end.
std::string_view TrimChars(std::string_view text, std::string_view chars);
// Space, tab, CR and LF: the blanks of JSON, HTTP and most text files.
std::string_view TrimBlanks(std::string_view text);
// Space and tab only: line breaks stay.
std::string_view TrimSpaceAndTab(std::string_view text);
// Every byte up to and including the space (all control characters).
std::string_view TrimControlAndSpace(std::string_view text);
// Drops what QChar::isSpace calls blank at the end only.
QString TrimEndSpaces(const QString& text);
// Drops the characters of `chars` at the end only.
QString TrimEndChars(const QString& text, std::u16string_view chars);

// --- Paths.

// "/a/b//" -> "/a/b"; the root "/" stays.
std::string WithoutTrailingSlash(std::string path);
// "/a/b" -> "/a/b/"; an empty path stays empty.
std::string WithTrailingSlash(std::string path);

// --- Conversions at the boundary.

// UTF-16 units as they are, a leading byte-order mark included.
QString ToQString(std::u16string_view text);
// UTF-8 to QString; malformed bytes become U+FFFD.
QString ToQString(std::string_view utf8);
// UTF-16 through QString::fromUtf16, which reads a leading byte-order mark (see
// SameTextUnicodeFoldedReadingBom). Kept for the callers that always did so.
QString ToQStringReadingBom(std::u16string_view text);
// QString back to the vault's types.
std::u16string ToU16String(const QString& text);
std::string ToUtf8String(const QString& text);

}  // namespace quillet::platform
