#pragma once

#include <cstdint>
#include <string>

namespace quillet {

// A hot key as the settings keep it: the key code in the low 13 bits, and the
// modifier bits below.
enum : std::uint16_t { scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000, scKeyMask = 0x1FFF };

// The display name of the hot key's key (its low byte, a virtual key code):
// "BkSp", "Tab", "Enter", "Esc", "Space", "PgUp"... letters and digits as
// themselves, "F1"-"F24", the punctuation keys by their character on a US
// layout; empty for a key without a name.
std::string ShortCutKeyName(std::uint16_t shortCut);

// "shift", "alt", "control" for the modifiers set, in that order, separated by
// single blanks.
std::string HotkeyModifiersText(std::uint16_t shortCut);

}  // namespace quillet
