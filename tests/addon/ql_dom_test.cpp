/*
 * Tests the page controller TQlDOM against a scripted page whose On* callbacks each test fills in,
 * checking answers and the page's recorded Calls. The areas covered are wrappers that fall back to
 * empty results, navigation tracking, the choice between Enter, a form submit or nothing, and
 * telling the person when a send failed. Also covered are reuse of the open vault across Location
 * changes, auto-lock wiring, start-up checks, refusal of entries that arrive during another entry,
 * and lookup of the desktop program's file. The fixture builds each collaborator before the
 * controller, which holds on to them, so their declaration order matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "addon/ql_dom.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/start_program.h"
#include "tests/addon/scripted_page.h"
#include "tests/addon/test_services.h"
#include "tests/addon/windows_double.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/quiet_keychain.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/keychain/keychain_keys.h"

namespace quillet::addon {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::DoAll;
using testing::ElementId;
using testing::MakeElement;
using ::testing::Return;
using ::testing::SaveArg;
using testing::TScriptedPage;

// An auto-lock whose time and options show whether anybody set them.
std::shared_ptr<test::FakeAutoLock> UnsetAutoLock() {
    auto autoLock = std::make_shared<test::FakeAutoLock>();
    // The chained assignment sets options and then minutes to -1, a value the controller never
    // writes in these tests, so a later minutes or options value shows that it did.
    autoLock->minutes = autoLock->options = -1;
    return autoLock;
}

// A private user environment (settings included) and a controller over a scripted page.
class ControllerTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the private environment exists before the
    // settings and the controller read from it.
    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
    test::MockDialogs m_dialogs;
    // Built from the settings and dialogs declared above it; moving it higher would hand it
    // unconstructed members.
    testing::TestServices m_services{m_settings, m_dialogs};
    TScriptedPage m_page;
    std::shared_ptr<test::FakeAutoLock> m_autoLock = UnsetAutoLock();
    testing::TTestWindows m_windows;
    // Declared last so every collaborator it is given is built before it and destroyed after it.
    TQlDOM m_dom{m_page, m_windows, m_autoLock, m_services, test::QuietKeychain()};
};

// --- Wrappers

TEST_F(ControllerTest, WithNothingProvidedEveryWrapperGivesItsEmptyResult) {
    const TQlElement e = MakeElement(1);
    const TQlElementInfo info{u"form", u"id", u"f"};
    // No page callback is set in this test, so each call below must fall back without reaching the
    // page; the void calls must simply do nothing.
    EXPECT_EQ(m_dom.GetURL(), u"");
    EXPECT_EQ(m_dom.GetWindow(true), 0u);
    EXPECT_FALSE(m_dom.IsBusy());
    EXPECT_FALSE(m_dom.Navigate(u"https://example.com/"));
    EXPECT_FALSE(m_dom.Navigating());
    m_dom.FireEvent(e, u"focus");
    EXPECT_TRUE(m_dom.GetFields().empty());
    EXPECT_TRUE(m_dom.FindElements(u"user", u"").empty());
    EXPECT_EQ(m_dom.FindField(info, u"user", u""), nullptr);
    EXPECT_EQ(m_dom.GetFieldKind(e), fkNone);
    EXPECT_EQ(m_dom.GetValue(e), u"");
    m_dom.SetValue(e, u"x");
    m_dom.SelectOption(e, 2);
    EXPECT_FALSE(m_dom.HasValue(e, u"x"));
    EXPECT_EQ(m_dom.GetAttribute(e, u"name"), u"");
    m_dom.SetAttribute(e, u"name", u"x");
    EXPECT_EQ(m_dom.GetLabel(e), u"");
    EXPECT_EQ(m_dom.FindAdjacentField(e, 1, fkPassword), nullptr);
    EXPECT_TRUE(m_dom.FindFieldsIn(info, fkText).empty());
    EXPECT_EQ(m_dom.GetFormInfo(e), TQlFormInfo());
    EXPECT_EQ(m_dom.FindForm(u"id", u"f", true), nullptr);
    EXPECT_EQ(m_dom.GetForm(e), nullptr);
    EXPECT_TRUE(m_dom.GetWindowRect().isNull());
    EXPECT_EQ(m_dom.GetOwnerWindow(), 0);
    m_dom.FocusAndSubmit(e, 1, true);
    // Nothing that is not provided is ever asked of the page.
    EXPECT_TRUE(m_page.Calls.empty());
}

// Each provided callback answers nothing, or an out-of-range kind, and every wrapper must still
// map that to its empty result.
TEST_F(ControllerTest, ProvidedCallsThatAnswerNothingGiveTheEmptyResultToo) {
    const TQlElement e = MakeElement(1);
    m_page.OnGetURL = [] { return std::nullopt; };
    m_page.OnGetFields = [] { return std::nullopt; };
    m_page.OnGetForm = [](const TQlElement&) { return std::nullopt; };
    m_page.OnGetFormInfo = [](const TQlElement&) { return std::nullopt; };
    // 42 is no fk constant, so GetFieldKind has to reject it rather than pass it through.
    m_page.OnGetFieldKind = [](const TQlElement&) { return std::uint8_t{42}; };  // no such kind
    EXPECT_EQ(m_dom.GetURL(), u"");
    EXPECT_TRUE(m_dom.GetFields().empty());
    EXPECT_EQ(m_dom.GetForm(e), nullptr);
    EXPECT_EQ(m_dom.GetFormInfo(e), TQlFormInfo());
    EXPECT_EQ(m_dom.GetFieldKind(e), fkNone);
    // Five wrappers, five recorded calls: each provided callback is reached exactly once, with no
    // retries.
    EXPECT_EQ(m_page.Calls.size(), 5u);
}

TEST_F(ControllerTest, WrappersPassArgumentsAndAnswersThrough) {
    m_page.OnFindField = [](const TQlElementInfo& info, const std::u16string& name,
                            const std::u16string& radio) {
        EXPECT_EQ(info, (TQlElementInfo{u"form", u"name", u"login"}));
        EXPECT_EQ(name, u"user");
        EXPECT_EQ(radio, u"r");
        return std::optional<TQlElement>(MakeElement(7));
    };
    m_page.OnFindAdjacentField = [](const TQlElement& e, std::int32_t direction, std::uint8_t kind) {
        // The answer encodes the arguments: element 3, direction 1 and fkPassword give 30 + 100 +
        // fkPassword, so the expected 132 shows all three were passed unchanged.
        return std::optional<TQlElement>(MakeElement(ElementId(e) * 10 + direction * 100 + kind));
    };
    m_page.OnGetFormInfo = [](const TQlElement& form) {
        // A null form gets an empty info, so the null-form check below holds whether the wrapper
        // forwards null or answers it without the page.
        return std::optional<TQlFormInfo>(form ? TQlFormInfo{u"id", u"n", u"post", u"/login"}
                                               : TQlFormInfo{});
    };
    // Returns the element's id as its kind, so an element made with id fkRadio checks that a valid
    // kind comes back unchanged.
    m_page.OnGetFieldKind = [](const TQlElement& e) { return std::uint8_t(ElementId(e)); };
    // The content window answers 11 and the top-level one 22; GetOwnerWindow must ask for the
    // top-level one.
    m_page.OnGetWindow = [](bool content) { return std::optional<TQlWindowId>(content ? 11 : 22); };
    EXPECT_EQ(ElementId(m_dom.FindField({u"form", u"name", u"login"}, u"user", u"r")), 7);
    EXPECT_EQ(ElementId(m_dom.FindAdjacentField(MakeElement(3), 1, fkPassword)), 132);
    EXPECT_EQ(m_dom.GetFormInfo(MakeElement(1)).Action, u"/login");
    EXPECT_EQ(m_dom.GetFormInfo(nullptr), TQlFormInfo());
    EXPECT_EQ(m_dom.GetFieldKind(MakeElement(fkRadio)), fkRadio);
    EXPECT_EQ(m_dom.GetWindow(true), 11u);
    EXPECT_EQ(m_dom.GetOwnerWindow(), 22);  // the top-level window
}

TEST_F(ControllerTest, NavigatingLastsUntilThePageIsNoLongerBusy) {
    // IsBusy answers come from this list in call order, so the test relies on the exact number of
    // IsBusy calls made.
    std::vector<bool> busy{true, true, false};
    size_t next = 0;
    m_page.OnIsBusy = [&] { return std::optional<bool>(busy[next++]); };
    std::u16string asked;
    m_page.OnNavigate = [&](const std::u16string& url) {
        asked = url;
        return std::optional<bool>(true);
    };
    EXPECT_TRUE(m_dom.Navigate(u"https://example.com/login"));
    EXPECT_EQ(asked, u"https://example.com/login");
    // Navigating does not consult the page: had it called IsBusy, it would have used up one answer
    // and the second IsBusy below would already see false. The flag is cleared only by an IsBusy
    // that answers false.
    EXPECT_TRUE(m_dom.Navigating());
    EXPECT_TRUE(m_dom.IsBusy());
    EXPECT_TRUE(m_dom.IsBusy());
    EXPECT_TRUE(m_dom.Navigating());
    EXPECT_FALSE(m_dom.IsBusy());
    EXPECT_FALSE(m_dom.Navigating());

    // A request the page refused leaves nothing under way.
    m_page.OnNavigate = [](const std::u16string&) { return std::optional<bool>(false); };
    EXPECT_FALSE(m_dom.Navigate(u"https://example.com/"));
    EXPECT_FALSE(m_dom.Navigating());

    // Nor does a page that cannot navigate, even while a load was under way.
    m_page.OnNavigate = [](const std::u16string&) { return std::optional<bool>(true); };
    ASSERT_TRUE(m_dom.Navigate(u"https://example.com/"));
    // A null callback counts as not provided, so Navigate fails and also clears the flag the
    // previous successful Navigate set.
    m_page.OnNavigate = nullptr;
    EXPECT_FALSE(m_dom.Navigate(u"https://example.com/"));
    EXPECT_FALSE(m_dom.Navigating());
}

// --- Submitting

struct SubmitCase {
    const char* label;
    // Whether OnFocusElement is set; focused is its answer.
    bool focusProvided;
    bool focused;
    std::optional<bool> canSendEnter;  // nullopt: not provided; otherwise its answer
    // Whether OnSendEnter is set.
    bool enterProvided;
    // Passed to FocusAndSubmit: 1 always submits, 2 never does, and other values follow the
    // AutoSubmit setting.
    std::uint8_t autosubmit;
    // Passed as FocusAndSubmit's third argument and expected back as CanSendEnter's argument.
    bool enterPreset;
    const char* want;  // "enter", "submit" or "none"
};

class FocusAndSubmit : public ControllerTest, public ::testing::WithParamInterface<SubmitCase> {};

TEST_P(FocusAndSubmit, SubmitsByEnterOnlyWhenTheFieldTookTheFocus) {
    const SubmitCase& c = GetParam();
    // With the setting off, an autosubmit of 0 must send nothing.
    m_settings.Set(setting::AutoSubmit, false);
    std::vector<std::string> done;
    if (c.focusProvided)
        m_page.OnFocusElement = [&](const TQlElement& e) {
            EXPECT_EQ(ElementId(e), 3);
            return std::optional<bool>(c.focused);
        };
    // Always set, so whether it is called shows whether the controller itself chose to clear
    // onfocus.
    m_page.OnSetAttribute = [&](const TQlElement& e, const std::u16string& name,
                                const std::u16string& value) {
        EXPECT_EQ(ElementId(e), 3);
        EXPECT_EQ(name, u"onfocus");
        EXPECT_EQ(value, u"");
        return true;
    };
    if (c.canSendEnter)
        m_page.OnCanSendEnter = [&](bool preset) {
            EXPECT_EQ(preset, c.enterPreset);
            return std::optional<bool>(*c.canSendEnter);
        };
    if (c.enterProvided)
        m_page.OnSendEnter = [&] {
            done.push_back("enter");
            return TQlEnter::Sent;
        };
    // A form's id is its element's id plus 100, so "submit 103" means element 3's form was
    // submitted.
    m_page.OnGetForm = [](const TQlElement& e) {
        return std::optional<TQlElement>(MakeElement(ElementId(e) + 100));
    };
    m_page.OnSubmitForm = [&](const TQlElement& form) {
        done.push_back("submit " + std::to_string(ElementId(form)));
        return TQlEnter::Sent;
    };
    // A content window of 0 counts as none, so focus must fall back to the top-level window 77.
    m_page.OnGetWindow = [](bool content) { return std::optional<TQlWindowId>(content ? 0 : 77); };
    std::vector<TQlWindowId> focusedWindows;
    // FocusWindow is a replaceable member, captured here instead of moving real keyboard focus.
    m_dom.FocusWindow = [&](TQlWindowId w) { focusedWindows.push_back(w); };

    m_dom.FocusAndSubmit(MakeElement(3), c.autosubmit, c.enterPreset);

    const std::string want = c.want;
    // At most one action is ever expected, so a sent Enter is never followed by a form submit.
    EXPECT_EQ(done, want == "none" ? std::vector<std::string>{} : std::vector<std::string>{want});
    // The onfocus attribute is cleared exactly when the page is asked to focus the field.
    const auto calls = m_page.Calls;
    const bool cleared = std::find(calls.begin(), calls.end(), "SetAttribute") != calls.end();
    EXPECT_EQ(cleared, c.focusProvided);
    // Without a page window the browser's top-level window gets the keyboard focus.
    EXPECT_EQ(focusedWindows, std::vector<TQlWindowId>{77});
}

// The rows show the rule: Enter is pressed only when the field took the focus, OnSendEnter exists,
// and CanSendEnter's answer allows it (or, without CanSendEnter, the preset does). Otherwise the
// form is submitted, unless autosubmit is 2, or 0 with the setting off, in which case nothing is
// sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, FocusAndSubmit,
    ::testing::Values(
        SubmitCase{"FocusFailsSubmitsTheForm", true, false, std::nullopt, true, 1, true, "submit 103"},
        SubmitCase{"NoFocusCallSubmitsTheForm", false, false, std::nullopt, true, 1, true, "submit 103"},
        SubmitCase{"FocusedPressesEnterInThePage", true, true, std::nullopt, true, 1, true, "enter"},
        SubmitCase{"FocusedButPresetForbidsEnter", true, true, std::nullopt, true, 1, false, "submit 103"},
        SubmitCase{"PageAllowsEnter", true, true, true, true, 1, false, "enter"},
        SubmitCase{"PageForbidsEnter", true, true, false, true, 1, true, "submit 103"},
        SubmitCase{"PageTakesNoEnterSubmitsTheForm", true, true, std::nullopt, false, 1, true, "submit 103"},
        SubmitCase{"NeverSubmits", true, true, std::nullopt, true, 2, true, "none"},
        SubmitCase{"NeverSubmitsUnfocusedEither", true, false, std::nullopt, true, 2, true, "none"},
        SubmitCase{"SettingOff", true, true, std::nullopt, true, 0, true, "none"}),
    [](const ::testing::TestParamInfo<SubmitCase>& info) { return std::string(info.param.label); });

// A fill the page could not be made to send, or that may not have been sent,
// is never left silent: the person is told to sign in themselves, once, and
// only then. An Enter or a submit that may have gone is never followed by
// another send, and is told as such, not as a page that could not be sent.
TEST_F(ControllerTest, APageThatTookNeitherEnterNorTheSubmitTellsThePerson) {
    // Told is the text the person should get, and submits is the number of SubmitForm calls
    // expected.
    struct Case {
        const char* label;
        TQlEnter enter;
        TQlEnter submit;
        std::uint8_t autosubmit;
        const char16_t* told;  // null: nothing
        int submits;
    };
    using enum TQlEnter;
    // The rows show that a Sent, Unconfirmed or PageGone Enter is never followed by a submit. Only
    // Refused on both tells the person to submit themselves, Unconfirmed on either send tells that
    // instead, and PageGone tells nothing.
    for (const Case c : {Case{"EnterTaken", Sent, Refused, 1, nullptr, 0},
                         Case{"FormSubmitted", Refused, Sent, 1, nullptr, 1},
                         Case{"NeitherTaken", Refused, Refused, 1, kSubmitYourselfText, 1},
                         Case{"EnterUnanswered", Unconfirmed, Sent, 1, kEnterUnconfirmedText, 0},
                         Case{"PageGoneAfterEnter", PageGone, Sent, 1, nullptr, 0},
                         Case{"SubmitUnconfirmed", Refused, Unconfirmed, 1, kEnterUnconfirmedText, 1},
                         Case{"PageGoneAfterSubmit", Refused, PageGone, 1, nullptr, 1},
                         Case{"NoAutoSubmit", Refused, Refused, 2, nullptr, 0}}) {
        SCOPED_TRACE(c.label);
        // The focus succeeds and no CanSendEnter is set, so with the preset true the Enter path is
        // tried first.
        m_page.OnFocusElement = [](const TQlElement&) { return std::optional<bool>(true); };
        m_page.OnSetAttribute = [](const TQlElement&, const std::u16string&, const std::u16string&) {
            return true;
        };
        m_page.OnSendEnter = [&] { return c.enter; };
        // The page answers no form, yet rows that expect a submit still count one SubmitForm call.
        m_page.OnGetForm = [](const TQlElement&) { return std::optional<TQlElement>(); };
        int submits = 0;
        m_page.OnSubmitForm = [&](const TQlElement&) {
            ++submits;
            return c.submit;
        };
        std::vector<std::u16string> told;
        // The callbacks are replaced each round before FocusAndSubmit runs, so each round's c,
        // submits and told are the ones captured.
        m_windows.OnTellUser = [&](TQlDOM& dom, const std::u16string& text) {
            EXPECT_EQ(&dom, &m_dom);
            told.push_back(text);
        };
        m_dom.FocusAndSubmit(MakeElement(3), c.autosubmit, true);
        EXPECT_EQ(submits, c.submits);
        // ASSERT leaves the test on a count mismatch, so front() is never read from an empty
        // vector.
        ASSERT_EQ(told.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(told.front(), c.told);
        }
    }
}

TEST_F(ControllerTest, AutoSubmitFollowsTheSettingUnlessTold) {
    EXPECT_TRUE(m_dom.ShouldAutoSubmit(1));
    EXPECT_FALSE(m_dom.ShouldAutoSubmit(2));
    // Value 0 reports the stored setting; flipping it makes the test hold whatever the default is.
    const bool stored = m_dom.ShouldAutoSubmit(0);
    m_settings.Set(setting::AutoSubmit, !stored);
    // Every value other than 1 and 2, including 0 and 255, follows the setting.
    for (std::uint8_t other : {0, 3, 255})
        EXPECT_EQ(m_dom.ShouldAutoSubmit(other), !stored) << int(other);
    EXPECT_TRUE(m_dom.ShouldAutoSubmit(1));
    EXPECT_FALSE(m_dom.ShouldAutoSubmit(2));
}

TEST_F(ControllerTest, PageWindowTakesTheFocusBeforeTheTopLevelWindow) {
    // A nonzero content window of 55 must get the focus alone, without the top-level 77 as well;
    // autosubmit 2 keeps submitting out of the way.
    m_page.OnGetWindow = [](bool content) { return std::optional<TQlWindowId>(content ? 55 : 77); };
    std::vector<TQlWindowId> focused;
    m_dom.FocusWindow = [&](TQlWindowId w) { focused.push_back(w); };
    m_dom.FocusAndSubmit(MakeElement(1), 2, true);
    EXPECT_EQ(focused, std::vector<TQlWindowId>{55});
}

// --- The vault

class KeychainTest : public ControllerTest {
protected:
    std::string MakeVault(const std::string& name) {
        // Makes a vault under the private root with password "pw" and returns its path, ready to
        // be set as Location.
        return CreateKeychainFromTemplate(m_env.Root() / name, u"pw");
    }
};

TEST_F(KeychainTest, ReusesTheOpenVaultAndOpensANewLocationLocked) {
    const std::string first = MakeVault("First");
    const std::string second = MakeVault("Second");
    EXPECT_FALSE(m_dom.IsKeychainValid());
    // Even without a Location, GetKeychain returns a keychain object, one whose path is empty.
    EXPECT_EQ(m_dom.GetKeychain().Path(), "");  // no Location: no vault yet

    m_settings.Set(setting::Location, first);
    EXPECT_TRUE(m_dom.IsKeychainValid());
    EXPECT_TRUE(m_dom.IsKeychainWritable());
    TKeychain& keychain = m_dom.GetKeychain();
    EXPECT_EQ(keychain.Path(), first);
    EXPECT_TRUE(keychain.Locked());
    ASSERT_TRUE(keychain.Unlock(u"pw"));

    // The same Location: the open vault as it is, still unlocked.
    EXPECT_EQ(&m_dom.GetKeychain(), &keychain);
    // The false argument reads the Location past this process's settings cache; here that gives
    // the same path, so the vault stays as it was.
    EXPECT_FALSE(m_dom.GetKeychain(false).Locked());

    // A Location that does not validate leaves the vault where it was.
    m_settings.Set(setting::Location, (m_env.Root() / "Missing.tamberkeychain").string());
    EXPECT_FALSE(m_dom.IsKeychainValid());
    EXPECT_EQ(m_dom.GetKeychain().Path(), first);
    EXPECT_FALSE(keychain.Locked());

    // A new valid one is opened, locked.
    m_settings.Set(setting::Location, second);
    // The same object is reused and re-pointed at the new path, and it is locked again.
    EXPECT_EQ(&m_dom.GetKeychain(), &keychain);
    EXPECT_EQ(keychain.Path(), second);
    EXPECT_TRUE(keychain.Locked());
}

TEST_F(KeychainTest, ReadsTheLocationPastThisProcessCacheWhenAsked) {
    const std::string first = MakeVault("First");
    const std::string second = MakeVault("Second");
    m_settings.Set(setting::Location, first);
    ASSERT_EQ(m_dom.GetKeychain().Path(), first);
    // Another process moves the vault: only a read past the cache sees it.
    ASSERT_TRUE(platform::Registry().WriteString(kSettingsKey, SettingValueName(kSettingLocation), second));
    EXPECT_EQ(m_dom.GetKeychain().Path(), first);
    // With false, validation also uses the fresh value, the second vault.
    EXPECT_TRUE(m_dom.IsKeychainValid(false));
    EXPECT_EQ(m_dom.GetKeychain(false).Path(), second);
}

TEST_F(KeychainTest, LockChangesSetTheAutoLockAndRefreshPopups) {
    m_settings.Set(setting::Location, MakeVault("Vault"));
    m_settings.Set(setting::AutoLock, true);
    m_settings.Set(setting::AutoLockScreenSaver, false);
    m_settings.Set(setting::AutoLockSessionLock, true);
    int refreshed = 0;
    m_windows.OnRefreshPopups = [&](TQlDOM& sender) {
        EXPECT_EQ(&sender, &m_dom);
        ++refreshed;
    };
    TKeychain& keychain = m_dom.GetKeychain();
    // The screen-saver flag is off, so only the idle and session flags make up the mode.
    EXPECT_EQ(m_dom.AutoLockMode(), kAutoLockIdle | kAutoLockSession);

    ASSERT_TRUE(keychain.Unlock(u"pw"));
    // Unlocking passes the mode to the auto-lock and refreshes popups once.
    EXPECT_EQ(m_autoLock->options, kAutoLockIdle | kAutoLockSession);
    EXPECT_EQ(refreshed, 1);

    // The auto-lock's handler locks the vault, which stops the auto-lock.
    ASSERT_TRUE(m_autoLock->onLock);
    // Calling the handler the controller installed locks the vault; locking sets options to 0 and
    // refreshes popups a second time.
    m_autoLock->onLock(*m_autoLock);
    EXPECT_TRUE(keychain.Locked());
    EXPECT_EQ(m_autoLock->options, 0);
    EXPECT_EQ(refreshed, 2);
}

TEST_F(ControllerTest, RaisesWithoutAnAutoLock) {
    // This overload takes no windows or keychain, and a null auto-lock makes the constructor
    // throw.
    EXPECT_THROW(TQlDOM(m_page, nullptr, m_services), EQuillet);
}

TEST_F(ControllerTest, TakesTheAutoLockWithTheTimeOutFromTheSettings) {
    // The fixture's auto-lock got its minutes from the setting while the controller was built.
    EXPECT_EQ(m_autoLock->minutes, m_settings.Get(setting::AutoLockTime));
    m_settings.Set(setting::AutoLockTime, 7);
    auto autoLock = UnsetAutoLock();
    {
        // Built after the setting changed, so this controller hands the auto-lock 7 minutes.
        TQlDOM dom(m_page, autoLock, m_services, test::QuietKeychain());
        EXPECT_EQ(autoLock->minutes, 7);
        ASSERT_TRUE(autoLock->onLock);
    }
    // The auto-lock outlives the controller: its handler no longer reaches it.
    autoLock->onLock(*autoLock);
}

TEST_F(KeychainTest, UnlockRequestsGoToTheUnlockDialogOverTheBrowserWindow) {
    m_settings.Set(setting::Location, MakeVault("Vault"));
    m_page.OnGetWindow = [](bool content) { return std::optional<TQlWindowId>(content ? 5 : 6); };
    TKeychain& keychain = m_dom.GetKeychain();
    // With no OnPromptUnlock registered, RequestUnlock throws instead of reporting a failed
    // unlock.
    EXPECT_THROW(keychain.RequestUnlock(), EQuillet);  // no dialog registered: said, not pretended

    TWindowHandle owner = 0;
    m_windows.OnPromptUnlock = [&](TKeychain& k, TWindowHandle window) {
        owner = window;
        return k.Unlock(u"pw");
    };
    EXPECT_TRUE(keychain.RequestUnlock());
    // The dialog gets the top-level window 6, not the content window 5.
    EXPECT_EQ(owner, 6);
    EXPECT_FALSE(keychain.Locked());
}

// --- Start-up checks and entries

class StartupTest : public ControllerTest {
protected:
    void SetUp() override {
        // The base SetUp runs first, before StartupEnv is pointed at test doubles.
        ControllerTest::SetUp();
        fs::create_directories(m_programFolder);
        // The program folder lies under the private root, so the started program's path is known
        // in advance.
        m_dom.StartupEnv.ProgramFolder = m_programFolder.string();
        // Reads m_crypto when called, so a test can change it before CheckStartup.
        m_dom.StartupEnv.CryptoInstalled = [this] { return m_crypto; };
        m_dom.StartupEnv.StartProgram = [this](const std::string& program) {
            m_started.push_back(program);
            return false;  // as when it is not installed
        };
    }

    fs::path m_programFolder = m_env.Root() / "bin";
    bool m_crypto = true;
    std::vector<std::string> m_started;
};

TEST_F(StartupTest, MissingCryptoComponentIsToldAndStopsTheStart) {
    m_crypto = false;
    m_settings.Set(setting::Location, CreateKeychainFromTemplate(m_env.Root() / "Vault", u"pw"));
    QString text;
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, QString("Quillet"), _, mbOK, _))
        .WillOnce(DoAll(SaveArg<3>(&text), Return(mrOk)));
    // A missing crypto component fails the start even though a usable vault exists, and no program
    // is started.
    EXPECT_FALSE(CheckStartup(m_dom, "Quillet"));
    EXPECT_EQ(text.toStdString(),
              "Oops! An error has occurred.\n\nAn important component is missing from Quillet.\n\n"
              "Re-installing Quillet \"as administrator\" might correct this problem.\n\n"
              "When you re-install Quillet, please disable your anti-virus software. It might accidentally "
              "block a \"false positive\".");
    EXPECT_TRUE(m_started.empty());
}

TEST_F(StartupTest, UsableVaultLetsThePopupOpen) {
    m_settings.Set(setting::Location, CreateKeychainFromTemplate(m_env.Root() / "Vault", u"pw"));
    EXPECT_CALL(m_dialogs, MessageBox).Times(0);
    // A usable vault and the crypto component pass the checks with no dialog and no program
    // started.
    EXPECT_TRUE(CheckStartup(m_dom, "Quillet"));
    EXPECT_TRUE(m_started.empty());
}

TEST_F(StartupTest, WithoutAVaultTheDesktopProgramBesideThisOneStarts) {
    m_settings.Set(setting::Location, (m_env.Root() / "Gone.tamberkeychain").string());
    // Location names a missing file, so the checks fail and the desktop program in the program
    // folder is started.
    EXPECT_FALSE(CheckStartup(m_dom, "Quillet"));
    EXPECT_EQ(m_started, std::vector<std::string>{(m_programFolder / "TamberQuillet").string()});
}

TEST_F(StartupTest, TheVaultInDropboxBecomesTheLocation) {
    const fs::path home = m_env.Home();
    fs::create_directories(home / ".dropbox-dist");
    // An executable dropboxd under the home folder, as the Dropbox lookup expects.
    test::WriteFile(home / ".dropbox-dist/dropboxd", "#!/bin/sh\n");
    fs::permissions(home / ".dropbox-dist/dropboxd", fs::perms::owner_all);
    fs::create_directories(home / ".dropbox");
    // The file's second line holds the Box folder's path in base64.
    test::WriteFile(home / ".dropbox/host.db",
                    "0123456789abcdef\n" +
                        QByteArray::fromStdString((home / "Box").string()).toBase64().toStdString() + "\n");
    fs::create_directories(home / "Box");
    const std::string vault = CreateKeychainFromTemplate((home / "Box/Shared").string(), u"pw");
    // The settings file inside Box names the vault file relative to that folder.
    test::WriteFile(home / "Box/.com.tamberworks.Quillet.settings", "Shared.tamberkeychain\n");

    EXPECT_TRUE(CheckStartup(m_dom, "Quillet"));
    EXPECT_TRUE(m_started.empty());
    // GetFresh reads past the cache, showing CheckStartup really stored the found vault as
    // Location.
    EXPECT_EQ(m_settings.GetFresh(setting::Location), vault);
}

TEST_F(StartupTest, PopupOpensOnlyAfterTheChecksPass) {
    std::vector<bool> shown;
    // Throws even with no vault, so a missing popup is caught before the start-up checks run.
    EXPECT_THROW(m_dom.ShowPopup(true), EQuillet);  // no popup registered
    m_windows.OnShowPopup = [&](TQlDOM& sender, bool fill) {
        EXPECT_EQ(&sender, &m_dom);
        shown.push_back(fill);
    };
    m_dom.ShowPopup(true);  // no vault: the desktop program instead
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(m_started.size(), 1u);

    m_settings.Set(setting::Location, CreateKeychainFromTemplate(m_env.Root() / "Vault", u"pw"));
    // With a vault the checks pass and the fill flag reaches the popup unchanged.
    m_dom.ShowPopup(true);
    m_dom.ShowPopup(false);
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
}

TEST_F(StartupTest, EntriesArrivingDuringAnotherGiveUp) {
    m_settings.Set(setting::Location, CreateKeychainFromTemplate(m_env.Root() / "Vault", u"pw"));
    int shown = 0;
    int captured = 0;
    m_windows.OnCaptureSubmit = [&](TQlDOM&, const std::u16string&, const std::u16string&) { ++captured; };
    // Runs while the first entry is still open, as a modal dialog's event loop would.
    m_windows.OnShowPopup = [&](TQlDOM& sender, bool) {
        ++shown;
        // As from a modal dialog's event loop: a second hot key and a form post.
        EXPECT_TRUE(sender.InEntry());
        sender.ShowPopup(true);
        sender.CaptureSubmit(u"user=a");
    };
    m_dom.ShowPopup(true);
    EXPECT_EQ(shown, 1);
    // The nested hot key and form post were both dropped, not queued: one popup shown and nothing
    // captured.
    EXPECT_EQ(captured, 0);
    EXPECT_FALSE(m_dom.InEntry());
    // Once the first entry is over, the next one runs, even after one that raised.
    m_windows.OnShowPopup = [](TQlDOM&, bool) { throw EQuillet("page gone"); };
    // An entry that throws still ends, so InEntry is cleared and the next CaptureSubmit runs.
    EXPECT_THROW(m_dom.ShowPopup(false), EQuillet);
    m_dom.CaptureSubmit(u"user=a");
    EXPECT_EQ(captured, 1);
}

TEST_F(ControllerTest, FormPostsGoToTheCaptureOnlyWhenThereIsOne) {
    // Throws when no capture is registered; once one is, the post text reaches it unchanged.
    EXPECT_THROW(m_dom.CaptureSubmit(u"user=a&pass=b"), EQuillet);
    std::u16string got;
    m_windows.OnCaptureSubmit = [&](TQlDOM&, const std::u16string& post, const std::u16string&) {
        got = post;
    };
    m_dom.CaptureSubmit(u"user=a&pass=b");
    EXPECT_EQ(got, u"user=a&pass=b");
}

// --- The desktop program's file

TEST(MainProgram, IsLookedForBesideThisProgramOnly) {
    test::TempDir dir;
    const fs::path own = dir.Path() / "lib";
    fs::create_directories(own);
    // Files in the parent folder are never taken, even when named as the desktop program.
    test::WriteFile(dir.Path() / "Quillet", "#!/bin/sh\n");  // in a parent folder: never taken
    test::WriteFile(dir.Path() / "Quillet.ico", "");

    // With no TamberQuillet beside it, no folder is found, yet the program path falls back to
    // own/TamberQuillet and the icon path to own/Resources/Quillet.ico.
    EXPECT_EQ(FindMainProgramFolder(own.string()), "");
    EXPECT_EQ(GetMainProgramPath(own.string()), (own / "TamberQuillet").string());
    EXPECT_EQ(GetToolbarIconPath(own.string()), (own / "Resources/Quillet.ico").string());

    test::WriteFile(own / "TamberQuillet", "");
    EXPECT_EQ(FindMainProgramFolder(own.string()), own.string());
    EXPECT_EQ(GetMainProgramPath(own.string()), (own / "TamberQuillet").string());

    test::WriteFile(own / "Quillet", "");
    test::WriteFile(own / "Quillet.ico", "");
    // A Quillet file beside this one wins over TamberQuillet, and a Quillet.ico beside it wins
    // over the Resources copy.
    EXPECT_EQ(GetMainProgramPath(own.string()), (own / "Quillet").string());
    EXPECT_EQ(GetToolbarIconPath(own.string()), (own / "Quillet.ico").string());

    // Without a folder given: the one of the running program.
    EXPECT_EQ(fs::path(GetMainProgramPath()).parent_path(), fs::path(platform::ModuleFolder()));
}

}  // namespace
}  // namespace quillet::addon
