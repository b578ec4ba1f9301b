/*
 * Runs the popup against a real Chromium page served by the harness. A login saved for the page's
 * address gets captured user and password fields. Auto-submit is on, and unlock prompts are
 * answered with the vault password. Clicking the popup's fill button must make the page post
 * exactly those values to /login, and the popup must be gone afterwards.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "addon/addon_items.h"
#include "addon/ui/addon_windows.h"
#include "addon/ui/popup_form.h"
#include "tests/addon/chromium_harness.h"
#include "tests/addon/ui/addon_ui_fixture.h"

namespace quillet::addon::test {
namespace {

// The popup in a real browser: the login chosen in it is filled into the page
// and submitted, and the site receives it.
TEST(PopupInChromium, ChoosingTheLoginFillsAndSubmitsThePage) {
    auto& harness = testing::ChromiumHarness();
    QUILLET_REQUIRE_CHROMIUM(harness);
    TQlOpenWindows windows;
    TTestAddonWindows addonWindows(windows);
    testing::TPageController page(harness, addonWindows);
    TAddonVault vault(page.Env.Root(), page.Settings);
    const std::string url = harness.Url("bank.test", "/login.html");
    const std::string uuid = vault.AddLogin({u"Bank", QString::fromStdString(url).toStdU16String()});
    {
        TQlLogin login(vault.Keychain(), uuid);
        login.AssignIndexRow();
        AssignCapturedFields(login, {{u"user", u"alice", fkText}, {u"pw", u"secret", fkPassword}});
    }
    page.Settings.Set(setting::AutoSubmit, true);
    page.DOM.StartupEnv.CryptoInstalled = [] { return true; };
    addonWindows.OnPromptUnlock = [](TKeychain& keychain, TWindowHandle) {
        return keychain.Unlock(TAddonVault::kPassword);
    };
    ASSERT_TRUE(harness.Open(url));
    // Clears posts made while the page loaded, so WaitForPost can only find the submit the fill
    // causes.
    harness.ClearPosts();

    page.DOM.ShowPopup(false);
    TFrmMain* popup = FindPopup(windows);
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->btnFillLogin->text(), "Log in with Bank");
    popup->btnFillLogin->click();

    const auto post = harness.WaitForPost("/login");
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->body, "user=alice&pw=secret");
    // The popup is removed by deferred deletion, so those events are flushed before checking it is
    // gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FindPopup(windows), nullptr);
}

}  // namespace
}  // namespace quillet::addon::test
