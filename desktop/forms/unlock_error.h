#pragma once

#include <QString>

class QWidget;

namespace quillet {

// The error box of the unlock and master-password dialogs.
void ShowUnlockError(QWidget* owner, const QString& text);

}  // namespace quillet
