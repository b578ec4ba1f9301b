#pragma once

#include <QString>
#include <string>

namespace quillet {

// Questions whose answer the user can tell us to remember. The answers are
// integers in the settings key "Software\Tamberworks\Quillet", one value per id;
// a missing value means the question is asked.
enum : int {
    kAgainCreateNewLogin = 1,  // MsgCreateNewLogin
    kAgainOpenBackupDir = 2,   // MsgOpenBackupDir
    kAgainAutoType = 3,        // MsgAutoType
};
constexpr int kAgainFirstId = 1;
constexpr int kAgainLastId = 3;

// The value name and the text shown for an id; false (and an empty name or
// text) for an id that names no question.
bool AgainValueName(int id, std::string& name);
bool AgainMessageText(int id, QString& text);

// True when the question would be asked: no answer is stored, or the store
// cannot be read.
bool IsAgainEnabled(int id);
// Forgets a stored answer, so the question is asked again.
void ForgetAgainAnswer(int id);
// The stored answer with ask false; 1 with ask true when none is stored.
int GetAgainAnswer(int id, bool& ask);
// Remembers the answer; a store that cannot be written leaves it unstored.
void StoreAgainAnswer(int id, int answer);

}  // namespace quillet
