/*
 * Test double for the add-on's windows interface: a test assigns std::function hooks, and each
 * override calls its hook when one is set. When a hook is empty, ShowPopup, CaptureSubmit,
 * OfferSave and PromptUnlock fall back to the IQlAddonWindows base. RefreshPopups, TellUser and
 * ShowSaveDialog then do nothing, and RaiseAutoSave returns false. ShowsPopup and CapturesPosts
 * report only whether the matching hook is set. CaptureForReal fills the capture hook with the
 * product's own CaptureSubmit.
 */
#pragma once

#include <functional>
#include <string>

#include "addon/capture.h"
#include "addon/ql_dom.h"

namespace quillet::addon::testing {

// The add-on's windows as a test gives them to a controller: each entry the
// test sets answers through its function; one left empty is not available,
// as in a controller without windows.
class TTestWindows : public IQlAddonWindows {
public:
    // This hook backs ShowPopup, and setting it alone makes ShowsPopup true.
    std::function<void(TQlDOM&, bool fill)> OnShowPopup;
    std::function<void(TQlDOM&)> OnRefreshPopups;
    // This hook backs CaptureSubmit and is the only thing CapturesPosts looks at.
    std::function<void(TQlDOM&, const std::u16string& postData, const std::u16string& postURL)>
        OnCaptureSubmit;
    std::function<void(TQlDOM&, const std::u16string& url, const std::u16string& domain,
                       const TQlCapturedFields& fields, const TQlFormInfo& formInfo)>
        OnOfferSave;
    // Its result becomes RaiseAutoSave's, and when it is unset the answer is false.
    std::function<bool(TQlDOM&, const std::u16string& domain)> OnRaiseAutoSave;
    // It gets the keychain and the owner but not the controller, which the base PromptUnlock it
    // replaces does receive.
    std::function<bool(TKeychain&, TWindowHandle owner)> OnPromptUnlock;
    std::function<void(TQlDOM&, const std::u16string& text)> OnTellUser;
    std::function<void(TQlDOM&, const QJsonObject& form, const std::u16string& domain)> OnShowSaveDialog;

    // Form posts go to the product's capture.
    void CaptureForReal() {
        // The qualified addon::CaptureSubmit names the namespace-level function and not this
        // class's override, so the hook does not call back into itself.
        OnCaptureSubmit = [](TQlDOM& controller, const std::u16string& postData,
                             const std::u16string& postURL) {
            addon::CaptureSubmit(controller, postData, postURL);
        };
    }

    // A popup counts as available only when the test set OnShowPopup.
    bool ShowsPopup() const override { return bool(OnShowPopup); }
    bool CapturesPosts() const override { return bool(OnCaptureSubmit); }
    void ShowPopup(TQlDOM& controller, bool fill) override {
        OnShowPopup ? OnShowPopup(controller, fill) : IQlAddonWindows::ShowPopup(controller, fill);
    }
    void RefreshPopups(TQlDOM& controller) override {
        if (OnRefreshPopups)
            OnRefreshPopups(controller);
    }
    void CaptureSubmit(TQlDOM& controller, const std::u16string& postData,
                       const std::u16string& postURL) override {
        OnCaptureSubmit ? OnCaptureSubmit(controller, postData, postURL)
                        : IQlAddonWindows::CaptureSubmit(controller, postData, postURL);
    }
    void OfferSave(TQlDOM& controller, const std::u16string& url, const std::u16string& domain,
                   const TQlCapturedFields& fields, const TQlFormInfo& formInfo) override {
        OnOfferSave ? OnOfferSave(controller, url, domain, fields, formInfo)
                    : IQlAddonWindows::OfferSave(controller, url, domain, fields, formInfo);
    }
    bool RaiseAutoSave(TQlDOM& controller, const std::u16string& domain) override {
        // An empty hook is never called, and the && makes the result false.
        return OnRaiseAutoSave && OnRaiseAutoSave(controller, domain);
    }
    bool PromptUnlock(TQlDOM& controller, TKeychain& keychain, TWindowHandle owner) override {
        // The controller is dropped when the hook answers and passed on only to the base fallback.
        return OnPromptUnlock ? OnPromptUnlock(keychain, owner)
                              : IQlAddonWindows::PromptUnlock(controller, keychain, owner);
    }
    void TellUser(TQlDOM& controller, const std::u16string& text) override {
        if (OnTellUser)
            OnTellUser(controller, text);
    }
    void ShowSaveDialog(TQlDOM& controller, const QJsonObject& form, const std::u16string& domain) override {
        if (OnShowSaveDialog)
            OnShowSaveDialog(controller, form, domain);
    }
};

}  // namespace quillet::addon::testing
