#pragma once

#include <string>
#include <string_view>

#include "vault/script/java_script.h"

namespace quillet {

// Text tests on item files, shared by the scan reader and the scans.

// A field picked from raw JSON text. The key is the member's name in double
// quotes and a colon, with an opening quote for a string member
// ("\"uuid\":\""); escapes are left as they stand.
std::string ExtractJSONValueDef(std::string_view text, std::string_view key, std::string_view defaultValue);
std::string ExtractJSONValue(std::string_view text, std::string_view key);

// The raw-text trashed test, for files that do not parse: the word trashed, a
// quote, a colon, blanks and true in any case.
bool IsTrashedText(std::string_view text);

// "null", "undefined" (any case) or empty.
bool IsNullText(std::string_view text);
bool IsNullText(std::u16string_view text);  // without copying the text

// A member of a parsed item file read as text: a string, or missing or null
// (empty). False for any other type: an object could convert itself to text
// only by running its own members.
bool TextMember(IQlObject& object, std::string_view name, std::u16string& value);
bool TextMember(IQlObject& object, std::string_view name, std::string& value);

}  // namespace quillet
