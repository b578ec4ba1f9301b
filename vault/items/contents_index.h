#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_write.h"
#include "vault/files/contents_text.h"
#include "vault/files/lock_wait.h"

namespace quillet {

class TQlScriptEngine;
class TQlVaultCaches;
class TDirectoryWatch;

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

// For a writer that holds the vault lock: the index file as the writers
// print it, to splice a row into. The copy the caches kept when the file
// still holds exactly the text last written, else the file read now. Nothing
// when its text is in another form: the writer then goes through the engine.
std::optional<TQlContentsText> TakePrintedContents(TQlVaultCaches& caches, const std::string& file);
// Whether the index file is in the printed form (the caches keep it so).
bool IsPrintedContents(TQlVaultCaches& caches, const std::string& file);
// Writes the index (SaveTextFile: false when the lock was not had) and keeps
// it in the caches for the next writer.
bool SavePrintedContents(TQlVaultCaches& caches, const std::string& file, TQlContentsText index,
                         const TVaultLockWait& wait, TDirectoryWatch* watch, const platform::Disk& disk);

}  // namespace quillet
