/*
 * Turns a stored hot key into display text. ShortCutKeyName names the key held in the low byte,
 * and HotkeyModifiersText lists the modifier bits. The two read separate bits, so a caller can
 * join their results in any form.
 */
#include "vault/app/short_cut.h"

namespace quillet {

std::string ShortCutKeyName(std::uint16_t shortCut) {
    // Only the low byte is read, so neither the modifier bits nor bits 8-12 ever change the name.
    // For example, 0x2041 gives key 0x41 and the name "A".
    const unsigned key = shortCut & 0xFF;
    switch (key) {
        case 8:
            return "BkSp";
        case 9:
            return "Tab";
        case 13:
            return "Enter";
        case 27:
            return "Esc";
        case 45:
            return "Ins";
        case 46:
            return "Del";
        default:
            break;
    }
    static const char* const kNavigation[] = {"Space", "PgUp", "PgDn",  "End", "Home",
                                              "Left",  "Up",   "Right", "Down"};
    // Codes 32-40 index the table from 0, so 34 gives kNavigation[2], "PgDn".
    if (key >= 32 && key <= 40)
        return kNavigation[key - 32];
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        return std::string(1, char(key));
    // Codes 96-105 name the digits 0-9. For example, 99 becomes '0' + 3, which is "3".
    if (key >= 96 && key <= 105)
        return std::string(1, char('0' + key - 96));
    // 112 gives "F1" and 135 gives "F24".
    if (key >= 112 && key <= 135)
        return "F" + std::to_string(key - 111);
    // The keyboard's own names of the punctuation keys (US layout).
    switch (key) {
        case 186:
            return ";";
        case 187:
            return "=";
        case 188:
            return ",";
        case 189:
            return "-";
        case 190:
            return ".";
        case 191:
            return "/";
        case 192:
            return "`";
        case 219:
            return "[";
        case 220:
            return "\\";
        case 221:
            return "]";
        case 222:
            return "'";
        default:
            return {};
    }
}

std::string HotkeyModifiersText(std::uint16_t shortCut) {
    std::string text;
    const auto add = [&](const char* name) {
        // A blank goes only between names. One modifier gets no leading blank, and no modifiers
        // give the empty string.
        if (!text.empty())
            text += ' ';
        text += name;
    };
    // The order comes from the order of these tests, not from the bit values. For example, scShift
    // | scCtrl gives "shift control".
    if (shortCut & scShift)
        add("shift");
    if (shortCut & scAlt)
        add("alt");
    if (shortCut & scCtrl)
        add("control");
    return text;
}

}  // namespace quillet
