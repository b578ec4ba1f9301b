#include "desktop/forms/preferences_form.h"

#include "vault/keychain.h"

namespace quillet {

struct TFrmPreferences::Impl {};

TFrmPreferences::TFrmPreferences(TKeychain&, QWidget* owner) : QDialog(owner), d(std::make_unique<Impl>()) {
    setWindowTitle(QStringLiteral("Preferences"));
}

TFrmPreferences::~TFrmPreferences() = default;

void TFrmPreferences::LoadPreferences() {}

int TFrmPreferences::SavePreferences() {
    return 0;
}

}  // namespace quillet
