#include "desktop/forms/again_message_dlg.h"

#include <QCoreApplication>
#include <exception>
#include <optional>

#include "platform/registry.h"
#include "vault/settings.h"

namespace quillet {

namespace {

struct TAgainQuestion {
    const char* valueName;
    const char* text;
};

constexpr TAgainQuestion kQuestions[] = {
    {"MsgCreateNewLogin",
     QT_TRANSLATE_NOOP("Again", "It is recommended to create new Logins using Quillet browser extensions.")},
    {"MsgOpenBackupDir", QT_TRANSLATE_NOOP("Again", "Would you like to open the backup folder?")},
    {"MsgAutoType",
     QT_TRANSLATE_NOOP("Again", "Auto-Type will enter your password into the following window.")},
};

const TAgainQuestion* Question(int id) {
    if (id < kAgainFirstId || id > kAgainLastId)
        return nullptr;
    return &kQuestions[id - kAgainFirstId];
}

// The store must never stop a question from being asked: a registry that
// cannot be opened reads as "nothing stored".
std::optional<std::int32_t> ReadAnswer(const TAgainQuestion& q) {
    try {
        return platform::Registry().ReadInteger(kSettingsKey, q.valueName);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

bool AgainValueName(int id, std::string& name) {
    const TAgainQuestion* q = Question(id);
    name = q ? q->valueName : "";
    return q != nullptr;
}

bool AgainMessageText(int id, QString& text) {
    const TAgainQuestion* q = Question(id);
    text = q ? QCoreApplication::translate("Again", q->text) : QString();
    return q != nullptr;
}

bool IsAgainEnabled(int id) {
    bool ask = true;
    GetAgainAnswer(id, ask);
    return ask;
}

void ForgetAgainAnswer(int id) {
    const TAgainQuestion* q = Question(id);
    if (!q)
        return;
    try {
        platform::Registry registry;
        registry.CreateKey(kSettingsKey);
        registry.DeleteValue(kSettingsKey, q->valueName);
    } catch (const std::exception&) {
    }
}

int GetAgainAnswer(int id, bool& ask) {
    ask = true;
    const TAgainQuestion* q = Question(id);
    if (!q)
        return 1;
    const std::optional<std::int32_t> stored = ReadAnswer(*q);
    if (!stored)
        return 1;
    ask = false;
    return *stored;
}

void StoreAgainAnswer(int id, int answer) {
    const TAgainQuestion* q = Question(id);
    if (!q)
        return;
    try {
        platform::Registry().WriteInteger(kSettingsKey, q->valueName, answer);
    } catch (const std::exception&) {
    }
}

}  // namespace quillet
