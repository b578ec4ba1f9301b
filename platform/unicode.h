#pragma once

#include <string>
#include <string_view>

namespace quillet::platform {

// UTF-8 <-> UTF-16. Malformed input is replaced by U+FFFD; use IsValidUtf8 first
// where a caller must tell legacy 8-bit text from UTF-8.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
bool IsValidUtf8(std::string_view text);

// Latin-1 widening and narrowing: one byte per 16-bit unit, as the script
// engine's 8-bit accessors move text. Narrowing keeps the low byte.
std::u16string Latin1ToUtf16(std::string_view bytes);
std::string Utf16ToLatin1(std::u16string_view text);

}  // namespace quillet::platform
