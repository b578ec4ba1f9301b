#include "desktop/forms/unlock_error.h"

#include "vault/ui/ql_dialogs.h"

namespace quillet {

void ShowUnlockError(QWidget* owner, const QString& text) {
    Dialogs().MessageBox(owner, TMsgDlgType::mtError, QStringLiteral("Error"), text, mbOK);
}

}  // namespace quillet
