#pragma once

#include "addon/ql_dom.h"

namespace quillet::addon {

class TQlOpenWindows;

// The add-on's windows for one browser connection: the popup and the refresh
// of its lock button, the unlock dialog, the save-login dialog, what the
// person is told, and the capture of a form post. Every window it opens joins
// the connection's open windows, which outlive it.
class TQlAddonWindows : public IQlAddonWindows {
public:
    explicit TQlAddonWindows(TQlOpenWindows& windows) : m_windows(windows) {}

    bool ShowsPopup() const override { return true; }
    bool CapturesPosts() const override { return true; }
    void ShowPopup(TQlDOM& controller, bool fill) override;
    void RefreshPopups(TQlDOM& controller) override;
    void CaptureSubmit(TQlDOM& controller, const std::u16string& postData,
                       const std::u16string& postURL) override;
    void OfferSave(TQlDOM& controller, const std::u16string& url, const std::u16string& domain,
                   const TQlCapturedFields& fields, const TQlFormInfo& formInfo) override;
    bool RaiseAutoSave(TQlDOM& controller, const std::u16string& domain) override;
    bool PromptUnlock(TQlDOM& controller, TKeychain& keychain, TWindowHandle owner) override;
    void TellUser(TQlDOM& controller, const std::u16string& text) override;

protected:
    TQlOpenWindows& OpenWindows() const { return m_windows; }

private:
    TQlOpenWindows& m_windows;
};

}  // namespace quillet::addon
