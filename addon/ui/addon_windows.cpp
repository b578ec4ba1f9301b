#include "addon/ui/addon_windows.h"

#include <QMessageBox>

#include "addon/capture.h"
#include "addon/ui/auto_save_form.h"
#include "addon/ui/login_form.h"
#include "addon/ui/open_windows.h"
#include "addon/ui/popup_form.h"
#include "addon/ui/window_place.h"

namespace quillet::addon {

void TQlAddonWindows::ShowPopup(TQlDOM& controller, bool fill) {
    ShowPopupWindow(controller, m_windows, fill);
}

void TQlAddonWindows::RefreshPopups(TQlDOM&) {
    if (TFrmMain* popup = FindPopup(m_windows))
        popup->RefreshLockButton();
}

void TQlAddonWindows::CaptureSubmit(TQlDOM& controller, const std::u16string& postData,
                                    const std::u16string& postURL) {
    addon::CaptureSubmit(controller, postData, postURL);
}

void TQlAddonWindows::OfferSave(TQlDOM& controller, const std::u16string& url, const std::u16string& domain,
                                const TQlCapturedFields& fields, const TQlFormInfo& formInfo) {
    const bool unlocked = controller.KeychainUnlocked();
    const TQlBrowserWindow browser = BrowserWindowOf(controller);
    // A lock while the browser told where its window is ends the save it offered.
    if (unlocked && !controller.KeychainUnlocked())
        return;
    auto* form = new TFrmAutoSave(m_windows, browser, controller.GetKeychain(), controller.Services().Dialogs,
                                  controller.Services().Beep, url, domain, fields, formInfo);
    form->show();
    form->raise();
}

bool TQlAddonWindows::RaiseAutoSave(TQlDOM&, const std::u16string& domain) {
    TFrmAutoSave* form = FindAutoSaveForm(m_windows, domain);
    if (form) {
        form->show();
        form->raise();
        form->activateWindow();
    }
    return form != nullptr;
}

bool TQlAddonWindows::PromptUnlock(TQlDOM& controller, TKeychain& keychain, TWindowHandle owner) {
    TQlBrowserWindow browser;
    browser.Window = static_cast<TQlWindowId>(owner);
    browser.Rect = controller.GetWindowRect();
    return addon::PromptUnlock(keychain, browser, controller.Services().Dialogs, m_windows);
}

// Not modal: the person answers it on the page, not here.
void TQlAddonWindows::TellUser(TQlDOM& controller, const std::u16string& text) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quillet"),
                                QString::fromStdU16String(text), QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setObjectName(QStringLiteral("dlgSubmitYourself"));
    box->adjustSize();
    PlaceOverBrowser(box, BrowserWindowOf(controller));
    m_windows.Add(box);
    box->show();
    box->raise();
}

}  // namespace quillet::addon
