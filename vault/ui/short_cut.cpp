#include "vault/ui/short_cut.h"

#include "platform/keyboard_layout.h"

namespace quillet {
namespace {

struct KeyRow {
    int vk;
    Qt::Key us;
    Qt::Key german;
};

// Named keys, then the punctuation keys, whose meaning follows the layout.
constexpr KeyRow kKeys[] = {
    {0x08, Qt::Key_Backspace, Qt::Key_Backspace},
    {0x09, Qt::Key_Tab, Qt::Key_Tab},
    {0x0D, Qt::Key_Return, Qt::Key_Return},
    {0x13, Qt::Key_Pause, Qt::Key_Pause},
    {0x1B, Qt::Key_Escape, Qt::Key_Escape},
    {0x20, Qt::Key_Space, Qt::Key_Space},
    {0x21, Qt::Key_PageUp, Qt::Key_PageUp},
    {0x22, Qt::Key_PageDown, Qt::Key_PageDown},
    {0x23, Qt::Key_End, Qt::Key_End},
    {0x24, Qt::Key_Home, Qt::Key_Home},
    {0x25, Qt::Key_Left, Qt::Key_Left},
    {0x26, Qt::Key_Up, Qt::Key_Up},
    {0x27, Qt::Key_Right, Qt::Key_Right},
    {0x28, Qt::Key_Down, Qt::Key_Down},
    {0x2D, Qt::Key_Insert, Qt::Key_Insert},
    {0x2E, Qt::Key_Delete, Qt::Key_Delete},
    {0xBA, Qt::Key_Semicolon, Qt::Key_Udiaeresis},
    {0xBB, Qt::Key_Equal, Qt::Key_Plus},
    {0xBC, Qt::Key_Comma, Qt::Key_Comma},
    {0xBD, Qt::Key_Minus, Qt::Key_Minus},
    {0xBE, Qt::Key_Period, Qt::Key_Period},
    {0xBF, Qt::Key_Slash, Qt::Key_NumberSign},
    {0xC0, Qt::Key_QuoteLeft, Qt::Key_Odiaeresis},
    {0xDB, Qt::Key_BracketLeft, Qt::Key_ssharp},
    {0xDC, Qt::Key_Backslash, Qt::Key_AsciiCircum},
    {0xDD, Qt::Key_BracketRight, Qt::Key_acute},
    {0xDE, Qt::Key_Apostrophe, Qt::Key_Adiaeresis},
    {0xE2, Qt::Key_Backslash, Qt::Key_Less},
};

Qt::Key KeyOfVirtualKey(int vk, TKeyTable table) {
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return static_cast<Qt::Key>(vk);  // Qt's codes for these are their characters
    if (vk >= 0x70 && vk <= 0x87)
        return static_cast<Qt::Key>(Qt::Key_F1 + (vk - 0x70));
    for (const KeyRow& row : kKeys)
        if (row.vk == vk)
            return table == TKeyTable::German ? row.german : row.us;
    return Qt::Key_unknown;
}

int VirtualKeyOfKey(Qt::Key key, TKeyTable table) {
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return key;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 0x70 + (key - Qt::Key_F1);
    if (key == Qt::Key_Enter)
        return 0x0D;
    for (const KeyRow& row : kKeys)
        if ((table == TKeyTable::German ? row.german : row.us) == key)
            return row.vk;
    return 0;
}

}  // namespace

TKeyTable CurrentKeyTable() {
    return platform::CurrentKeyboardLayout().layout == "de" ? TKeyTable::German : TKeyTable::US;
}

QKeySequence ShortCutToKeySequence(TShortCut shortCut, TKeyTable table) {
    const Qt::Key key = KeyOfVirtualKey(shortCut & 0xFF, table);
    if (key == Qt::Key_unknown)
        return {};
    Qt::KeyboardModifiers modifiers;
    if (shortCut & scShift)
        modifiers |= Qt::ShiftModifier;
    if (shortCut & scCtrl)
        modifiers |= Qt::ControlModifier;
    if (shortCut & scAlt)
        modifiers |= Qt::AltModifier;
    return QKeySequence(QKeyCombination(modifiers, key));
}

TShortCut KeySequenceToShortCut(const QKeySequence& keys, TKeyTable table) {
    if (keys.count() != 1)
        return 0;
    const QKeyCombination combination = keys[0];
    const int vk = VirtualKeyOfKey(combination.key(), table);
    if (vk == 0)
        return 0;
    TShortCut result = vk;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers & Qt::ShiftModifier)
        result |= scShift;
    if (modifiers & Qt::ControlModifier)
        result |= scCtrl;
    if (modifiers & Qt::AltModifier)
        result |= scAlt;
    return result;
}

}  // namespace quillet
