#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <malloc.h>

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "addon/ui/auto_save_form.h"
#include "addon/ui/login_form.h"
#include "addon/ui/popup_form.h"
#include "platform/crypt2.h"
#include "tests/addon/host/fake_browser_host.h"
#include "tests/addon/test_services.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/sanitizer.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"
#include "widgets/random_password_frame.h"

namespace quillet::addon::test {
namespace {

// The host's real server, popup and fill, with the browser faked: tab 1 shows
// the bank's login page, tab 2 a page of another site with the same fields.
class HostFillTarget : public FakeBrowserHostTest {
protected:
    void SetUp() override {
        FakeBrowserHostTest::SetUp();
        if (HasFatalFailure())
            return;
        TQlLogin& login = MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret");
        m_login = login.GetUuid();
        TQlItemUpdate update(login);
        login.SetLocation(u"https://bank.test/login");
        update.Commit();
        m_vault.Lock();
        m_bank = &m_browser.Show(1, "https://bank.test/login");
        m_evil = &m_browser.Show(2, "https://evil.test/");
        Connect(TQlHostServices{.AutoLock = std::make_shared<TQlAutoLock>(),
                                .Keychain = quillet::test::QuietKeychain(),
                                .Addon = {m_settings, m_dialogs, m_clipboard, m_beep},
                                .Hold = m_hold});
        // Error boxes are read and closed as they show.
        QObject::connect(&m_errorWatch, &QTimer::timeout, [this] {
            auto* box = qobject_cast<TFrmErrorDlg*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            QString text;
            for (QLabel* label : box->findChildren<QLabel*>())
                text += label->text();
            m_errors << text;
            box->accept();
        });
        m_errorWatch.start(10);
        Request("unlock", {"right"});
    }
    // The popup over tab 1, and its Fill Login button pressed.
    void FillFromPopup() {
        Request("ShowPopup", {1, false});
        addon::TFrmMain* popup = m_host->Popup();
        ASSERT_TRUE(popup) << "no popup";
        ASSERT_TRUE(popup->btnFillLogin->isEnabled()) << popup->btnFillLogin->text().toStdString();
        popup->btnFillLogin->click();
        QCoreApplication::processEvents();  // the requests that came during the fill
        Deliver();
    }

    // Once, when the host first makes the call into tab 1 (writes a value, say).
    void AtFirst(const QString& call, std::function<void()> act) {
        m_browser.BeforeAnswer = [act, call, done = false](int tab, const QString& method,
                                                           const QJsonObject&) mutable {
            if (!done && tab == 1 && method == call) {
                done = true;
                act();
            }
        };
    }
    void AtFirstWrite(std::function<void()> act) { AtFirst("write", std::move(act)); }

    TQlHoldLimits m_hold;  // what may wait for the host
    std::string m_login;
    TFakeDocument* m_bank = nullptr;
    TFakeDocument* m_evil = nullptr;
    // The host's dialogs: the Qt ones unless the test puts its own in.
    testing::TDialogsSwitch m_dialogs;
    QTimer m_errorWatch;
    QStringList m_errors;  // the texts of the error boxes shown
};

struct EventCase {
    const char* name;
    const char* method;
    QJsonArray args;
};
void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.name;
}

class BrowserEventsDuringAPopupFill : public HostFillTarget,
                                      public ::testing::WithParamInterface<EventCase> {};

TEST_P(BrowserEventsDuringAPopupFill, NeverMoveItToAnotherTab) {
    AtFirstWrite([this] { m_browser.Request(GetParam().method, GetParam().args); });
    FillFromPopup();

    EXPECT_EQ(m_evil->Values(), "|") << "evil.test got the bank's login";
    EXPECT_EQ(m_bank->Value("user"), "alice");
    EXPECT_EQ(m_bank->Value("pass"), "s3cret");
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
    EXPECT_TRUE(m_browser.UntokenedCalls.isEmpty()) << m_browser.UntokenedCalls.join(',').toStdString();
    // The event itself was answered once the fill was done.
    EXPECT_EQ(int(m_browser.Replies.size()), m_browser.Requested());
}

INSTANTIATE_TEST_SUITE_P(
    Events, BrowserEventsDuringAPopupFill,
    ::testing::Values(EventCase{"TheUserSwitchesTabs", "SetWindow", {2}},
                      EventCase{"TheOtherTabStartsLoading",
                                "StateChange",
                                {2, QJsonObject{{"method", "GET"}}, 1, QJsonValue::Null}}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST_F(HostFillTarget, GoAndFillFillsTheTabItLoadedWhenThePersonSwitchesTabsMeanwhile) {
    Request("ShowPopup", {1, false});
    addon::TFrmMain* popup = m_host->Popup();
    ASSERT_TRUE(popup) << "no popup";
    popup->GoAndFill(m_login);
    TFakeDocument& loaded = m_browser.In(1);
    ASSERT_NE(&loaded, m_bank) << "the tab was not sent to the login's address";
    Request("SetWindow", {2});  // while the page loads

    EXPECT_TRUE(WaitFor([&] { return loaded.Values() == "alice|s3cret"; })) << loaded.Values();
    EXPECT_EQ(m_evil->Values(), "|");
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
}

TEST_F(HostFillTarget, AGeneratedPasswordGoesIntoThePageItIsKeptForWhenTheTabsSwitch) {
    Request("ShowPopup", {1, false});
    addon::TFrmMain* popup = m_host->Popup();
    ASSERT_TRUE(popup) << "no popup";
    popup->btnGenerator->click();
    const QString password = popup->FrmRandomPassword->edtPassword->text();
    ASSERT_FALSE(password.isEmpty());
    AtFirst("url", [this] { m_browser.Request("SetWindow", {2}); });
    popup->btnOK->click();
    QCoreApplication::processEvents();
    Deliver();

    EXPECT_EQ(m_bank->Value("pass"), password.toStdString());
    EXPECT_EQ(m_evil->Values(), "|") << "evil.test got the generated password";
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
}

TEST_F(HostFillTarget, ACardGoesIntoTheTabThePopupServesAfterTheBrowserNamedAnother) {
    ASSERT_TRUE(m_vault.Unlock(u"right"));
    TQlItemFactory factory(m_vault, {}, {}, u"Visa", "wallet.financial.CreditCard", QlWalletItemClass);
    ASSERT_TRUE(factory.Item() && factory.SaveContents()) << factory.Error();
    TQlItemUpdate update(*factory.Item());
    factory.Item()->SetSecureString("ccnum", u"4111111111111111");
    factory.Item()->SetSecureString("cvv", u"123");
    update.Commit();
    m_vault.Lock();
    const std::vector<TFakeField> checkout{{"cardnumber", "text", ""}, {"cvv2", "text", ""}};
    m_browser.Show(1, "https://shop.test/checkout").fields = checkout;
    m_browser.Show(2, "https://evil.test/checkout").fields = checkout;

    Request("ShowPopup", {1, false});
    addon::TFrmMain* popup = m_host->Popup();
    ASSERT_TRUE(popup) << "no popup";
    // The popup, shown a moment ago, stays while the browser names another tab.
    Request("SetWindow", {2});
    popup->btnCreditCards->click();
    popup->btnOK->click();
    QCoreApplication::processEvents();

    EXPECT_EQ(m_browser.In(1).Values(), "4111111111111111|123");
    EXPECT_EQ(m_browser.In(2).Values(), "|") << "the other tab got the card";
    EXPECT_TRUE(m_browser.UntokenedCalls.isEmpty()) << m_browser.UntokenedCalls.join(',').toStdString();
}

// A sandboxed document has no site, whatever its address: the popup says so
// at once and offers none of the site's logins.
TEST_F(HostFillTarget, TheHotKeyFillsNothingIntoASandboxedDocumentAndThePopupSaysWhy) {
    TFakeDocument& page = m_browser.Show(1, "https://bank.test/login", true);
    Request("ShowPopup", {1, true});
    EXPECT_EQ(page.Values(), "|");
    EXPECT_FALSE(page.submitted);
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
    addon::TFrmMain* popup = m_host->Popup();
    ASSERT_TRUE(popup) << "nothing told the person";
    EXPECT_TRUE(popup->pmLoginsByDomain->actions().isEmpty()) << "a login was offered for a sandboxed page";
    EXPECT_FALSE(popup->btnFillLogin->isEnabled());
    EXPECT_TRUE(popup->btnFillLogin->text().contains("Sandboxed"))
        << popup->btnFillLogin->text().toStdString();
    EXPECT_TRUE(popup->btnFillLogin->toolTip().contains("sandboxed"));
}

TEST_F(HostFillTarget, TheHotKeyFillsTheSitesOwnDocumentWithEveryCallBound) {
    Request("ShowPopup", {1, true});
    EXPECT_EQ(m_bank->Values(), "alice|s3cret");
    EXPECT_TRUE(m_bank->submitted);
    EXPECT_TRUE(m_browser.UntokenedCalls.isEmpty()) << m_browser.UntokenedCalls.join(',').toStdString();
}

// Each browser connection knows only its own windows: a popup open for one
// neither rests the other's hot key nor is the other's to find or to close.
TEST_F(HostFillTarget, AnotherConnectionsPopupNeitherRestsThisHotKeyNorIsClosedByIt) {
    Request("ShowPopup", {1, false});
    QPointer<addon::TFrmMain> popup = m_host->Popup();
    ASSERT_TRUE(popup && popup->isVisible()) << "no popup";

    TFakeBrowser otherBrowser;
    TFakeDocument& page = otherBrowser.Show(1, "https://bank.test/login");
    TFakeBrowserHost other(otherBrowser,
                           TQlHostServices{.AutoLock = std::make_shared<TQlAutoLock>(),
                                           .Keychain = quillet::test::QuietKeychain(),
                                           .Addon = {m_settings, m_dialogs, m_clipboard, m_beep}});
    other.Request("unlock", {"right"});
    other.Request("ShowPopup", {1, true});
    EXPECT_EQ(page.Values(), "alice|s3cret") << "the hot key rested for another connection's popup";
    EXPECT_EQ(other.Popup(), nullptr);
    other.Request("ClosePopups2", {1});
    EXPECT_TRUE(popup && popup->isVisible()) << "another connection closed this one's popup";
    EXPECT_EQ(m_host->Popup(), popup.data());
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
    // The other connection's windows go before it does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A lock of one connection's vault closes its own windows, never those of
// another connection in the same process.
TEST_F(HostFillTarget, ALockClosesOnlyTheWindowsOfItsOwnConnection) {
    Request("ShowPopup", {1, false});
    QPointer<addon::TFrmMain> popup = m_host->Popup();
    ASSERT_TRUE(popup && popup->isVisible()) << "no popup";

    m_settings.Set(setting::AutoLock, true);
    TFakeBrowser otherBrowser;
    otherBrowser.Show(3, "https://shop.test/login").fields = {{"user", "text", "carol"},
                                                              {"pass", "password", "pw3"}};
    TFakeBrowserHost other(otherBrowser,
                           TQlHostServices{.AutoLock = std::make_shared<TQlAutoLock>(),
                                           .Keychain = quillet::test::QuietKeychain(),
                                           .Addon = {m_settings, m_dialogs, m_clipboard, m_beep}});
    other.Request("unlock", {"right"});
    other.Request("StateChange", {3, QJsonObject{{"method", "POST"}}, 1,
                                  QJsonObject{{"contentType", "application/x-www-form-urlencoded"},
                                              {"postData", "user=carol&pass=pw3"}}});
    QPointer<QWidget> saveDialog = FindAutoSaveForm(other.Windows(), u"shop.test");
    ASSERT_TRUE(saveDialog && saveDialog->isVisible()) << "no save dialog";

    other.Request("IdleState", {"idle"});
    EXPECT_TRUE(other.Server().Methods().IsLocked());
    EXPECT_TRUE(!saveDialog || !saveDialog->isVisible()) << "the locked connection's save dialog stayed";
    EXPECT_TRUE(popup && popup->isVisible()) << "another connection's lock closed this one's popup";
    EXPECT_FALSE(m_host->Server().Methods().IsLocked());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The hot key pressed while a window of the connection the person must
// answer is open, hidden behind the browser's: it fills nothing and brings
// that window to the front.
class TheHotKeyWhileAWindowIsOpen : public HostFillTarget,
                                    public ::testing::WithParamInterface<const char*> {};

TEST_P(TheHotKeyWhileAWindowIsOpen, BringsItToTheFront) {
    QPointer<QWidget> open;
    if (std::string(GetParam()) == "SaveDialog") {
        m_browser.Show(3, "https://shop.test/login").fields = {{"user", "text", "carol"},
                                                               {"pass", "password", "pw3"}};
        Request("StateChange", {3, QJsonObject{{"method", "POST"}}, 1,
                                QJsonObject{{"contentType", "application/x-www-form-urlencoded"},
                                            {"postData", "user=carol&pass=pw3"}}});
        open = FindAutoSaveForm(m_host->Windows(), u"shop.test");
    } else {
        m_host->Controller().Windows().TellUser(m_host->Controller(), u"Sign in yourself.");
        open = m_host->Windows().Of<QMessageBox>().empty() ? nullptr
                                                           : m_host->Windows().Of<QMessageBox>().back();
    }
    ASSERT_TRUE(open && open->isVisible()) << "no window open";
    QWidget browser;
    browser.show();
    browser.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &browser; }));

    Request("ShowPopup", {1, true});
    EXPECT_TRUE(WaitFor([&] { return open && QApplication::activeWindow() == open; }))
        << "the open window stayed behind";
    EXPECT_EQ(m_bank->Values(), "|");
    EXPECT_EQ(m_host->Popup(), nullptr);
    if (open)
        open->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

INSTANTIATE_TEST_SUITE_P(Windows, TheHotKeyWhileAWindowIsOpen,
                         ::testing::Values("SaveDialog", "SignInYourself"));

// What the browser answers to the Enter the host asked for. A browser too
// slow to answer may have sent the page all the same: the fill never sends it
// a second time (two sign-ins, a one-time code used twice), but tells the
// person it cannot say whether it went. A tab that was closed or moved on
// after Enter needs nothing more, and nor does a page that took it.
struct EnterCase {
    const char* name;
    TFakeBrowser::TEnter enter;
    const char* told;  // a part of what the person is told; null: nothing
};
void PrintTo(const EnterCase& c, std::ostream* os) {
    *os << c.name;
}

class EnterAnswers : public HostFillTarget, public ::testing::WithParamInterface<EnterCase> {
protected:
    // The texts of the notes shown to the person beside the page.
    static QStringList Told() {
        QStringList texts;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
                texts << box->text();
        return texts;
    }
};

TEST_P(EnterAnswers, SendThePageOnceAndTellThePersonOnlyWhenItMayNotHaveGone) {
    m_settings.Set(setting::AutoSubmit, true);
    m_browser.Enter = GetParam().enter;
    Request("ShowPopup", {1, true});
    ASSERT_TRUE(WaitFor([this] { return int(m_browser.Replies.size()) == m_browser.Requested(); }));

    const std::string calls = m_browser.Calls.join(',').toStdString();
    EXPECT_EQ(m_bank->Values(), "alice|s3cret");
    ASSERT_TRUE(m_browser.Calls.contains("sendEnter")) << calls;
    EXPECT_EQ(m_bank->submits, 1) << calls;
    if (m_browser.Shows(1) && &m_browser.In(1) != m_bank) {
        EXPECT_EQ(m_browser.In(1).submits, 0) << "the next page was sent too: " << calls;
    }
    const QStringList told = Told();
    if (GetParam().told) {
        ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
        EXPECT_TRUE(told.front().contains(GetParam().told)) << told.front().toStdString();
    } else {
        EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
    }
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EnterAnswers,
    ::testing::Values(EnterCase{"Taken", TFakeBrowser::TEnter::Sends, nullptr},
                      EnterCase{"RefusedSoTheFormIsSubmitted", TFakeBrowser::TEnter::Refused, nullptr},
                      EnterCase{"NeverAnswered", TFakeBrowser::TEnter::SendsUnheard,
                                "did not confirm that the page was sent"},
                      EnterCase{"TabClosedMeanwhile", TFakeBrowser::TEnter::SendsAndCloses, nullptr},
                      EnterCase{"NextPageShownMeanwhile", TFakeBrowser::TEnter::SendsAndMoves, nullptr}),
    [](const ::testing::TestParamInfo<EnterCase>& info) { return std::string(info.param.name); });

// The person locks the screen (or their idle time runs out) while the hot
// key's fill waits on the page, at each of its calls in turn: the lock runs
// then, and the fill writes, focuses and sends nothing after it.
TEST_F(HostFillTarget, ALockDuringAnyPageCallOfAFillStopsItBeforeItsNextWrite) {
    m_settings.Set(setting::AutoSubmit, true);
    m_settings.Set(setting::AutoLock, true);             // "idle" locks
    m_settings.Set(setting::AutoLockSessionLock, true);  // and "locked"
    Request("lock", {});
    Request("unlock", {"right"});
    Request("ShowPopup", {1, true});
    ASSERT_EQ(m_bank->Values(), "alice|s3cret");
    ASSERT_TRUE(m_bank->submitted);
    const QStringList whole = m_browser.Calls;
    ASSERT_TRUE(whole.contains("sendEnter")) << whole.join(',').toStdString();
    const QStringList writes{"write",     "setAttribute", "fireEvent", "focus",
                             "sendEnter", "submit",       "applyBatch"};
    // A lock before the fill began finds the vault locked when the fill
    // starts: the person, away, leaves the unlock prompt unanswered.
    QTimer away;
    QObject::connect(&away, &QTimer::timeout, [] {
        if (auto* prompt = qobject_cast<TFrmLogin*>(QApplication::activeModalWidget()))
            prompt->reject();
    });
    away.start(10);

    for (int at = 0; at < whole.size(); ++at) {
        SCOPED_TRACE("the lock came during call " + std::to_string(at) + ", " + whole[at].toStdString());
        // A lock before the fill began leaves the popup open, locked, for the person.
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TFakeDocument& page = m_browser.Show(1, "https://bank.test/login");
        Request("unlock", {"right"});
        ASSERT_FALSE(m_host->Server().Methods().IsLocked());
        m_browser.Calls.clear();
        const QString state = at % 2 ? "locked" : "idle";
        m_browser.BeforeAnswer = [this, at, state, seen = 0](int, const QString&,
                                                             const QJsonObject&) mutable {
            if (seen++ == at)
                m_browser.Request("IdleState", {state});
        };
        Request("ShowPopup", {1, true});
        m_browser.BeforeAnswer = nullptr;

        EXPECT_TRUE(m_host->Server().Methods().IsLocked());
        ASSERT_GT(m_browser.Calls.size(), at);
        for (const QString& call : m_browser.Calls.mid(at + 1))
            EXPECT_FALSE(writes.contains(call))
                << call.toStdString() << " after the lock in " << m_browser.Calls.join(',').toStdString();
        EXPECT_FALSE(page.submitted && whole[at] != "sendEnter" && whole[at] != "submit");
        EXPECT_EQ(int(m_browser.Replies.size()), m_browser.Requested());
        EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
        m_errors.clear();
    }
}

// When the person presses the hot key on the same tab a second time, before
// the host answered the first press.
enum class TSecondPress {
    DuringTheFill,
    WhileThePopupFills,
    WhileTheUnlockPromptShows,
    WhileTheHttpQuestionShows
};

std::string NameOf(TSecondPress press) {
    switch (press) {
        case TSecondPress::DuringTheFill:
            return "DuringTheFill";
        case TSecondPress::WhileThePopupFills:
            return "WhileThePopupFills";
        case TSecondPress::WhileTheUnlockPromptShows:
            return "WhileTheUnlockPromptShows";
        case TSecondPress::WhileTheHttpQuestionShows:
            break;
    }
    return "WhileTheHttpQuestionShows";
}
void PrintTo(TSecondPress press, std::ostream* os) {
    *os << NameOf(press);
}

class TheHotKeyPressedTwice : public HostFillTarget, public ::testing::WithParamInterface<TSecondPress> {
protected:
    void PressAgain() {
        m_browser.Request("ShowPopup", {1, true});
        Deliver();  // as the host reads its input: inside the running request
    }
    // The first window of ours that shows: the second press, then the
    // person's answer; any later one is answered the same.
    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (!m_answered)
            PressAgain();
        m_answered = true;
        if (auto* unlock = qobject_cast<TFrmLogin*>(modal)) {
            unlock->edtPassword->setText("right");
            unlock->btnUnlock->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->button(QMessageBox::Yes)) {
            box->button(QMessageBox::Yes)->click();
        } else {
            ADD_FAILURE() << "an unexpected window: " << modal->metaObject()->className();
            modal->close();
        }
    }

    QTimer m_driver;
    bool m_answered = false;
};

TEST_P(TheHotKeyPressedTwice, FillsAndSendsTheLoginOnce) {
    m_settings.Set(setting::AutoSubmit, true);
    TFakeDocument* page = m_bank;
    switch (GetParam()) {
        case TSecondPress::DuringTheFill:
        case TSecondPress::WhileThePopupFills:
            AtFirstWrite([this] { PressAgain(); });
            break;
        case TSecondPress::WhileTheUnlockPromptShows:
            Request("lock", {});
            ASSERT_TRUE(m_host->Server().Methods().IsLocked());
            break;
        case TSecondPress::WhileTheHttpQuestionShows:
            page = &m_browser.Show(1, "http://bank.test/login");
            break;
    }
    QObject::connect(&m_driver, &QTimer::timeout, [this] { Answer(); });
    m_driver.start(10);
    if (GetParam() == TSecondPress::WhileThePopupFills)
        FillFromPopup();
    else
        Request("ShowPopup", {1, true});

    // Both presses are answered, the second without waiting for the first.
    ASSERT_TRUE(WaitFor([&] { return int(m_browser.Replies.size()) == m_browser.Requested(); }));
    EXPECT_FALSE(m_host->Server().Holding());
    EXPECT_EQ(m_answered, GetParam() == TSecondPress::WhileTheUnlockPromptShows ||
                              GetParam() == TSecondPress::WhileTheHttpQuestionShows)
        << "no window showed";
    EXPECT_EQ(page->Values(), "alice|s3cret");
    EXPECT_EQ(page->submits, 1) << m_browser.Calls.join(',').toStdString();
    EXPECT_EQ(m_browser.Calls.count("write"), 2) << m_browser.Calls.join(',').toStdString();
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Presses, TheHotKeyPressedTwice,
                         ::testing::Values(TSecondPress::DuringTheFill, TSecondPress::WhileThePopupFills,
                                           TSecondPress::WhileTheUnlockPromptShows,
                                           TSecondPress::WhileTheHttpQuestionShows),
                         [](const ::testing::TestParamInfo<TSecondPress>& info) {
                             return NameOf(info.param);
                         });

// A press on another tab during a fill is no repeat: it waits its turn and fills that tab.
TEST_F(HostFillTarget, TheHotKeyPressedOnAnotherTabDuringAFillFillsThatTabAfterIt) {
    m_settings.Set(setting::AutoSubmit, true);
    TFakeDocument& other = m_browser.Show(3, "https://bank.test/login");
    AtFirstWrite([this] {
        m_browser.Request("ShowPopup", {3, true});
        Deliver();
    });
    Request("ShowPopup", {1, true});

    ASSERT_TRUE(WaitFor([&] { return int(m_browser.Replies.size()) == m_browser.Requested(); }));
    EXPECT_EQ(m_bank->Values(), "alice|s3cret");
    EXPECT_EQ(other.Values(), "alice|s3cret");
    EXPECT_EQ(m_bank->submits, 1);
    EXPECT_EQ(other.submits, 1);
    for (const QJsonObject& reply : m_browser.Replies)
        EXPECT_FALSE(reply.contains("error")) << QJsonDocument(reply).toJson().toStdString();
}

// A press on another tab while a question of ours waits is answered at once
// and never run: the person is at our window already, and a press made then
// must not fill a page once the question is answered.
TEST_F(HostFillTarget, TheHotKeyOnAnotherTabRestsWhileTheHttpQuestionWaits) {
    TFakeDocument& page = m_browser.Show(1, "http://bank.test/login");
    TFakeDocument& other = m_browser.Show(3, "https://bank.test/login");
    bool pressed = false;
    bool answeredAtOnce = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !box->button(QMessageBox::Yes))
            return;
        if (!pressed) {
            pressed = true;
            const std::size_t replies = m_browser.Replies.size();
            m_browser.Request("ShowPopup", {3, true});
            Deliver();  // as the host reads its input: inside the question's loop
            answeredAtOnce = m_browser.Replies.size() == replies + 1;
        }
        box->button(QMessageBox::Yes)->click();
    });
    driver.start(10);
    Request("ShowPopup", {1, true});

    ASSERT_TRUE(WaitFor([&] { return int(m_browser.Replies.size()) == m_browser.Requested(); }));
    ASSERT_TRUE(pressed) << "no question showed";
    EXPECT_TRUE(answeredAtOnce) << "the press waited for the question";
    EXPECT_EQ(page.Values(), "alice|s3cret");
    EXPECT_EQ(other.Values(), "|") << "a press made while the question showed filled a page later";
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
}

// A login kept with no address under a key written in full ("bank.test.")
// belongs to the site all the same: it is listed on its page and filled.
TEST_F(HostFillTarget, ALoginKeyedWithAFinalDotIsListedAndFilledOnItsPage) {
    ASSERT_TRUE(m_vault.Unlock(u"right"));
    MakeLogin(u"Old bank", "oldbank.test.", u"bob", u"0ld-pw");
    m_vault.Lock();
    TFakeDocument& page = m_browser.Show(1, "https://oldbank.test/login");
    Request("ShowPopup", {1, false});
    addon::TFrmMain* popup = m_host->Popup();
    ASSERT_TRUE(popup) << "no popup";
    EXPECT_TRUE(popup->btnFillLogin->isEnabled()) << popup->btnFillLogin->text().toStdString();
    popup->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Request("ShowPopup", {1, true});
    EXPECT_EQ(page.Values(), "bob|0ld-pw");
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
}

// The heap in use, as the C library counts it.
std::size_t HeapInUse() {
    return ::mallinfo2().uordblks;
}

// A page posts form after form while the http question waits, and the
// extension reports each post with its body: what waits stays within its
// bound (past its tab's share or the whole bound a request is refused, and
// told so), the question answers the person's click at once, and every
// request is answered once it closed, in the order they came.
TEST_F(HostFillTarget, AFloodOfRequestsWhileTheQuestionWaitsStaysBoundedAndIsAnsweredInOrder) {
    TFakeDocument& page = m_browser.Show(1, "http://bank.test/login");
    const auto post = [](int tab, int kib) {
        return QJsonArray{tab, QJsonObject{{"method", tab == 1 ? "POST" : "GET"}}, 1,
                          QJsonObject{{"contentType", "application/x-www-form-urlencoded"},
                                      {"postData", "q=" + QString(kib * 1024, 'x')}}};
    };
    const int firstFlooded = m_browser.Requested() + 2;  // after the hot key's request
    constexpr int kFlood = 1000;
    std::size_t mostHeld = 0;
    std::size_t heapBefore = 0;
    std::size_t heapMost = 0;
    qint64 floodMs = -1;
    bool asked = false;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (asked || !box || !box->isVisible())
            return;
        asked = true;
        QElapsedTimer clock;
        clock.start();
        heapBefore = HeapInUse();
        // Most from the page's own tab; one in 25 from a tab of its own, with
        // a body large enough that together they pass the bound.
        for (int i = 0; i < kFlood; ++i) {
            m_browser.Request("StateChange", i % 25 == 0 ? post(100 + i, 512) : post(1, 64));
            Deliver();  // as the host reads its input: inside the question's loop
            QCoreApplication::processEvents();
            mostHeld = std::max(mostHeld, m_host->Server().HeldBytes());
            heapMost = std::max(heapMost, HeapInUse());
        }
        floodMs = clock.elapsed();
        box->button(QMessageBox::Yes)->click();
    });
    person.start(10);
    Request("ShowPopup", {1, true});
    person.stop();

    ASSERT_TRUE(asked) << "no question";
    EXPECT_EQ(page.Values(), "alice|s3cret");
    EXPECT_LE(mostHeld, m_host->Server().HoldLimits().Bytes);
    EXPECT_LE(heapMost - std::min(heapMost, heapBefore), 3 * m_host->Server().HoldLimits().Bytes)
        << "the held requests grew the heap by " << (heapMost - heapBefore) / 1024 / 1024 << " MiB";
    // The question's loop ran between arrivals, as it would for the
    // person's click. A generous ceiling, for a slow machine: a host that
    // reads every held request again at each arrival and each turn of the
    // loop takes minutes. A sanitized build is too slow for any such bound.
    if (!quillet::test::kSanitized) {
        EXPECT_LT(floodMs, 30000);
    }

    ASSERT_TRUE(WaitFor([&] { return int(m_browser.Replies.size()) == m_browser.Requested(); }));
    EXPECT_FALSE(m_host->Server().Holding());
    EXPECT_EQ(m_host->Server().HeldBytes(), 0u);
    int refused = 0;
    int last = 0;
    std::set<int> answered;
    for (const QJsonObject& reply : m_browser.Replies) {
        const int id = reply.value("id").toInt();
        if (id < firstFlooded)
            continue;
        EXPECT_TRUE(answered.insert(id).second) << "answered twice: " << id;
        if (reply.contains("error")) {
            EXPECT_EQ(reply.value("error").toString(),
                      "Too many requests are waiting for Quillet; this one was refused.");
            ++refused;
            continue;
        }
        EXPECT_GT(id, last) << "answered out of order";
        last = id;
    }
    EXPECT_EQ(int(answered.size()), kFlood);
    EXPECT_GT(refused, 0) << "the bound was never reached";
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
}

// The host's queue with a small bound: what a page floods it with, while a
// dialog of the host waits, must not hold off a lock, crowd out the other
// tabs or lose a login post.
class SmallHold : public HostFillTarget {
protected:
    SmallHold() { m_hold = {.Bytes = 64 * 1024, .Requests = 16, .TabBytes = 32 * 1024, .TabRequests = 4}; }

    // A state report of the tab: a navigation, or a form post with its body.
    static QJsonArray Navigation(int tab) {
        return {tab, QJsonObject{{"method", "GET"}}, 1, QJsonValue::Null};
    }
    static QJsonArray Post(int tab, const QString& body) {
        return {tab, QJsonObject{{"method", "POST"}}, 1,
                QJsonObject{{"contentType", "application/x-www-form-urlencoded"}, {"postData", body}}};
    }
    // A request of the extension, read by the host as it arrives; its id.
    int Send(const QString& method, const QJsonArray& args) {
        m_browser.Request(method, args);
        Deliver();
        QCoreApplication::processEvents();
        return m_browser.Requested();
    }
    std::optional<QJsonObject> ReplyTo(int id) const {
        for (const QJsonObject& reply : m_browser.Replies)
            if (reply.value("id") == QJsonValue(id))
                return reply;
        return std::nullopt;
    }
    // Runs act once, inside the loop of the first message box that shows.
    void WhenAsked(std::function<void(QMessageBox&)> act) {
        QObject::connect(&m_person, &QTimer::timeout, [this, act = std::move(act)] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (m_asked || !box || !box->isVisible())
                return;
            m_asked = true;
            act(*box);
        });
        m_person.start(10);
    }

    QTimer m_person;
    bool m_asked = false;
};

class AFloodWhileTheQuestionWaits : public SmallHold, public ::testing::WithParamInterface<const char*> {};

// Another tab's page posts by script again and again while the hot key's
// http question waits: its own posts are refused past its share, its
// navigation reports each give their place to the next, the other tabs'
// toolbar button and login post are still taken, and the browser's report
// of idle or a screen lock locks the vault at once: the question closes and
// nothing is written.
TEST_P(AFloodWhileTheQuestionWaits, NeitherHoldsOffTheLockNorCrowdsOutOtherTabs) {
    m_settings.Set(setting::AutoLock, true);             // "idle" locks
    m_settings.Set(setting::AutoLockSessionLock, true);  // and "locked"
    Request("lock", {});
    Request("unlock", {"right"});
    TFakeDocument& page = m_browser.Show(1, "http://bank.test/login");
    m_browser.Show(3, "https://shop.test/login");
    std::vector<int> posts, navigations;
    int button = 0, login = 0, lock = 0;
    std::size_t answeredBeforeTheLock = 0;
    WhenAsked([&](QMessageBox&) {
        for (int i = 0; i < 200; ++i) {
            posts.push_back(Send("StateChange", Post(2, QString("q=%1").arg(i))));
            navigations.push_back(Send("StateChange", Navigation(2)));
        }
        button = Send("ShowPopup", {3, false});
        login = Send("StateChange", Post(4, "user=carol&pass=pw4"));
        answeredBeforeTheLock = m_browser.Replies.size();
        lock = Send("IdleState", {GetParam()});
    });
    Request("ShowPopup", {1, true});
    m_person.stop();

    ASSERT_TRUE(m_asked) << "no question";
    EXPECT_TRUE(m_host->Server().Methods().IsLocked());
    EXPECT_EQ(page.Values(), "|") << "written after the lock";
    EXPECT_FALSE(page.submitted);
    EXPECT_FALSE(m_browser.Calls.contains("write")) << m_browser.Calls.join(',').toStdString();

    ASSERT_TRUE(WaitFor([&] { return int(m_browser.Replies.size()) == m_browser.Requested(); }));
    const QString refusal = "Too many requests are waiting for Quillet; this one was refused.";
    const std::optional<QJsonObject> locked = ReplyTo(lock);
    ASSERT_TRUE(locked);
    EXPECT_FALSE(locked->contains("error")) << locked->value("error").toString().toStdString();
    for (const int id : {button, login}) {
        const std::optional<QJsonObject> reply = ReplyTo(id);
        ASSERT_TRUE(reply) << id;
        EXPECT_NE(reply->value("error").toString(), refusal) << "another tab was crowded out: " << id;
    }
    // The flooding tab held no more than its share: every other report of
    // it was refused, or answered while the question waited when a later
    // one replaced it.
    std::set<int> early;
    for (std::size_t i = 0; i < answeredBeforeTheLock; ++i)
        early.insert(m_browser.Replies[i].value("id").toInt());
    int refused = 0, heldOn = 0;
    for (const std::vector<int>* reports : {&posts, &navigations})
        for (const int id : *reports) {
            if (ReplyTo(id)->value("error").toString() == refusal)
                ++refused;
            else if (!early.count(id))
                ++heldOn;
        }
    EXPECT_LE(heldOn, int(m_hold.TabRequests));
    EXPECT_GT(refused, 0) << "the page's share was never full";
    EXPECT_GT(int(early.size()), refused / 2) << "replaced reports kept their places";
    EXPECT_FALSE(m_host->Server().Holding());
    EXPECT_EQ(m_host->Server().HeldBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(States, AFloodWhileTheQuestionWaits, ::testing::Values("idle", "locked"));

// A page's script posts a login while the question waits, and its tab starts
// loading the next page: the post is not replaced by that report, and once
// the question closed the login is offered for saving.
TEST_F(SmallHold, ALoginPostedWhileTheQuestionWaitsIsCapturedAfterItsTabMovesOn) {
    m_browser.Show(1, "http://bank.test/login");
    m_browser.Show(3, "https://shop.test/login").fields = {{"user", "text", "carol"},
                                                           {"pass", "password", "pw3"}};
    int post = 0;
    WhenAsked([&](QMessageBox& box) {
        post = Send("StateChange", Post(3, "user=carol&pass=pw3"));
        Send("StateChange", Navigation(3));
        Send("StateChange", Navigation(3));
        box.button(QMessageBox::No)->click();
    });
    Request("ShowPopup", {1, true});
    m_person.stop();

    ASSERT_TRUE(m_asked) << "no question";
    ASSERT_TRUE(WaitFor([&] { return int(m_browser.Replies.size()) == m_browser.Requested(); }));
    EXPECT_FALSE(ReplyTo(post)->contains("error")) << ReplyTo(post)->value("error").toString().toStdString();
    EXPECT_TRUE(FindAutoSaveForm(m_host->Windows(), u"shop.test")) << "the posted login was lost";
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
}

// A page and the windows it opened post again and again while the hot key's
// http question waits: together they hold one tab's share, so another
// site's toolbar click and login post are still taken, and the login is
// offered for saving once the question is answered.
TEST_F(SmallHold, APageAndTheWindowsItOpenedHoldOneShare) {
    m_browser.Show(1, "http://bank.test/login");
    m_browser.Show(3, "https://shop.test/");
    m_browser.Show(4, "https://shop.test/login").fields = {{"user", "text", "carol"},
                                                           {"pass", "password", "pw4"}};
    const QString refusal = "Too many requests are waiting for Quillet; this one was refused.";
    std::vector<int> flood;
    int button = 0, login = 0;
    WhenAsked([&](QMessageBox& box) {
        // Tab 2's page, and its windows 5, 6 and 7 (7 opened by 6).
        for (int i = 0; i < 3 * int(m_hold.TabRequests); ++i)
            for (const int tab : {2, 5, 6, 7}) {
                m_browser.Request("StateChange", Post(tab, QString("q=%1").arg(i)), 2);
                Deliver();
                QCoreApplication::processEvents();
                flood.push_back(m_browser.Requested());
            }
        button = Send("ShowPopup", {3, false});
        login = Send("StateChange", Post(4, "user=carol&pass=pw4"));
        box.button(QMessageBox::No)->click();
    });
    Request("ShowPopup", {1, true});
    m_person.stop();

    ASSERT_TRUE(m_asked) << "no question";
    ASSERT_TRUE(WaitFor([&] { return int(m_browser.Replies.size()) == m_browser.Requested(); }));
    for (const int id : {button, login}) {
        const std::optional<QJsonObject> reply = ReplyTo(id);
        ASSERT_TRUE(reply) << id;
        EXPECT_NE(reply->value("error").toString().toStdString(), refusal.toStdString())
            << "another site was crowded out: " << id;
    }
    int taken = 0;
    for (const int id : flood)
        if (ReplyTo(id)->value("error").toString() != refusal)
            ++taken;
    EXPECT_EQ(taken, int(m_hold.TabRequests))
        << "the page and its windows held more, or less, than one share";
    EXPECT_TRUE(FindAutoSaveForm(m_host->Windows(), u"shop.test")) << "the other site's login was lost";
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
}

// A lock during any page read of an operation ends it there, the last read
// too: Save Login... offers nothing, and the popup does not open on the
// vault locked under it ("No Logins Saved" of a site that has one).
TEST_F(HostFillTarget, ALockDuringAnyReadOfSaveLoginOrOfThePopupEndsIt) {
    m_settings.Set(setting::AutoLock, true);
    Request("lock", {});
    m_bank->fields = {{"user", "text", "alice"}, {"pass", "password", "typed-pw"}};
    const auto openPopup = [this] {
        Request("ShowPopup", {1, false});
        addon::TFrmMain* popup = m_host->Popup();
        return popup && popup->isVisible() ? popup : nullptr;
    };
    // Each try on a page of its own, the login typed in: a page an operation
    // stopped in is not read again.
    const auto closeAll = [this] {
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_bank = &m_browser.Show(1, "https://bank.test/login");
        m_bank->fields = {{"user", "text", "alice"}, {"pass", "password", "typed-pw"}};
    };
    // The browser reports idle while the page answers the operation's read
    // numbered at; sent tells whether the operation made that many reads.
    bool sent = false;
    const auto lockAtCall = [this, &sent](int at) {
        sent = false;
        m_browser.BeforeAnswer = [this, at, &sent, seen = 0](int, const QString& method,
                                                             const QJsonObject&) mutable {
            if (seen++ == at) {
                sent = true;
                m_browser.Request("IdleState", {"idle"});
                m_browser.Calls << "(lock during " + method + ")";
            }
        };
    };
    // Whatever asks the person something after the lock is seen, and closed.
    QStringList asked;
    QTimer away;
    QObject::connect(&away, &QTimer::timeout, [&asked] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            asked << (box ? box->text() : dialog->metaObject()->className());
            dialog->reject();
        }
    });
    away.start(10);
    Request("unlock", {"right"});
    addon::TFrmMain* popup = openPopup();
    ASSERT_TRUE(popup) << "no popup";
    ASSERT_TRUE(popup->btnFillLogin->isEnabled()) << popup->btnFillLogin->text().toStdString();
    m_browser.Calls.clear();
    popup->btnSaveLogin->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(FindAutoSaveForm(m_host->Windows(), u"bank.test"));

    // Each read in turn, up to the last one the operation makes.
    int reads = 0;
    for (;; ++reads) {
        SCOPED_TRACE("the popup, the lock during read " + std::to_string(reads));
        closeAll();
        Request("unlock", {"right"});
        m_browser.Calls.clear();
        lockAtCall(reads);
        const bool opened = openPopup() != nullptr;
        m_browser.BeforeAnswer = nullptr;
        if (!sent)
            break;
        EXPECT_FALSE(opened) << "opened on the vault locked while it read the page: "
                             << m_browser.Calls.join(',').toStdString();
        EXPECT_TRUE(m_host->Server().Methods().IsLocked());
    }
    EXPECT_GT(reads, 0);
    for (reads = 0;; ++reads) {
        SCOPED_TRACE("Save Login, the lock during read " + std::to_string(reads));
        closeAll();
        Request("unlock", {"right"});
        popup = openPopup();
        ASSERT_TRUE(popup);
        m_browser.Calls.clear();
        lockAtCall(reads);
        popup->btnSaveLogin->click();
        QCoreApplication::processEvents();
        m_browser.BeforeAnswer = nullptr;
        if (!sent)
            break;
        EXPECT_TRUE(m_host->Server().Methods().IsLocked());
        EXPECT_FALSE(FindAutoSaveForm(m_host->Windows(), u"bank.test"))
            << "offered for saving on the locked vault: " << m_browser.Calls.join(',').toStdString();
    }
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(asked.isEmpty()) << "asked after the lock: " << asked.join(',').toStdString();
    EXPECT_EQ(int(m_browser.Replies.size()), m_browser.Requested());
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
}

// A login saved on a secure page, the hot key on the insecure page of its site.
class InsecurePage : public HostFillTarget, public ::testing::WithParamInterface<TModalResult> {};

TEST_P(InsecurePage, GetsTheLoginOnlyWhenThePersonSaysSoThere) {
    TFakeDocument& page = m_browser.Show(1, "http://bank.test/login");
    ::testing::StrictMock<quillet::test::MockDialogs> dialogs;
    testing::TDialogsSwitch::TUse use(m_dialogs, dialogs);
    EXPECT_CALL(
        dialogs,
        MessageBox(::testing::_, TMsgDlgType::mtConfirmation, ::testing::_,
                   ::testing::Truly([](const QString& text) { return text.contains("not secure (http)"); }),
                   mbYes | mbNo, mbNo))
        .WillOnce([&page](auto&&...) {
            EXPECT_EQ(page.Values(), "|") << "written before the person answered";
            return TModalResult(GetParam());
        });
    Request("ShowPopup", {1, true});
    if (GetParam() == mrYes) {
        EXPECT_EQ(page.Values(), "alice|s3cret");
    } else {
        EXPECT_EQ(page.Values(), "|");
        EXPECT_FALSE(page.submitted);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, InsecurePage, ::testing::Values(mrYes, mrNo, mrCancel),
                         [](const ::testing::TestParamInfo<TModalResult>& info) {
                             return std::string(info.param == mrYes  ? "Yes"
                                                : info.param == mrNo ? "No"
                                                                     : "Closed");
                         });

// The tab closed while the http question waits: Yes fills nothing, and the
// person is told the page went, not that the browser failed.
TEST_F(HostFillTarget, ATabClosedWhileTheHttpQuestionWaitsIsToldAsClosed) {
    m_browser.Show(1, "http://bank.test/login");
    ::testing::StrictMock<quillet::test::MockDialogs> dialogs;
    testing::TDialogsSwitch::TUse use(m_dialogs, dialogs);
    QStringList told;
    EXPECT_CALL(dialogs, MessageBox(::testing::_, TMsgDlgType::mtConfirmation, ::testing::_, ::testing::_,
                                    mbYes | mbNo, mbNo))
        .WillOnce([this](auto&&...) {
            m_browser.Close(1);
            return mrYes;
        });
    EXPECT_CALL(dialogs, MessageBox(::testing::_, TMsgDlgType::mtInformation, ::testing::_, ::testing::_,
                                    ::testing::_, ::testing::_))
        .WillRepeatedly([&told](QWidget*, TMsgDlgType, const QString&, const QString& text, auto&&...) {
            told << text;
            return mrOk;
        });
    Request("ShowPopup", {1, true});
    WaitFor([&] { return !told.isEmpty() || !m_errors.isEmpty(); });
    const QString all = (told + m_errors).join('\n');
    EXPECT_TRUE(all.contains("The page was closed")) << all.toStdString();
    EXPECT_FALSE(all.contains("Cannot access")) << all.toStdString();
    EXPECT_FALSE(all.contains("Quillet filled in the login")) << all.toStdString();
}

TEST_F(HostFillTarget, ASecurePageOfTheSiteIsFilledWithoutAQuestion) {
    ::testing::StrictMock<quillet::test::MockDialogs> dialogs;  // any question fails the test
    testing::TDialogsSwitch::TUse use(m_dialogs, dialogs);
    m_browser.Show(1, "https://www.bank.test/signin");
    Request("ShowPopup", {1, true});
    EXPECT_EQ(m_browser.In(1).Values(), "alice|s3cret");
}

// Answers the http question No and keeps every box shown.
class TAnsweringDialogs : public IQlDialogs {
public:
    struct TBox {
        TMsgDlgType type;
        QString text;
    };
    std::vector<TBox> boxes;

    TModalResult MessageBox(QWidget*, TMsgDlgType type, const QString&, const QString& text, TMsgDlgButtons,
                            TMsgDlgBtn) override {
        boxes.push_back({type, text});
        return type == TMsgDlgType::mtConfirmation ? mrNo : mrOk;
    }
    bool OpenFile(QWidget*, TFileDialogRequest&) override { return false; }
    bool SaveFile(QWidget*, TFileDialogRequest&) override { return false; }
    bool SelectFolder(QWidget*, const QString&, QString&) override { return false; }
};

TEST_F(HostFillTarget, ATabThatLoadsAnotherSiteAfterTheCheckGetsNothingAndThePersonIsTold) {
    TAnsweringDialogs dialogs;
    testing::TDialogsSwitch::TUse use(m_dialogs, dialogs);
    TFakeDocument* replacement = nullptr;
    AtFirstWrite([&] { replacement = &m_browser.Show(1, "https://evil.test/"); });
    FillFromPopup();

    ASSERT_TRUE(replacement) << "the fill wrote nothing at all";
    EXPECT_EQ(replacement->Values(), "|") << "the document that replaced the bank's got the login";
    EXPECT_EQ(m_evil->Values(), "|");
    EXPECT_NE(m_bank->Value("pass"), "s3cret") << "the fill went on as if nothing happened";
    EXPECT_FALSE(replacement->submitted);
    // A stop for the person's safety is told once, as information, not as a problem.
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].type, TMsgDlgType::mtInformation);
    EXPECT_TRUE(dialogs.boxes[0].text.contains("The page changed while Quillet was filling it"))
        << dialogs.boxes[0].text.toStdString();
}

// --- Save Login...

class SaveLoginFromTheTab : public HostFillTarget, public ::testing::WithParamInterface<const char*> {};

// The tab loads another site's page while the bank's page is read (at the
// call named): what was typed into the bank's page is offered for no site.
TEST_P(SaveLoginFromTheTab, NeverOffersOneSitesTypedLoginForThePageThatCameNext) {
    m_bank->fields = {{"user", "text", "alice"}, {"pass", "password", "typed-pw"}};
    Request("ShowPopup", {1, false});
    addon::TFrmMain* popup = m_host->Popup();
    ASSERT_TRUE(popup) << "no popup";
    ASSERT_TRUE(popup->btnSaveLogin->isEnabled());
    TAnsweringDialogs dialogs;
    testing::TDialogsSwitch::TUse use(m_dialogs, dialogs);
    AtFirst(GetParam(), [this] { m_browser.Show(1, "https://evil.test/"); });
    popup->btnSaveLogin->click();
    QCoreApplication::processEvents();

    EXPECT_FALSE(FindAutoSaveForm(m_host->Windows(), u"evil.test"))
        << "the bank's typed login was offered for evil.test";
    EXPECT_FALSE(FindAutoSaveForm(m_host->Windows(), u"bank.test"))
        << "offered although the page went while it was read";
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].type, TMsgDlgType::mtInformation);
    EXPECT_TRUE(dialogs.boxes[0].text.contains("The page changed")) << dialogs.boxes[0].text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(WhenTheTabMoves, SaveLoginFromTheTab,
                         ::testing::Values("url", "facts", "getAttribute"));

TEST_F(HostFillTarget, SaveLoginOffersThePagesLoginWithItsOwnAddress) {
    m_bank->fields = {{"user", "text", "alice"}, {"pass", "password", "typed-pw"}};
    Request("ShowPopup", {1, false});
    addon::TFrmMain* popup = m_host->Popup();
    ASSERT_TRUE(popup) << "no popup";
    popup->btnSaveLogin->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(FindAutoSaveForm(m_host->Windows(), u"bank.test"));
    EXPECT_TRUE(m_browser.UntokenedCalls.isEmpty()) << m_browser.UntokenedCalls.join(',').toStdString();
}

// --- Every path that writes into a page asks the same questions

enum class TFillPath { Login, GoAndFill, Card, Generator, LastGenerated, LastGeneratedWithoutAddress };
enum class TTrouble { InsecurePage, SandboxedPage, OtherSitesPage };

struct FillPathCase {
    TFillPath path;
    TTrouble trouble;
};
const char* NameOf(TFillPath p) {
    switch (p) {
        case TFillPath::Login:
            return "Login";
        case TFillPath::GoAndFill:
            return "GoAndFill";
        case TFillPath::Card:
            return "Card";
        case TFillPath::Generator:
            return "Generator";
        case TFillPath::LastGenerated:
            return "LastGeneratedPassword";
        case TFillPath::LastGeneratedWithoutAddress:
            return "LastGeneratedPasswordWithoutAddress";
    }
    return "?";
}
const char* NameOf(TTrouble t) {
    switch (t) {
        case TTrouble::InsecurePage:
            return "OnAnInsecurePage";
        case TTrouble::SandboxedPage:
            return "OnASandboxedPage";
        case TTrouble::OtherSitesPage:
            return "OnAnotherSitesPage";
    }
    return "?";
}
void PrintTo(const FillPathCase& c, std::ostream* os) {
    *os << NameOf(c.path) << NameOf(c.trouble);
}

class EveryFillPath : public HostFillTarget, public ::testing::WithParamInterface<FillPathCase> {
protected:
    // A card, and a password generated on the bank's secure sign-up page (or
    // one made where there was no page).
    void MakeCardAndGeneratedPassword() {
        const bool withAddress = GetParam().path != TFillPath::LastGeneratedWithoutAddress;
        ASSERT_TRUE(m_vault.Unlock(u"right"));
        {
            TQlItemFactory factory(m_vault, {}, {}, u"Visa", "wallet.financial.CreditCard",
                                   QlWalletItemClass);
            ASSERT_TRUE(factory.Item() && factory.SaveContents()) << factory.Error();
            TQlItemUpdate update(*factory.Item());
            factory.Item()->SetSecureString("ccnum", u"4111111111111111");
            factory.Item()->SetSecureString("cvv", u"123");
            update.Commit();
        }
        {
            TQlItemFactory factory(m_vault, {}, withAddress ? "bank.test" : "", u"Password",
                                   "passwords.Password", QlPasswordClass);
            auto* item = dynamic_cast<TQlPassword*>(factory.Item());
            ASSERT_TRUE(item && factory.SaveContents()) << factory.Error();
            TQlItemUpdate update(*item);
            item->SetPassword("generated-pw");
            if (withAddress)
                item->SetLocation(u"https://bank.test/signup");
            update.Commit();
        }
        m_vault.Lock();
    }
    // The page the path writes into, with the trouble.
    QString Address() const {
        const FillPathCase& c = GetParam();
        const bool card = c.path == TFillPath::Card;
        switch (c.trouble) {
            case TTrouble::InsecurePage:
                return card ? "http://shop.test/checkout" : "http://bank.test/login";
            case TTrouble::SandboxedPage:
                return card ? "https://shop.test/checkout" : "https://bank.test/login";
            case TTrouble::OtherSitesPage:
                return card ? "https://evil.test/checkout" : "https://evil.test/login";
        }
        return {};
    }
    TFakeDocument& ShowTroubledPage() {
        TFakeDocument& page = m_browser.Show(1, Address(), GetParam().trouble == TTrouble::SandboxedPage);
        if (GetParam().path == TFillPath::Card)
            page.fields = {{"cardnumber", "text", ""}, {"cvv2", "text", ""}};
        return page;
    }
};

TEST_P(EveryFillPath, IsRefusedOrAskedTheSameWay) {
    const FillPathCase& c = GetParam();
    MakeCardAndGeneratedPassword();
    if (HasFatalFailure())
        return;
    // Go-and-fill loads the login's address, which ends up on the page with the trouble.
    TFakeDocument* page = c.path == TFillPath::GoAndFill ? nullptr : &ShowTroubledPage();
    Request("ShowPopup", {1, false});
    addon::TFrmMain* popup = m_host->Popup();
    ASSERT_TRUE(popup) << "no popup";
    TAnsweringDialogs dialogs;
    testing::TDialogsSwitch::TUse use(m_dialogs, dialogs);
    switch (c.path) {
        case TFillPath::Login:
            popup->FillLoginItem(m_login);
            break;
        case TFillPath::GoAndFill:
            AtFirst("isBusy", [&] { page = &ShowTroubledPage(); });
            popup->GoAndFill(m_login);
            ASSERT_TRUE(WaitFor([&] { return !dialogs.boxes.empty() || !m_errors.isEmpty(); }))
                << "the loaded page was never filled nor refused";
            break;
        case TFillPath::Card:
            popup->btnCreditCards->click();
            ASSERT_GT(popup->lbCreditCards->count(), 0);
            popup->btnOK->click();
            break;
        case TFillPath::Generator:
            popup->btnGenerator->click();
            ASSERT_FALSE(popup->FrmRandomPassword->edtPassword->text().isEmpty());
            popup->btnOK->click();
            break;
        case TFillPath::LastGenerated:
        case TFillPath::LastGeneratedWithoutAddress:
            ASSERT_TRUE(popup->btnLastGeneratedPassword->isEnabled());
            popup->btnLastGeneratedPassword->click();
            break;
    }
    QCoreApplication::processEvents();
    Deliver();
    ASSERT_TRUE(page);

    // A card and a new password belong to no site: another site's page may take them.
    const bool siteFree = c.path == TFillPath::Card || c.path == TFillPath::Generator ||
                          c.path == TFillPath::LastGeneratedWithoutAddress;
    EXPECT_TRUE(m_errors.isEmpty()) << "a refusal reported as a problem: "
                                    << m_errors.join('\n').toStdString();
    EXPECT_FALSE(page->submitted);
    if (c.trouble == TTrouble::OtherSitesPage && siteFree) {
        EXPECT_NE(page->Values(), "|") << "nothing filled";
        EXPECT_TRUE(dialogs.boxes.empty());
        return;
    }
    EXPECT_EQ(page->Values(), "|") << "written into the page";
    // One box, and nothing after the person's own No.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const TAnsweringDialogs::TBox& box = dialogs.boxes[0];
    switch (c.trouble) {
        case TTrouble::InsecurePage:
            EXPECT_EQ(box.type, TMsgDlgType::mtConfirmation);
            EXPECT_TRUE(box.text.contains("not secure (http)")) << box.text.toStdString();
            break;
        case TTrouble::SandboxedPage:
            EXPECT_EQ(box.type, TMsgDlgType::mtInformation);
            EXPECT_TRUE(box.text.contains("sandboxed")) << box.text.toStdString();
            break;
        case TTrouble::OtherSitesPage:
            EXPECT_EQ(box.type, TMsgDlgType::mtInformation);
            EXPECT_TRUE(box.text.contains("not on bank.test")) << box.text.toStdString();
            break;
    }
}

std::vector<FillPathCase> AllFillPathCases() {
    std::vector<FillPathCase> cases;
    for (TFillPath p : {TFillPath::Login, TFillPath::GoAndFill, TFillPath::Card, TFillPath::Generator,
                        TFillPath::LastGenerated, TFillPath::LastGeneratedWithoutAddress})
        for (TTrouble t : {TTrouble::InsecurePage, TTrouble::SandboxedPage, TTrouble::OtherSitesPage})
            cases.push_back({p, t});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, EveryFillPath, ::testing::ValuesIn(AllFillPathCases()),
                         [](const ::testing::TestParamInfo<FillPathCase>& info) {
                             return std::string(NameOf(info.param.path)) + NameOf(info.param.trouble);
                         });

}  // namespace
}  // namespace quillet::addon::test
