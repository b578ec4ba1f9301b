#include "addon/ui/addon_windows.h"

#include <QMessageBox>

#include "addon/ql_dom.h"
#include "addon/ui/auto_save_form.h"
#include "addon/ui/login_form.h"
#include "addon/ui/popup_form.h"
#include "addon/ui/window_place.h"

namespace quillet::addon {

void InstallAddonWindows(TQlDOM& controller) {
    controller.Hooks.ShowPopup = [](TQlDOM& dom, bool fill) { ShowPopupWindow(dom, fill); };
    controller.Hooks.RefreshPopups = [](TQlDOM& dom) {
        if (TFrmMain* popup = FindPopup(dom))
            popup->RefreshLockButton();
    };
    controller.Hooks.OfferSave = [](TQlDOM& dom, const std::u16string& url, const std::u16string& domain,
                                    const TQlCapturedFields& fields, const TQlFormInfo& formInfo) {
        const bool unlocked = dom.KeychainUnlocked();
        const TQlBrowserWindow browser = BrowserWindowOf(dom);
        // A lock while the browser told where its window is ends the save it offered.
        if (unlocked && !dom.KeychainUnlocked())
            return;
        auto* form = new TFrmAutoSave(browser, dom.GetKeychain(), dom.Services().Dialogs, dom.Services().Beep,
                                      url, domain, fields, formInfo);
        form->show();
        form->raise();
    };
    controller.Hooks.RaiseAutoSave = [](TQlDOM&, const std::u16string& domain) {
        TFrmAutoSave* form = FindAutoSaveForm(domain);
        if (form) {
            form->show();
            form->raise();
            form->activateWindow();
        }
        return form != nullptr;
    };
    // Not modal: the person answers it on the page, not here.
    controller.Hooks.TellUser = [](TQlDOM& dom, const std::u16string& text) {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quillet"),
                                    QString::fromStdU16String(text), QMessageBox::Ok);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
        box->setObjectName(QStringLiteral("dlgSubmitYourself"));
        box->adjustSize();
        PlaceOverBrowser(box, BrowserWindowOf(dom));
        box->show();
        box->raise();
    };
    controller.Hooks.PromptUnlock = [&controller](TKeychain& keychain, TWindowHandle owner) {
        TQlBrowserWindow browser;
        browser.Window = static_cast<TQlWindowId>(owner);
        browser.Rect = controller.GetWindowRect();
        return PromptUnlock(keychain, browser, controller.Services().Dialogs);
    };
}

}  // namespace quillet::addon
