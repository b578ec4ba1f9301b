#pragma once

#include <string>
#include <string_view>

namespace quillet {

class TQlScriptEngine;

// The contents index, relative to the vault folder.
inline constexpr std::string_view kContentsFileName = "data/default/contents.js";

// The trashed column of the contents index.
std::string BoolToYN(bool value);
bool YNToBool(std::string_view text);

// The contents index file into keychain.items of the engine, in the index's
// 8-bit form: each string keeps its bytes, one to a character, whatever its
// encoding, so a writer gives back unchanged rows byte for byte. A missing
// file is an empty index; one that does not parse raises EQuillet.
void LoadContentsIndex(TQlScriptEngine& engine, const std::string& file);
// keychain.items as the text of the index file.
std::string ContentsIndexText(TQlScriptEngine& engine);

}  // namespace quillet
