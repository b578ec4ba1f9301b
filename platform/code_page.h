#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::platform {

// "The system code page" of anything shared with other installations (files,
// hashes, key derivation) is Windows-1252. The conversions are strict: a
// character the code page cannot hold, or a byte it does not define, makes the
// conversion fail instead of turning into "?".
std::optional<std::string> Utf8ToCodePage(std::string_view utf8);
std::optional<std::string> CodePageToUtf8(std::string_view bytes);
std::optional<std::string> Utf16ToCodePage(std::u16string_view text);
std::optional<std::u16string> CodePageToUtf16(std::string_view bytes);

// Stored text of unknown age: UTF-8 when it is valid UTF-8, else legacy text
// of the code page; bytes the code page leaves undefined are read as Latin-1.
std::u16string Utf8OrCodePageToUtf16(std::string_view bytes);

// JSON text whose strings were written at different times: each string that
// is valid UTF-8 stays as it is, each other one is converted alone from the
// code page. Nothing when such a string holds a byte the code page leaves
// undefined.
std::optional<std::string> JsonStringsToUtf8(std::string_view json);

}  // namespace quillet::platform
