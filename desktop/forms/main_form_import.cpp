// File > Import on the main window.
#include <QAction>

#include "desktop/category_list.h"
#include "desktop/forms/main_form.h"
#include "desktop/login_import.h"
#include "platform/errors.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"
#include "widgets/error_dlg.h"

namespace quillet {

void TFrmQlMain::ConnectImport() {
    connect(actImport, &QAction::triggered, this, &TFrmQlMain::actImportExecute);
}

void TFrmQlMain::actImportExecute() {
    if (m_keychain->Locked())
        return;
    const int count = ImportLogins(*m_dialogs, this, *m_beep, *m_keychain, *m_categories, *m_autoLock, {},
                                   &m_exchangeFolder);
    if (count <= 0 || m_keychain->Locked())
        return;
    TQlSystemCategory& logins = m_categories->GetLogins();
    try {
        // The import may have made folders.
        m_folders->FillFolders(nullptr);
        SelectCategory(&logins);
        logins.Reload();
        lbCategories->viewport()->update();
    } catch (const EQlLoginCancel&) {
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
    FillItemList(&logins, {}, false);
}

}  // namespace quillet
