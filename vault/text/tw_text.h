#pragma once

#include <string>
#include <string_view>

namespace quillet {

// Small text helpers for labels, command lines and messages.

// True when the text holds nothing but white space and control characters.
bool IsBlankText(std::string_view text);

// The file name without its extension (from the last "." of the last component).
std::string RemoveFileExt(std::string_view fileName);

// Unquotes a command line read from the settings: unchanged unless it begins with
// a double or single quote; then that quote goes, doubled backslashes become one,
// a backslash before that quote character becomes the quote, and a final quote goes.
std::string UnquoteText(std::string_view text);

// The 1-based position of the substring, ASCII letters compared without case; 0
// when absent or empty.
size_t PosText(std::string_view substring, std::string_view text);

// True when the text holds "://".
bool HasURLScheme(std::string_view text);

}  // namespace quillet
