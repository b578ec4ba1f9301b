// The main window's use of auto-type. Apart from the rest of the form: the
// auto-type layer names X windows with a type of its own.
#include <QAction>

#include "desktop/action_updater.h"
#include "desktop/auto_type.h"
#include "desktop/forms/main_form.h"
#include "platform/crypt2.h"
#include "vault/app/settings.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "widgets/error_dlg.h"

namespace quillet {

void TFrmQlMain::UseAutoType(std::shared_ptr<IQlAutoType> autoType) {
    // Every form types through the window's auto-type while the window lives.
    m_autoType = autoType ? std::move(autoType) : CreateDesktopAutoType(m_settings, *m_dialogs, this);
}

void TFrmQlMain::InitAutoType() {
    connect(actAutoType, &QAction::triggered, this, &TFrmQlMain::actAutoTypeExecute);
    // Whether the login's fields are filled is checked when typing: reading
    // them here would decrypt the item on every update. No item is selected
    // while the vault is locked.
    m_updater->Add(actAutoType, [this](QAction& action) {
        action.setEnabled(dynamic_cast<TQlLogin*>(SelectedItem()) && m_autoType->FindAutoTypeTarget() != 0);
    });
}

void TFrmQlMain::ReleaseAutoType() {
    m_autoType.reset();
}

void TFrmQlMain::actAutoTypeExecute() {
    auto* login = dynamic_cast<TQlLogin*>(SelectedItem());
    TWindowHandle target = login ? m_autoType->FindAutoTypeTarget() : 0;
    if (!target)
        return;
    try {
        const QString user = QString::fromStdU16String(login->GetFields().GetUsername());
        QString password;
        {
            const platform::crypt2::SecretU16 secret(login->GetFields().GetPassword());
            password = QString::fromStdU16String(secret.Get());
        }
        const platform::crypt2::ScopedWipe wipePassword(password);
        if (!user.isEmpty() && !password.isEmpty() &&
            m_autoType->ConfirmAutoType(this, QStringLiteral("username and password"), target) == 1)
            m_autoType->TypeLogin(target, user, password,
                                  AutoTypeEnter(login->GetAutosubmit(), m_settings.Get(setting::AutoSubmit)));
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
}

void TFrmQlMain::TrayIconClick() {
    if (!isVisible())
        show();
    RestoreMainWindow(this);
}

}  // namespace quillet
