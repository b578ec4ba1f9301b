#pragma once

#include <string>
#include <vector>

namespace quillet::addon {

// Text routines shared by the page bindings.

// The index of the first item equal to text ignoring letter case; -1 when none.
int IndexOfTextW(const std::u16string& text, const std::vector<std::u16string>& items);

// The first character upper-cased, the rest unchanged.
std::u16string CapitalizeFirst(const std::u16string& text);

// The value of the attribute in a tag's markup (cut at the tag's closing ">"
// by the caller), the name matched ignoring case and only as a whole attribute
// name: "name" is not found in "username=..." nor inside a quoted value. A
// quoted value runs to its closing quote (or the end), a bare one to the first
// blank or tab (or the end). Empty when the attribute is not there.
std::u16string GetAttributeFromMarkup(const std::u16string& name, const std::u16string& markup);

}  // namespace quillet::addon
