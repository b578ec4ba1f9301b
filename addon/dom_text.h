#pragma once

#include <cstddef>
#include <cstdint>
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

// The field kind (0-8) of an element by its tag name and its "type" attribute
// as written (empty when absent), both compared ignoring case.
std::uint8_t ClassifyField(const std::u16string& tagName, const std::u16string& type);

// The markup label: the character data of a page body's markup in front of a
// field's start tag, so every page binding gives the same text.

// The 1-based position of the "<" of the first start tag of the given tag
// name that carries name='value', name="value" or name=value (searched in that
// order, case-sensitively); 0 when none. A candidate's tag name runs from the
// "<" to the first blank or tab.
std::size_t FindAttributeInMarkup(const std::u16string& markup, const std::u16string& tagName,
                                  const std::u16string& name, const std::u16string& value);

// The start tag of the field with that tag name, found by its "name" when it
// has one, else by its "id"; 0 when neither is set or nothing matches.
std::size_t FindFieldInMarkup(const std::u16string& markup, const std::u16string& tagName,
                              const std::u16string& name, const std::u16string& id);

// All text outside tags in front of the 1-based position, tags removed,
// entities and white space kept.
std::u16string TextBeforeMarkup(const std::u16string& markup, std::size_t position);

// FindFieldInMarkup, then the text in front of it; empty when not found.
std::u16string GetMarkupLabel(const std::u16string& markup, const std::u16string& tagName,
                              const std::u16string& name, const std::u16string& id);

}  // namespace quillet::addon
