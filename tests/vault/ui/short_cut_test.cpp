/*
 * Tests the two-way mapping between TShortCut values, which are modifier flags combined by | with
 * a key code, and Qt key combinations under a chosen keyboard table. Each known case must convert
 * both ways to the same value. A code or table with no mapping gives an empty sequence or 0.
 */
#include "vault/ui/short_cut.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct ShortCutCase {
    TShortCut value;
    TKeyTable table;
    QKeyCombination keys;
};

TEST(ShortCut, TableMapsBothWays) {
    // The same code can name different keys in different tables: 0xDB is BracketLeft under US and
    // ssharp under German.
    const ShortCutCase cases[] = {
        {scCtrl | 0xDC, TKeyTable::US, Qt::CTRL | Qt::Key_Backslash},
        {scCtrl | scAlt | 0xDB, TKeyTable::German, Qt::CTRL | Qt::ALT | Qt::Key_ssharp},
        {scCtrl | 0xDB, TKeyTable::US, Qt::CTRL | Qt::Key_BracketLeft},
        {scCtrl | scShift | 'A', TKeyTable::US, Qt::CTRL | Qt::SHIFT | Qt::Key_A},
        {scAlt | '7', TKeyTable::German, Qt::ALT | Qt::Key_7},
        {0x74, TKeyTable::US, QKeyCombination(Qt::Key_F5)},
        {scShift | 0x2E, TKeyTable::US, Qt::SHIFT | Qt::Key_Delete},
        {scCtrl | 0xBF, TKeyTable::German, Qt::CTRL | Qt::Key_NumberSign},
    };
    for (const ShortCutCase& c : cases) {
        EXPECT_EQ(ShortCutToKeySequence(c.value, c.table), QKeySequence(c.keys)) << std::hex << c.value;
        EXPECT_EQ(KeySequenceToShortCut(QKeySequence(c.keys), c.table), c.value) << std::hex << c.value;
    }
}

TEST(ShortCut, UnknownKeysGiveNothing) {
    EXPECT_TRUE(ShortCutToKeySequence(scCtrl | 0xFF, TKeyTable::US).isEmpty());
    EXPECT_TRUE(ShortCutToKeySequence(0, TKeyTable::US).isEmpty());
    // Ctrl+Backslash has no German entry, so the result is 0. A sequence of two chords, or an
    // empty sequence, also gives 0.
    EXPECT_EQ(KeySequenceToShortCut(QKeySequence(Qt::CTRL | Qt::Key_Backslash), TKeyTable::German), 0);
    EXPECT_EQ(KeySequenceToShortCut(QKeySequence(Qt::CTRL | Qt::Key_A, Qt::CTRL | Qt::Key_B), TKeyTable::US),
              0);
    EXPECT_EQ(KeySequenceToShortCut(QKeySequence(), TKeyTable::US), 0);
}

}  // namespace
}  // namespace quillet
