/*
 * Keeps a process-wide pointer to the installed update check; UpdateCheck returns it, or a
 * built-in check whose only answer is the unavailable text. TScopedUpdateCheck installs a check
 * for its lifetime and puts back the one it replaced, so nested scopes must end in reverse order.
 */
#include "desktop/update_check_service.h"

namespace quillet {
namespace {

class TUnavailableUpdateCheck : public IQlUpdateCheck {
public:
    TUpdateCheckResult CheckForUpdate(QWidget*, const QString&, std::function<void(qint64, qint64)>,
                                      std::function<void()>) override {
        TUpdateCheckResult result;
        result.error = UpdateCheckUnavailableText();
        return result;
    }
};

IQlUpdateCheck*& Installed() {
    // A function-local static, so the pointer starts null before any scope installs a check.
    static IQlUpdateCheck* installed = nullptr;
    return installed;
}

}  // namespace

QString UpdateCheckUnavailableText() {
    return QStringLiteral("The update check is not available yet.");
}

IQlUpdateCheck& UpdateCheck() {
    static TUnavailableUpdateCheck builtIn;
    return Installed() ? *Installed() : builtIn;
}

TScopedUpdateCheck::TScopedUpdateCheck(IQlUpdateCheck& check) : m_previous(Installed()) {
    Installed() = &check;
}

TScopedUpdateCheck::~TScopedUpdateCheck() {
    Installed() = m_previous;
}

}  // namespace quillet
