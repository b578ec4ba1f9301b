#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "vault/script/java_script.h"

namespace quillet {

class TQlScriptEngine;

// What the scans need of one version of an item file.
struct TItemFacts {
    bool Usable = false;  // object text whose uuid is well formed and names the file
    bool Trashed = false;
    bool HasObjectFields = false;  // the text parsed: title, location, locationKey and updatedAt are read
    std::string TypeName, Uuid, Scope, FolderUuid, KeyID;
    std::u16string Title, Location, LocationKey;
    std::int64_t UpdatedAt = 0;
    // openContents.passwordStrength as the login reads it; -1 when the text
    // leaves it to the item (a raw text, a value of another kind).
    int PasswordStrength = -1;
    bool operator==(const TItemFacts&) const = default;
};

// How the native reader came to its facts.
enum class TFactsSource {
    Parsed,       // the text parsed as JSON
    RawText,      // not UTF-8: the fields its raw text gives
    NotAnObject,  // no object text: nothing usable
    NeedsEngine,  // UTF-8 object text the native reader cannot decide on
};

// The facts of an item file's text, read as JSON data without the script
// engine; safe on any thread. The answer is the engine's (ReadItemFactsByEngine)
// whenever the source is not NeedsEngine: a text that does not parse here, or
// holds what this reader does not take (a lone surrogate, a number beyond a
// double), is left to the engine, which then decides between parsed and raw.
TFactsSource ReadItemFacts(const std::string& text, std::string_view fileId, TItemFacts& facts);

// The same facts from the engine's JSON parse of the whole text.
TItemFacts ReadItemFactsByEngine(TQlScriptEngine& engine, const std::string& text, std::string_view fileId);

// The native trashed test of an item file's text: the parsed "trashed" member
// when the text parses, else the raw-text test. Unknown when the native reader
// cannot decide whether the text parses.
enum class TTrashedAnswer { No, Yes, NeedsEngine };
TTrashedAnswer ReadItemTrashed(const std::string& text);

// The text parsed as JSON data by the engine, or none when it is not UTF-8 or
// does not parse.
IQlObjectPtr ParseItemText(TQlScriptEngine& engine, std::string_view text);

// Text that may hold a JSON object: "{" first and "}" last.
inline bool IsObjectText(std::string_view text) {
    return !text.empty() && text.front() == '{' && text.back() == '}';
}

// JSON's blanks (space, tab, CR, LF) are the text layer's.
using platform::TrimBlanks;

// platform::IsValidUtf8, faster over ASCII runs.
bool IsStrictUtf8(std::string_view text);

}  // namespace quillet
