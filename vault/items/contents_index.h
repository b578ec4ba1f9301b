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

// Whether the text of the index file holds no rows at all: nothing, blanks
// or a byte-order mark (a NUL ends the text, as a sync tool's placeholder
// or a crash leaves it).
bool ContentsReadEmpty(std::string_view text);

// The rows of the item files beside the index file, in the printed form, one
// per file that reads as its item (its id names the file), by file name:
// what an index lost to a crash or a sync tool held. The strength column is 0;
// a folder column naming no folder file is empty.
TQlContentsText ContentsFromItemFiles(TQlScriptEngine& engine, const std::string& file);

// The contents index file into keychain.items of the engine, in the index's
// 8-bit form: each string keeps its bytes, one to a character, whatever its
// encoding, so a writer gives back unchanged rows byte for byte. One that
// does not parse raises EQuillet. An index that reads as empty (missing too)
// while item files are there lost its rows: they are made again from the
// item files, so no writer saves an index with fewer rows than it had.
void LoadContentsIndex(TQlScriptEngine& engine, const std::string& file);

// How the index file read for the repair.
enum class TContentsRead {
    Whole,      // it parsed
    ReadEmpty,  // it holds no rows at all (missing too)
    Damaged,    // cut short or no index: the rows before the damage were taken
};
// For the repair: loads what can be read without making any row, never
// raising for a damaged file; rowsRead tells how many rows were taken.
TContentsRead LoadContentsIndexAsFound(TQlScriptEngine& engine, const std::string& file, int& rowsRead);
// keychain.items as the text of the index file.
std::string ContentsIndexText(TQlScriptEngine& engine);

// For a writer that holds the vault lock: the index file as the writers
// print it, to splice a row into. The copy the caches kept when the file
// still holds exactly the text last written, else the file read now. Nothing
// when its text is in another form, or reads as empty while item files are
// there: the writer then goes through the engine, which rebuilds it.
std::optional<TQlContentsText> TakePrintedContents(TQlVaultCaches& caches, const std::string& file);
// Whether the index file is in the printed form (the caches keep it so).
bool IsPrintedContents(TQlVaultCaches& caches, const std::string& file);
// Writes the index (SaveTextFile: false when the lock was not had) and keeps
// it in the caches for the next writer.
bool SavePrintedContents(TQlVaultCaches& caches, const std::string& file, TQlContentsText index,
                         const TVaultLockWait& wait, TDirectoryWatch* watch, const platform::Disk& disk);

}  // namespace quillet
