#pragma once

#include <QKeySequence>

#include "vault/app/short_cut.h"

namespace quillet {

// A stored hot key: the Windows virtual-key code in the low byte and the modifier
// flags above it (scShift, scCtrl, scAlt), the form in which the settings keep
// the add-ons' fill hot key.
using TShortCut = int;

// The punctuation keys differ by keyboard layout; the German table applies to a
// German layout, the US one to every other.
enum class TKeyTable { US, German };
TKeyTable CurrentKeyTable();  // by the X keyboard layout in force

// An empty sequence (or 0) for a key the table does not know.
QKeySequence ShortCutToKeySequence(TShortCut shortCut, TKeyTable table = CurrentKeyTable());
TShortCut KeySequenceToShortCut(const QKeySequence& keys, TKeyTable table = CurrentKeyTable());

}  // namespace quillet
