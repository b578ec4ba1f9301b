/*
 * Drives the add-on's popup window, TFrmMain, through a fixture that supplies a vault, a fake page
 * model that records writes, navigations and submits, and a host clipboard. The tests cover which
 * login the hot key fills at once, how the fill button and login menus read, and filling logins
 * and cards. They also cover the generator's store-then-fill order and its failure paths, search,
 * and how the window is placed, remembered and reused. Helpers read what lists and menus show and
 * spin the event loop until a condition holds. Most tests create the vault with MakeVault before
 * opening the popup, and unlock it through UnlockedAddonVault or an OnPromptUnlock handler when
 * keys are needed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include "addon/ui/auto_save_form.h"
#include "addon/ui/popup_form.h"
#include "addon/ui/window_place.h"
#include "tests/addon/ui/addon_ui_fixture.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/support/mock_dialogs.h"
#include "vault/net/domain.h"
#include "vault/scan/keychain_scans.h"
#include "widgets/error_dlg.h"
#include "widgets/random_password_frame.h"

namespace quillet::addon::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What a list shows, row by row.
QStringList Rows(const QListWidget* list) {
    // Reads item texts in the list's own order; callers that must not depend on order sort the
    // result.
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

// What the entries of a menu show (the "&" of a title as it appears).
QStringList Shown(const QMenu* menu) {
    QStringList shown;
    // Submenus are read by their title and plain actions by their text, and Qt's doubled "&&" is
    // collapsed so expectations can be written as the user reads them.
    for (const QAction* action : menu->actions())
        shown << (action->menu() ? action->menu()->title() : action->text()).replace("&&", "&");
    return shown;
}

// Waits, running the event loop, until the condition holds (at most a
// minute: a busy machine may be slow).
template <class F>
bool WaitFor(F condition) {
    QElapsedTimer timer;
    timer.start();
    // qWait keeps processing events in 20 ms steps, so queued slots, timers and deferred deletions
    // can run between checks.
    while (!condition() && timer.elapsed() < 60000)
        QTest::qWait(20);
    // Evaluates the condition once more instead of returning false, so a condition met right at
    // the deadline still counts.
    return condition();
}

// Open shows the popup through the controller and then looks it up among the open windows, so it
// yields null when no popup window remains.
class Popup : public AddonWindowsTest {
protected:
    TFrmMain* Open(bool fill = false) {
        Controller().ShowPopup(fill);
        return FindPopup(Windows());
    }
    std::vector<TQlKeychainItem> GeneratedPasswords() {
        // Generated passwords are counted as the keychain's items under "passwords", read back
        // through the vault rather than from the popup.
        return KeychainScans(MakeVault().Keychain()).ListItems("passwords");
    }
};

// --- The login of the page

struct TSingleCase {
    // Used both as the parameterised test's name and by PrintTo.
    const char* name;
    std::u16string page;
    std::vector<TLoginFixture> logins;
    const char16_t* want;  // the title filled at once; null: the popup shows
};
// Makes gtest print only the case name on failure instead of dumping the struct's bytes.
void PrintTo(const TSingleCase& c, std::ostream* os) {
    *os << c.name;
}

class SingleLogin : public Popup, public ::testing::WithParamInterface<TSingleCase> {};

TEST_P(SingleLogin, ChoosesTheLoginTheHotKeyFillsAtOnce) {
    const TSingleCase& c = GetParam();
    for (const TLoginFixture& login : c.logins)
        MakeVault().AddLogin(login);
    m_page.Model.url = c.page;
    // Passing true builds the popup as the hot key does; SingleLoginForPage then gives the action
    // the hot key would fill at once, or null when the user must choose.
    TFrmMain popup(Controller(), Windows(), true);
    QAction* single = popup.SingleLoginForPage();
    if (!c.want) {
        // Prints the chosen title when one was unexpectedly found, so a failing case shows which
        // login won.
        EXPECT_EQ(single, nullptr) << (single ? single->text().toStdString() : "");
        return;
    }
    ASSERT_NE(single, nullptr);
    // Action texts double any ampersand, so it is collapsed before comparing with the saved title.
    EXPECT_EQ(single->text().replace("&&", "&"), QString::fromStdU16String(c.want));
}

// Read from the cases: one login of the site is filled even if its address does not begin the
// page's. Of two, the one whose address begins the page's wins, and if both or neither begin it
// nothing is filled at once. A login with its fifth field set (Hidden) is not counted. The host
// after credentials and "@" names the site. A sibling under github.io is another site even for a
// login keyed by github.io under older rules. www and a final dot still match.
INSTANTIATE_TEST_SUITE_P(
    Pages, SingleLogin,
    ::testing::Values(
        TSingleCase{"OneLoginOfTheSite",
                    u"https://www.bank.test/other",
                    {{u"Bank", u"https://bank.test/login"}},
                    u"Bank"},
        TSingleCase{"TwoOfWhichOneBeginsThePage",
                    u"https://bank.test/login?next=1",
                    {{u"Bank", u"https://bank.test/login"}, {u"Savings", u"https://bank.test/savings/"}},
                    u"Bank"},
        TSingleCase{"TwoThatBothBeginThePage",
                    u"https://bank.test/login",
                    {{u"Bank", u"https://bank.test/"}, {u"Bank login", u"https://bank.test/login"}},
                    nullptr},
        TSingleCase{"TwoThatNeitherBegins",
                    u"https://bank.test/other",
                    {{u"Bank", u"https://bank.test/a"}, {u"Savings", u"https://bank.test/b"}},
                    nullptr},
        TSingleCase{"OnlyAnotherSite", u"https://bank.test/", {{u"Mail", u"https://mail.test/"}}, nullptr},
        TSingleCase{"NeverLeavesTheOtherAlone",
                    u"https://bank.test/x",
                    {{u"Hidden", u"https://bank.test/", u"", u"", true}, {u"Bank", u"https://bank.test/y"}},
                    u"Bank"},
        TSingleCase{"CredentialsInTheAddressDoNotNameTheSite",
                    u"https://bank.test:pw@evil.test/",
                    {{u"Bank", u"https://bank.test/"}},
                    nullptr},
        TSingleCase{"NoLogins", u"https://bank.test/", {}, nullptr},
        TSingleCase{"AnotherSiteUnderTheHostingDomain",
                    u"https://mallory.github.io/login",
                    {{u"Alice", u"https://alice.github.io/"}},
                    nullptr},
        TSingleCase{"AKeyOfOlderRulesOnAnotherSiteUnderTheHostingDomain",
                    u"https://mallory.github.io/login",
                    {{u"Alice", u"https://alice.github.io/", u"", u"", false, "", u"github.io"}},
                    nullptr},
        TSingleCase{"AKeyOfOlderRulesOnItsOwnSite",
                    u"https://alice.github.io/other",
                    {{u"Alice", u"https://alice.github.io/", u"", u"", false, "", u"github.io"}},
                    u"Alice"},
        TSingleCase{"TheWwwOfTheSavedDomain",
                    u"https://www.example.com/",
                    {{u"Example", u"https://example.com/"}},
                    u"Example"},
        TSingleCase{"APageAddressWithAFinalDot",
                    u"https://bank.test./x",
                    {{u"Bank", u"https://bank.test/login"}},
                    u"Bank"}),
    [](const ::testing::TestParamInfo<TSingleCase>& info) { return std::string(info.param.name); });

TEST_F(Popup, ListsTheSiteAndItsEquivalentsSortedWithoutNeverAndShowsAmpersands) {
    TAddonVault& vault = MakeVault();
    vault.AddLogin({u"zeta", u"https://bank.test/z"});
    vault.AddLogin({u"Bank & Co", u"https://bank.test/login"});
    vault.AddLogin({u"Hidden", u"https://bank.test/h", u"", u"", true});
    vault.AddLogin({u"Online", u"https://bank-online.test/"});
    vault.AddLogin({u"Mail", u"https://mail.test/"});
    // Declares bank-online.test equivalent to bank.test, so the Online login joins the page's list
    // while Mail stays out; Hidden, with its fifth field set, is left out.
    ASSERT_TRUE(SaveDomainList(vault.Path(), std::nullopt, {{"bank.test", {"bank-online.test"}}}, 1));

    TFrmMain* popup = Open();
    ASSERT_NE(popup, nullptr);
    // Shown collapses "&&", so this checks the visible titles and their order.
    EXPECT_EQ(Shown(popup->pmLoginsByDomain), QStringList({"Bank & Co", "Online", "zeta"}));
    // A menu underlines the letter after a single "&": the title is shown as it is.
    EXPECT_EQ(popup->pmLoginsByDomain->actions().front()->iconText(), "Bank & Co");
    // With several logins listed the button offers a choice, reading "Fill Login" with its glyph,
    // as the Two case of FillLoginButton also expects.
    EXPECT_EQ(popup->btnFillLogin->text(), "Fill Login");
    EXPECT_TRUE(popup->btnFillLogin->HasGlyph());
    EXPECT_TRUE(popup->isVisible());
}

// One row of FillLoginButton: the saved titles, the HideLogins setting, and the button's expected
// raw text, enabled state and glyph.
struct TButtonCase {
    const char* name;
    std::vector<std::u16string> titles;
    bool hideLogins;
    const char* text;
    bool enabled;
    bool glyph;
};
void PrintTo(const TButtonCase& c, std::ostream* os) {
    *os << c.name;
}

class FillLoginButton : public Popup, public ::testing::WithParamInterface<TButtonCase> {};

TEST_P(FillLoginButton, SaysWhatItWillFill) {
    const TButtonCase& c = GetParam();
    for (const std::u16string& title : c.titles)
        MakeVault().AddLogin({title, u"https://bank.test/" + title});
    Settings().Set(setting::HideLogins, c.hideLogins);
    TFrmMain popup(Controller(), Windows(), false);  // the add-on's vault is locked
    // Expected texts keep the raw "&&" stored in the button, where a doubled ampersand displays as
    // one.
    EXPECT_EQ(popup.btnFillLogin->text(), c.text);
    EXPECT_EQ(popup.btnFillLogin->isEnabled(), c.enabled);
    EXPECT_EQ(popup.btnFillLogin->HasGlyph(), c.glyph);
    // The button keeps at least this width whatever its text, and the go-and-fill button is given
    // the same width.
    EXPECT_GE(popup.btnFillLogin->width(), 179);
    EXPECT_EQ(popup.btnGoFill->width(), popup.btnFillLogin->width());
}

// With no logins the button is disabled. With HideLogins on and the vault locked, even a single
// login shows only "Fill Login", so its title stays hidden until unlock.
INSTANTIATE_TEST_SUITE_P(
    Logins, FillLoginButton,
    ::testing::Values(TButtonCase{"None", {}, false, "No Logins Saved for this Site", false, false},
                      TButtonCase{"One", {u"A & B"}, false, "Log in with A && B", true, false},
                      TButtonCase{"OneHiddenWhileLocked", {u"Secret title"}, true, "Fill Login", true, false},
                      TButtonCase{"Two", {u"A", u"B"}, false, "Fill Login", true, true}),
    [](const ::testing::TestParamInfo<TButtonCase>& info) { return std::string(info.param.name); });

TEST_F(Popup, WithHideLoginsTheTitleShowsOnceUnlocked) {
    MakeVault().AddLogin({u"Secret title", u"https://bank.test/"});
    Settings().Set(setting::HideLogins, true);
    TFrmMain popup(Controller(), Windows(), false);
    ASSERT_EQ(popup.btnFillLogin->text(), "Fill Login");
    UnlockedAddonVault();  // the vault's lock change refreshes the popup
    EXPECT_EQ(popup.btnFillLogin->text(), "Log in with Secret title");
    // The lock button follows the same refresh and now offers to lock.
    EXPECT_EQ(popup.btnLock->text(), "Lock");
    EXPECT_EQ(popup.btnLock->toolTip(), "Lock Quillet Data");
}

TEST_F(Popup, WithHideLoginsTheMenusWaitForAnUnlock) {
    MakeVault().AddLogin({u"A", u"https://bank.test/a"});
    MakeVault().AddLogin({u"B", u"https://bank.test/b"});
    Settings().Set(setting::HideLogins, true);
    int asked = 0;
    // Counts prompts and refuses each one, acting as a user who cancels.
    AddonWindows().OnPromptUnlock = [&asked](TKeychain&, TWindowHandle) {
        ++asked;
        return false;  // the user cancels
    };
    TFrmMain popup(Controller(), Windows(), false);
    popup.show();
    // With titles hidden both buttons ask for an unlock first; after each cancel neither menu
    // opens and the folder menu is never built.
    popup.btnFillLogin->click();
    popup.btnGoFill->click();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(popup.pmLoginsByDomain->isVisible());
    EXPECT_FALSE(popup.pmLogins->isVisible());
    EXPECT_TRUE(popup.pmLogins->isEmpty());
}

TEST_F(Popup, TheHotKeyFillsTheOneLoginOfTheSiteWithoutShowingThePopup) {
    MakeVault().AddLogin({u"Bank", u"https://bank.test/login", u"ada", u"s3cret"});
    // Unlocked up front so the hot-key fill needs no prompt.
    UnlockedAddonVault();
    Controller().ShowPopup(true);
    EXPECT_EQ(m_page.ValueOf(u"user"), u"ada");
    EXPECT_EQ(m_page.ValueOf(u"password"), u"s3cret");
    TFrmMain* popup = FindPopup(Windows());
    // The popup may still exist while waiting for deletion, but it must not be visible.
    EXPECT_TRUE(popup == nullptr || !popup->isVisible());
    // Flushing deferred deletions lets the check below see that the popup object is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FindPopup(Windows()), nullptr);  // it went with the fill
}

TEST_F(Popup, TheHotKeyFillsALoginOfOlderRulesOnlyOnItsOwnSite) {
    // The last field keys the login by github.io under older rules; the page then moves from a
    // sibling site to the login's own site.
    MakeVault().AddLogin({u"Alice", u"https://alice.github.io/", u"ada", u"s3cret", false, "", u"github.io"});
    UnlockedAddonVault();
    m_page.Model = LoginPage(u"https://mallory.github.io/login");
    Controller().ShowPopup(true);
    // On mallory.github.io nothing is written, although the login's key covers github.io.
    EXPECT_THAT(m_page.Writes, IsEmpty());
    // If the hot key showed a popup for choosing, it is closed and deleted so the next ShowPopup
    // starts fresh instead of reusing it.
    if (TFrmMain* popup = FindPopup(Windows()))
        popup->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    m_page.Model = LoginPage(u"https://alice.github.io/login");
    Controller().ShowPopup(true);
    EXPECT_EQ(m_page.ValueOf(u"user"), u"ada");
    EXPECT_EQ(m_page.ValueOf(u"password"), u"s3cret");
}

// Add-on windows are centred over the browser but never pushed off the screen.
TEST(WindowPlace, CentredOverTheBrowserAndKeptOnTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize dialog(500, 200);
    const struct {
        const char* name;
        QRect browser;
        QPoint want;
    } cases[] = {
        {"inside", {100, 100, 800, 600}, {250, 300}},
        {"odd sizes cut toward zero", {0, 0, 801, 601}, {150, 200}},
        {"past the right edge", {1000, 100, 1000, 600}, {780, 300}},
        {"past the bottom", {100, 700, 800, 600}, {250, 600}},
        {"left of the screen", {-900, 100, 800, 600}, {0, 300}},
        {"above the screen", {100, -700, 800, 600}, {250, 0}},
    };
    // Worked through "inside": the browser centre (100+400, 100+300) = (500, 400) less half the
    // dialog (250, 100) gives (250, 300). With width 801 the half is 400 by integer division,
    // giving 150. Past the right edge, 1000+500-250 = 1250 is pulled back to 1280-500 = 780. Past
    // the bottom, 900 becomes 800-200 = 600. Negative results are raised to 0.
    for (const auto& c : cases)
        EXPECT_EQ(CentredOnScreen(c.browser, dialog, screen), c.want) << c.name;
    // A dialog larger than the screen keeps its title bar reachable.
    EXPECT_EQ(CentredOnScreen({0, 0, 1280, 800}, QSize(1400, 900), screen), QPoint(0, 0));
    // No screen known: centred only.
    EXPECT_EQ(CentredOnScreen({1000, 100, 1000, 600}, dialog, QRect()), QPoint(1250, 300));
}

TEST_F(Popup, TheHotKeyShowsThePopupWhenTheUserMustChoose) {
    MakeVault().AddLogin({u"Bank", u"https://bank.test/", u"ada", u"s3cret"});
    MakeVault().AddLogin({u"Bank login", u"https://bank.test/login", u"bob", u"pw"});
    // Both logins' addresses begin the page's, so the hot key cannot pick one and shows the popup
    // instead, writing nothing.
    TFrmMain* popup = Open(true);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_THAT(m_page.Writes, IsEmpty());
    // The keyboard goes straight on: Enter opens the site's logins to choose from.
    ASSERT_EQ(popup->focusWidget(), popup->btnFillLogin);
    QTest::keyClick(popup->btnFillLogin, Qt::Key_Return);
    // The menu opens through the event loop, so the test waits for it rather than checking at
    // once.
    EXPECT_TRUE(WaitFor([&] { return popup->pmLoginsByDomain->isVisible(); }));
    popup->pmLoginsByDomain->close();
}

TEST_F(Popup, AShowRightAfterAPopupClosedGetsAPopupOfItsOwn) {
    MakeVault().AddLogin({u"Bank", u"https://bank.test/", u"ada", u"s3cret"});
    MakeVault().AddLogin({u"Bank login", u"https://bank.test/login", u"bob", u"pw"});
    TFrmMain* first = Open();
    ASSERT_NE(first, nullptr);
    first->close();  // deleted once the event loop runs
    // Asked for while the first popup is closed but not yet deleted; that closing popup must not
    // be handed back.
    Controller().ShowPopup(false);
    // After the deletion runs, only the popup made for the second show can be found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TFrmMain* second = FindPopup(Windows());
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
}

TEST_F(Popup, LogInWithFillsTheLoginAndCloses) {
    MakeVault().AddLogin({u"Bank", u"https://bank.test/", u"ada", u"s3cret"});
    AddonWindows().OnPromptUnlock = [](TKeychain& keychain, TWindowHandle) {
        return keychain.Unlock(TAddonVault::kPassword);
    };
    TFrmMain* popup = Open();
    // QPointer turns null when the popup is deleted, which is how its closing is observed.
    QPointer<TFrmMain> guard(popup);
    ASSERT_EQ(popup->btnFillLogin->text(), "Log in with Bank");
    popup->btnFillLogin->click();  // unlocks first
    EXPECT_EQ(m_page.ValueOf(u"password"), u"s3cret");
    // Closing happens later through the event loop, so the test waits for the guard to clear.
    EXPECT_TRUE(WaitFor([&] { return guard.isNull(); }));
}

TEST_F(Popup, TheLockButtonLocksAndUnlocks) {
    MakeVault();
    AddonWindows().OnPromptUnlock = [](TKeychain& keychain, TWindowHandle) {
        return keychain.Unlock(TAddonVault::kPassword);
    };
    TFrmMain* popup = Open();
    // The lock button's text and tooltip offer the opposite of the keychain's current state.
    EXPECT_EQ(popup->btnLock->text(), "Unlock");
    EXPECT_EQ(popup->btnLock->toolTip(), "Unlock Quillet Data");
    // Unlocking goes through OnPromptUnlock, which answers with the vault password.
    popup->btnLock->click();
    EXPECT_FALSE(Controller().GetKeychain().Locked());
    EXPECT_EQ(popup->btnLock->text(), "Lock");
    popup->btnLock->click();
    EXPECT_TRUE(Controller().GetKeychain().Locked());
    EXPECT_EQ(popup->btnLock->text(), "Unlock");
}

// Every toolbar button shows its picture above its text, in the host as in
// the desktop program, and the lock button's picture follows the vault.
TEST_F(Popup, ToolbarButtonsShowTheirPictures) {
    MakeVault();
    TFrmMain* popup = Open();
    // Renders each icon at 32 by 32; an image with any pixel of nonzero alpha counts as drawn.
    const auto picture = [](const QToolButton* button) { return button->icon().pixmap(32, 32).toImage(); };
    const auto drawn = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0)
                    return true;
        return false;
    };
    for (const QToolButton* button :
         {popup->btnLock, popup->btnLogins, popup->btnCreditCards, popup->btnGenerator, popup->btnSearch})
        EXPECT_TRUE(drawn(picture(button))) << button->objectName().toStdString() << " has no picture";
    const QImage locked = picture(popup->btnLock);
    ASSERT_TRUE(Controller().GetKeychain().Unlock(TAddonVault::kPassword));
    // The picture is compared after an explicit refresh with the keychain unlocked, so a change
    // shows it follows the lock state.
    popup->RefreshLockButton();
    EXPECT_NE(picture(popup->btnLock), locked) << "the lock button's picture did not change";
}

TEST_F(Popup, SaveLoginOffersThePagesLoginToTheSaveDialog) {
    MakeVault();
    // Typed values are placed in the page's first two fields; the save offer should pick them up
    // from the page.
    m_page.Model.fields[0].value = u"ada";
    m_page.Model.fields[1].value = u"typed-secret";
    TFrmMain* popup = Open();
    ASSERT_TRUE(popup->btnSaveLogin->isEnabled());
    popup->btnSaveLogin->click();
    // The offer is looked up by the page's domain among the open windows.
    TFrmAutoSave* offer = FindAutoSaveForm(Windows(), u"bank.test");
    ASSERT_NE(offer, nullptr);
    EXPECT_TRUE(offer->isVisible());
}

// --- Go and fill

TEST_F(Popup, FolderMenusAreBuiltWhenOpenedWithSubfoldersFirst) {
    TAddonVault& vault = MakeVault();
    const std::string work = vault.AddFolder(u"Work & Play");
    const std::string inner = vault.AddFolder(u"Inner", work);
    vault.AddFolder(u"Empty");
    vault.AddLogin({u"beta", u"https://b.test/", u"", u"", false, work});
    vault.AddLogin({u"Alpha", u"https://a.test/", u"", u"", false, work});
    vault.AddLogin({u"Hidden", u"https://h.test/", u"", u"", true, work});
    vault.AddLogin({u"Top", u"https://t.test/"});
    vault.AddLogin({u"Deep", u"https://d.test/", u"", u"", false, inner});

    // The popup is built directly and not through the controller, and is shown so its menus can
    // open.
    TFrmMain popup(Controller(), Windows(), false);
    popup.show();
    popup.btnGoFill->click();
    ASSERT_TRUE(popup.pmLogins->isVisible());
    // Unassigned comes first, then the top-level folders; Empty is listed even though it holds
    // nothing.
    EXPECT_EQ(Shown(popup.pmLogins), QStringList({"Unassigned", "Empty", "Work & Play"}));
    QMenu* workMenu = popup.pmLogins->actions().at(2)->menu();
    // Before it opens: the subfolder, then the placeholder its logins replace.
    ASSERT_EQ(workMenu->actions().size(), 2);
    EXPECT_EQ(workMenu->actions().front()->menu()->title(), "Inner");
    // Emitting aboutToShow stands in for opening the submenu; it adds the folder's logins after
    // the subfolder and leaves Hidden out.
    emit workMenu->aboutToShow();
    EXPECT_EQ(Shown(workMenu), QStringList({"Inner", "Alpha", "beta"}));
    emit workMenu->aboutToShow();  // built once
    EXPECT_EQ(workMenu->actions().size(), 3);
    // Logins outside any folder appear under Unassigned; Deep stays inside Inner.
    QMenu* unassigned = popup.pmLogins->actions().at(0)->menu();
    emit unassigned->aboutToShow();
    EXPECT_EQ(Shown(unassigned), QStringList({"Top"}));
    popup.pmLogins->close();
}

TEST_F(Popup, GoAndFillIntoARedirectToAnotherSiteFillsNothing) {
    const std::string uuid = MakeVault().AddLogin({u"Bank", u"https://bank.test/login", u"ada", u"s3cret"});
    m_page.Model.url = u"https://start.test/";
    // Navigating to the login's address lands on a page whose address is on evil.test, so the fill
    // must be refused.
    m_page.Sites[u"https://bank.test/login"] = LoginPage(u"https://evil.test/login");
    // A refusal for the person's safety is information, not a problem.
    quillet::test::RecordingDialogs dialogs;
    GiveDialogs(dialogs);
    UnlockedAddonVault();
    // Created with new because the popup deletes itself after the attempt; the QPointer below
    // detects that.
    TFrmMain* popup = new TFrmMain(Controller(), Windows(), false);
    popup->show();
    QPointer<TFrmMain> guard(popup);
    popup->GoAndFill(uuid);
    // Exactly one navigation happens, to the saved address.
    EXPECT_THAT(m_page.Navigations, ElementsAre(u"https://bank.test/login"));
    ASSERT_TRUE(WaitFor([&] { return !dialogs.errors.empty(); }));
    // The message names the saved site that the landed page is not on.
    EXPECT_TRUE(dialogs.errors[0].contains("not on bank.test")) << dialogs.errors[0].toStdString();
    EXPECT_THAT(m_page.Writes, IsEmpty());
    EXPECT_TRUE(m_page.Submits.empty());
    EXPECT_TRUE(WaitFor([&] { return guard.isNull(); }));  // the popup closed after the attempt
}

TEST_F(Popup, GoAndFillFillsOnceThePageHasLoaded) {
    const std::string uuid = MakeVault().AddLogin({u"Bank", u"https://bank.test/login", u"ada", u"s3cret"});
    m_page.Model.url = u"https://start.test/";
    // The saved address is given a page on its own site, so loading succeeds.
    m_page.Sites[u"https://bank.test/login"] = LoginPage(u"https://bank.test/login");
    UnlockedAddonVault();
    TFrmMain* popup = new TFrmMain(Controller(), Windows(), false);
    popup->show();
    popup->GoAndFill(uuid);
    // Busy stays active while the navigation is pending, and writes wait until the page has
    // loaded.
    EXPECT_TRUE(popup->Busy->isActive());
    EXPECT_THAT(m_page.Writes, IsEmpty());  // not while the page loads
    ASSERT_TRUE(WaitFor([&] { return !m_page.Writes.empty(); }));
    EXPECT_EQ(m_page.ValueOf(u"user"), u"ada");
    EXPECT_EQ(m_page.ValueOf(u"password"), u"s3cret");
}

TEST_F(Popup, GoAndFillToAnAddressThatCannotLoadSaysSo) {
    const std::string uuid = MakeVault().AddLogin({u"Bank", u"https://bank.test/login", u"ada", u"s3cret"});
    UnlockedAddonVault();
    // No page is registered for the saved address, so navigating to it fails.
    TFrmMain popup(Controller(), Windows(), false);
    // The next error box is closed as it appears and its text kept in message, so the modal box
    // does not stop the test.
    auto message = CloseNextErrorBox();
    popup.GoAndFill(uuid);
    EXPECT_TRUE(message->contains("An error occurred while navigating to https://bank.test/login"));
    // After the failure the busy indicator is stopped.
    EXPECT_FALSE(popup.Busy->isActive());
}

// --- Credit cards

TEST_F(Popup, FillsACardIntoACheckoutPage) {
    TAddonVault& vault = MakeVault();
    // The card made with the third argument true is the one the card list leaves out.
    vault.AddCard(u"Old card", {{"ccnum", u"4111111111111111"}}, true);
    vault.AddCard(u"Amex", {{"cardholder", u"Ada Lovelace"},
                            {"type", u"amex"},
                            {"ccnum", u"378282246310005"},
                            {"cvv", u"1234"},
                            {"expiry_mm", u"3"},
                            {"expiry_yy", u"2029"}});
    // Each option pairs a value, left empty when asValues is false, with its text; so card_type
    // can only be matched by its visible spelling.
    auto options = [](std::initializer_list<const char16_t*> values, bool asValues) {
        std::vector<std::pair<std::u16string, std::u16string>> list;
        for (const char16_t* v : values)
            list.emplace_back(asValues ? v : u"", v);
        return list;
    };
    TPageModel checkout;
    checkout.url = u"https://shop.test/checkout";
    checkout.fields = {
        {u"cardholder", u"cardholder", fkText},
        {u"card_type", u"card_type", fkSelect, u"Visa",
         options({u"Visa", u"American Express", u"MasterCard"}, false)},
        {u"cardnumber", u"cardnumber", fkText},
        {u"cvv2", u"cvv2", fkPassword},
        {u"ccmonth", u"ccmonth", fkSelect, u"1",
         options({u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"11", u"12"}, true)},
        {u"expmonth", u"expmonth", fkSelect, u"01",
         options({u"01", u"02", u"03", u"04", u"05", u"06", u"07", u"08", u"09", u"10", u"11", u"12"}, true)},
        {u"expyear", u"expyear", fkSelect, u"2027", options({u"2027", u"2028", u"2029", u"2030"}, true)},
        {u"notes", u"notes", fkText, u"leave me"},
    };
    m_page.Model = checkout;
    UnlockedAddonVault();

    TFrmMain* popup = Open();
    popup->btnCreditCards->click();
    EXPECT_EQ(Rows(popup->lbCreditCards), QStringList({"Amex"}));  // "Never" is not offered
    EXPECT_TRUE(popup->btnOK->isVisible());
    EXPECT_EQ(popup->btnOK->text(), "Fill");
    QPointer<TFrmMain> guard(popup);
    popup->btnOK->click();

    EXPECT_EQ(m_page.ValueOf(u"cardholder"), u"Ada Lovelace");
    EXPECT_EQ(m_page.ValueOf(u"card_type"), u"American Express");  // by the type's spelling
    EXPECT_EQ(m_page.ValueOf(u"cardnumber"), u"378282246310005");
    EXPECT_EQ(m_page.ValueOf(u"cvv2"), u"1234");
    EXPECT_EQ(m_page.ValueOf(u"ccmonth"), u"3");    // by value
    EXPECT_EQ(m_page.ValueOf(u"expmonth"), u"03");  // by index
    EXPECT_EQ(m_page.ValueOf(u"expyear"), u"2029");
    // A field that no card data maps to keeps its existing value.
    EXPECT_EQ(m_page.ValueOf(u"notes"), u"leave me");
    EXPECT_TRUE(WaitFor([&] { return guard.isNull(); }));
}

// --- Generator

class Generator : public Popup {
protected:
    // Adds a second password field so a fill must write the generated password twice, then unlocks
    // and opens the generator page.
    void SetUp() override {
        MakeVault();
        m_page.Model.fields.push_back({u"confirm", u"confirm", fkPassword});
        UnlockedAddonVault();
        m_popup = Open();
        m_popup->btnGenerator->click();
    }
    QString Generated() const { return m_popup->FrmRandomPassword->edtPassword->text(); }

    TFrmMain* m_popup = nullptr;
};

TEST_F(Generator, StoresThePasswordBeforeFillingIt) {
    const QString password = Generated();
    ASSERT_FALSE(password.isEmpty());
    ASSERT_TRUE(m_popup->btnOK->isEnabled());
    std::vector<std::size_t> storedAtWrite;
    // At each page write, records how many generated passwords are already stored, to show the
    // save happened before any field was filled.
    m_page.OnWrite = [&](const TPageField&, const std::u16string&) {
        storedAtWrite.push_back(GeneratedPasswords().size());
    };
    m_popup->btnOK->click();

    EXPECT_EQ(m_page.ValueOf(u"password"), password.toStdU16String());
    EXPECT_EQ(m_page.ValueOf(u"confirm"), password.toStdU16String());
    // Two writes, password and confirm, and each already saw the one stored item.
    EXPECT_THAT(storedAtWrite, ElementsAre(1u, 1u));
    const auto stored = GeneratedPasswords();
    ASSERT_EQ(stored.size(), 1u);
    // The stored item is titled after the page's domain and keeps the page's address.
    EXPECT_EQ(stored[0].title, u"Password for bank.test");
    EXPECT_EQ(stored[0].location, u"https://bank.test/login");
    TQlPassword item(MakeVault().Keychain(), stored[0].uuid);
    EXPECT_EQ(QString::fromStdString(item.GetPassword()), password);
}

TEST_F(Generator, CopiesToTheHostsClipboardWhichTheLockClears) {
    m_popup->FrmRandomPassword->btnCopy->click();
    // The copy goes to the test's host clipboard and stays pending until cleared.
    ASSERT_TRUE(m_clipboard.Pending());
    EXPECT_EQ(m_clipboard.GetText(), Generated().toStdU16String());
    // Locking the keychain clears the pending clipboard text.
    Controller().LockKeychain();
    EXPECT_FALSE(m_clipboard.Pending());
}

TEST_F(Generator, AFailedSaveSaysSoAndFillsNothing) {
    auto message = CloseNextErrorBox();
    {
        // With a limit of 0, every non-empty write fails while full lives; the limit ends with the
        // block.
        const auto full = Disk().FilesHold(0);
        m_popup->btnOK->click();
    }
    EXPECT_TRUE(message->contains("not filled in"));
    EXPECT_THAT(m_page.Writes, IsEmpty());
    EXPECT_TRUE(GeneratedPasswords().empty());
    EXPECT_TRUE(m_popup->isVisible());  // the password can still be taken
}

// The new item is made, and then the save of the password into it fails: the
// password is stored nowhere, so nothing is filled, the item holds no copy,
// and a second try stores it.
TEST_F(Generator, ASaveThatFailsAfterTheItemIsMadeKeepsNoPassword) {
    const QString password = Generated();
    const std::string contents = MakeVault().Path() + "/data/default/contents.js";
    // The loop raises the limit from the current contents size in 4-byte steps, up to 4096 bytes
    // more. It stops at the first click that leaves a stored item, which is where the item was
    // made but the later save failed.
    const std::uintmax_t before = std::filesystem::file_size(contents);
    // Writes longer than the limit fail. The item's first writes are no longer
    // than the index with its new row; the save that follows writes more.
    std::uintmax_t limit = before;
    for (; limit < before + 4096 && GeneratedPasswords().empty(); limit += 4) {
        auto message = CloseNextErrorBox();
        {
            const auto full = Disk().FilesHold(limit);
            m_popup->btnOK->click();
        }
        // Every round, including the last, must fill nothing and report the failure.
        ASSERT_THAT(m_page.Writes, IsEmpty()) << "every write went through at " << limit;
        ASSERT_TRUE(message->contains("not filled in")) << limit;
    }
    const auto stored = GeneratedPasswords();
    ASSERT_EQ(stored.size(), 1u) << "no limit let the item be made and its save fail";
    // The item exists but holds an empty password.
    EXPECT_EQ(TQlPassword(MakeVault().Keychain(), stored[0].uuid).GetPassword(), "");

    ASSERT_TRUE(m_popup->isVisible());
    // With no limit held, a second try stores and fills the same generated password.
    m_popup->btnOK->click();
    EXPECT_EQ(m_page.ValueOf(u"password"), password.toStdU16String());
    const auto after = GeneratedPasswords();
    ASSERT_EQ(after.size(), 2u);
    // ListItems' order is not relied on; whichever uuid differs from the failed item's belongs to
    // the retry.
    const std::string kept = after[0].uuid == stored[0].uuid ? after[1].uuid : after[0].uuid;
    EXPECT_EQ(QString::fromStdString(TQlPassword(MakeVault().Keychain(), kept).GetPassword()), password);
}

TEST_F(Generator, IsRefusedWhileTheVaultIsReadOnly) {
    // The write test cannot make its marker: the vault counts as read-only.
    const std::string marker = MakeVault().Path() + "/data/default/" + WriteTestMarkerName();
    // Replacing the marker file with a directory of the same name keeps the write test from
    // creating it.
    std::filesystem::remove(marker);
    std::filesystem::create_directory(marker);
    ASSERT_FALSE(Controller().IsKeychainWritable());
    auto message = CloseNextErrorBox();
    m_popup->btnOK->click();
    EXPECT_TRUE(message->contains("cannot be written"));
    EXPECT_THAT(m_page.Writes, IsEmpty());
    EXPECT_TRUE(GeneratedPasswords().empty());
}

// --- Last generated password and search

TEST_F(Popup, LastGeneratedPasswordGoesIntoEmptyPasswordFields) {
    TAddonVault& vault = MakeVault();
    vault.AddGeneratedPassword(u"Older", "older-password");
    const std::string newest = vault.AddGeneratedPassword(u"Newer", "newer-password");
    // Moves Newer's update time a day ahead, so it is the most recently updated whatever order the
    // items were added in.
    TQlPassword(vault.Keychain(), newest).SetUpdatedAt(QDateTime::currentDateTimeUtc().addDays(1));
    // A password field that already holds typed text, which the fill must leave alone.
    m_page.Model.fields.push_back({u"old", u"old", fkPassword, u"typed"});
    UnlockedAddonVault();
    TFrmMain* popup = Open();
    ASSERT_TRUE(popup->btnLastGeneratedPassword->isEnabled());
    popup->btnLastGeneratedPassword->click();
    EXPECT_EQ(m_page.ValueOf(u"password"), u"newer-password");
    EXPECT_EQ(m_page.ValueOf(u"old"), u"typed");
}

TEST_F(Popup, SearchFindsLoginsByTitleOrAddressAndArrowsMoveTheRow) {
    TAddonVault& vault = MakeVault();
    vault.AddLogin({u"Mail", u"https://mail.test/"});
    vault.AddLogin({u"Bank", u"https://bank.test/"});
    vault.AddLogin({u"Mail archive", u"https://archive.test/"});
    // The hidden login's title also contains "mail" but must not be found.
    vault.AddLogin({u"Hidden mail", u"https://hidden.test/", u"", u"", true});
    TFrmMain* popup = Open();
    popup->btnSearch->click();
    // The raw text doubles the ampersand to show "Go & Fill"; the button stays disabled until the
    // search lists something.
    EXPECT_EQ(popup->btnOK->text(), "Go && Fill");
    EXPECT_FALSE(popup->btnOK->isEnabled());

    popup->edtSearch->setFocus();
    // Matching ignores case: "MAIL" finds both Mail titles.
    QTest::keyClicks(popup->edtSearch, "MAIL");
    // Results arrive after the search timer fires, so the test waits for them.
    ASSERT_TRUE(WaitFor([&] { return popup->lbSearch->count() > 1; }));
    QStringList found = Rows(popup->lbSearch);
    found.sort();
    EXPECT_EQ(found, QStringList({"Mail", "Mail archive"}));
    EXPECT_EQ(popup->lbSearch->currentRow(), 0);
    EXPECT_TRUE(popup->btnOK->isEnabled());
    QTest::keyClick(popup->edtSearch, Qt::Key_Down);
    QTest::keyClick(popup->edtSearch, Qt::Key_Down);  // not past the last
    EXPECT_EQ(popup->lbSearch->currentRow(), 1);
    QTest::keyClick(popup->edtSearch, Qt::Key_Up);
    EXPECT_EQ(popup->lbSearch->currentRow(), 0);
    // Arrow keys move the list's row while the keyboard focus stays in the search box.
    EXPECT_EQ(QApplication::focusWidget(), popup->edtSearch);

    popup->edtSearch->clear();
    // The timer is stopped and Search called directly so each result is checked at once.
    popup->tmrSearch->stop();
    popup->Search();
    EXPECT_EQ(popup->lbSearch->count(), 0);  // an empty text lists nothing

    popup->edtSearch->setText("test");  // the address counts too
    popup->Search();
    QStringList all = Rows(popup->lbSearch);
    all.sort();
    EXPECT_EQ(all, QStringList({"Bank", "Mail", "Mail archive"}));
}

// --- The window

TEST_F(Popup, RemembersThePageExceptForTheHotKey) {
    MakeVault();
    TFrmMain* popup = Open();
    EXPECT_EQ(popup->NB->currentIndex(), TFrmMain::pgLogins);
    popup->btnSearch->click();
    popup->close();
    // Checked after the deferred deletion, by which time the search page has been saved as
    // ExtPageIdx.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Settings().Get(setting::ExtPageIdx), TFrmMain::pgSearch);

    TFrmMain again(Controller(), Windows(), false);
    EXPECT_EQ(again.NB->currentIndex(), TFrmMain::pgSearch);
    EXPECT_TRUE(again.btnSearch->isChecked());
    // A hot-key popup ignores the remembered page and starts on logins.
    TFrmMain hotKey(Controller(), Windows(), true);
    EXPECT_EQ(hotKey.NB->currentIndex(), TFrmMain::pgLogins);
}

TEST_F(Popup, KeysSwitchToSearchAndClose) {
    MakeVault();
    TFrmMain* popup = Open();
    QPointer<TFrmMain> guard(popup);
    // Ctrl+F sent to an unrelated control still switches to the search page.
    QTest::keyClick(popup->chkAutoSave, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(popup->NB->currentIndex(), TFrmMain::pgSearch);
    // Escape in the search box closes the popup, which is then deleted.
    QTest::keyClick(popup->edtSearch, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return guard.isNull(); }));
}

TEST_F(Popup, ASecondOpeningReusesTheOpenPopup) {
    MakeVault();
    TFrmMain* first = Open();
    // Open hands back the same window while it is open.
    EXPECT_EQ(Open(), first);
    EXPECT_TRUE(first->ShownRecently());
    // ClosePopups spares a popup whose ShownRecently is true.
    ClosePopups(Windows());
    EXPECT_TRUE(first->isVisible());  // spared: it has only just shown
}

TEST_F(Popup, PicturesOfTheFourPages) {
    TAddonVault& vault = MakeVault();
    vault.AddLogin({u"Bank & Co", u"https://bank.test/login"});
    vault.AddLogin({u"Bank savings", u"https://bank.test/savings"});
    vault.AddCard(u"Amex", {{"ccnum", u"378282246310005"}});
    vault.AddCard(u"Visa", {{"ccnum", u"4111111111111111"}});
    TFrmMain* popup = Open();
    for (QToolButton* page :
         {popup->btnLogins, popup->btnCreditCards, popup->btnGenerator, popup->btnSearch}) {
        page->click();
        if (page == popup->btnSearch) {
            popup->edtSearch->setText("bank");
            popup->Search();
        }
        // A short wait lets layout and painting finish before the screenshot.
        QTest::qWait(50);
        // Each screenshot is named after the page button's object name.
        quillet::test::SaveScreenshot(popup, "addon_popup_" + page->objectName());
        // Every control of the page lies inside the window.
        for (QWidget* control :
             popup->NB->currentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            EXPECT_TRUE(popup->rect().contains(control->mapTo(popup, control->rect().bottomRight())))
                << control->objectName().toStdString();
    }
}

}  // namespace
}  // namespace quillet::addon::test
