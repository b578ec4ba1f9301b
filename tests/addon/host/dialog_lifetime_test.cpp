#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <ostream>

#include "addon/ui/login_form.h"
#include "addon/ui/popup_form.h"
#include "tests/addon/host/fake_browser_host.h"
#include "tests/support/fake_auto_lock.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"
#include "widgets/random_password_frame.h"

namespace quillet::addon::test {
namespace {

// Which dialog the popup's own code waits on, and how it got there.
enum class TDialog {
    HttpQuestion,     // Fill Login on the http page of a login kept from https
    LoginUnlock,      // Fill Login with the vault locked
    CardUnlock,       // a card's Fill with the vault locked
    CardFillError,    // a card's Fill into a sandboxed document
    GeneratorUnlock,  // the generator's Fill with the vault locked
};

// What the browser (or the lock) does while the dialog shows.
enum class TEvent { ClosePopups1, ClosePopups2, ClosePopups3, TabSwitch, BrowserIdle, ServiceLock };

struct LifetimeCase {
    TDialog dialog;
    TEvent event;
};

const char* NameOf(TDialog d) {
    switch (d) {
        case TDialog::HttpQuestion:
            return "HttpQuestion";
        case TDialog::LoginUnlock:
            return "LoginUnlock";
        case TDialog::CardUnlock:
            return "CardUnlock";
        case TDialog::CardFillError:
            return "CardFillError";
        case TDialog::GeneratorUnlock:
            return "GeneratorUnlock";
    }
    return "?";
}

const char* NameOf(TEvent e) {
    switch (e) {
        case TEvent::ClosePopups1:
            return "ClosePopups1";
        case TEvent::ClosePopups2:
            return "ClosePopups2";
        case TEvent::ClosePopups3:
            return "ClosePopups3";
        case TEvent::TabSwitch:
            return "TabSwitch";
        case TEvent::BrowserIdle:
            return "BrowserIdle";
        case TEvent::ServiceLock:
            return "ServiceLock";
    }
    return "?";
}

void PrintTo(const LifetimeCase& c, std::ostream* os) {
    *os << NameOf(c.dialog) << "_" << NameOf(c.event);
}

// The host's real server, popup, fill and Qt dialogs, the browser faked: tab
// 1 shows the page the popup serves, tab 2 a page of another site. While the
// popup's dialog shows, the browser's event arrives as the host reads it
// (inside the dialog's event loop); then the person answers the dialog, yes.
class DialogLifetime : public FakeBrowserHostTest, public ::testing::WithParamInterface<LifetimeCase> {
protected:
    void SetUp() override {
        FakeBrowserHostTest::SetUp();
        if (HasFatalFailure())
            return;
        m_settings.Set(setting::AutoLock, true);  // the browser's "idle" locks
        TQlLogin& login = MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret");
        TQlItemUpdate update(login);
        login.SetLocation(u"https://bank.test/login");
        update.Commit();
        TQlItemFactory card(m_vault, {}, {}, u"Visa", "wallet.financial.CreditCard", QlWalletItemClass);
        ASSERT_TRUE(card.Item() && card.SaveContents()) << card.Error();
        TQlItemUpdate cardUpdate(*card.Item());
        card.Item()->SetSecureString("ccnum", u"4111111111111111");
        card.Item()->SetSecureString("cvv", u"123");
        cardUpdate.Commit();
        m_vault.Lock();
        m_other = &m_browser.Show(2, "https://evil.test/");
        Connect(TQlHostServices{.AutoLock = m_service,
                                .Keychain = quillet::test::QuietKeychain(),
                                .Addon = {m_settings, m_qtDialogs, m_clipboard, m_beep}});
        QObject::connect(&m_driver, &QTimer::timeout, [this] { DriveDialog(); });
    }
    void TearDown() override {
        m_driver.stop();
        FakeBrowserHostTest::TearDown();
    }

    // The first dialog of the popup's code: the event, then the person's
    // answer, once; later dialogs (an error box after a refusal) are closed.
    void DriveDialog() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (m_eventSent) {
            if (modal != m_first)
                modal->close();
            return;
        }
        m_eventSent = true;
        m_first = modal;
        m_dialogs << modal->metaObject()->className();
        QPointer<QWidget> dialog = modal;
        switch (GetParam().event) {
            case TEvent::ClosePopups1:
                m_browser.Request("ClosePopups1", {1});
                break;
            case TEvent::ClosePopups2:
                m_browser.Request("ClosePopups2", {1});
                break;
            case TEvent::ClosePopups3:
                m_browser.Request("ClosePopups3", {1});
                break;
            case TEvent::TabSwitch:
                m_browser.Request("SetWindow", {2});
                break;
            case TEvent::BrowserIdle:
                m_browser.Request("IdleState", {"idle"});
                break;
            case TEvent::ServiceLock:
                m_service->Fire();
                break;
        }
        Deliver();  // as the host's input is read: inside the dialog's event loop
        if (GetParam().event != TEvent::ServiceLock)
            m_answeredWhileShown = int(m_browser.Replies.size()) == m_browser.Requested();
        if (!dialog || !dialog->isVisible())
            return;  // the lock closed it
        auto* box = qobject_cast<QMessageBox*>(dialog.data());
        if (box && box->button(QMessageBox::Yes)) {
            box->button(QMessageBox::Yes)->click();
        } else if (auto* unlock = qobject_cast<TFrmLogin*>(dialog.data())) {
            unlock->edtPassword->setText("right");
            unlock->btnUnlock->click();
        } else {
            dialog->close();
        }
    }

    std::shared_ptr<quillet::test::FakeAutoLock> m_service = std::make_shared<quillet::test::FakeAutoLock>();
    TFakeDocument* m_other = nullptr;
    QTimer m_driver;
    bool m_eventSent = false;
    bool m_answeredWhileShown = false;  // the event's request was answered inside the dialog's loop
    bool m_clicking = false;            // the person's click is still on the stack
    bool m_destroyedUnderTheClick = false;
    QPointer<QWidget> m_first;
    QStringList m_dialogs;  // the class of the first dialog
};

TEST_P(DialogLifetime, ABrowserEventOrALockWhileThePopupsDialogShowsEndsThePopupCleanly) {
    const LifetimeCase& c = GetParam();
    const bool card = c.dialog == TDialog::CardUnlock || c.dialog == TDialog::CardFillError;
    const bool sandboxed = c.dialog == TDialog::CardFillError;
    // A sandboxed page lists no login at all; a card's fill into it is refused with a box.
    const bool nothingToFill = sandboxed;
    const bool unlocks = c.dialog == TDialog::LoginUnlock || c.dialog == TDialog::CardUnlock ||
                         c.dialog == TDialog::GeneratorUnlock;
    TFakeDocument& page = m_browser.Show(
        1, c.dialog == TDialog::HttpQuestion ? "http://bank.test/login" : "https://bank.test/login",
        sandboxed);
    if (card) {
        page.fields = {{"cardnumber", "text", ""}, {"cvv2", "text", ""}};
        m_other->fields = page.fields;
    }
    const std::string untouched = page.Values();
    if (!unlocks)
        Request("unlock", {"right"});

    Request("ShowPopup", {1, false});
    QPointer<TFrmMain> popup = m_host->Popup();
    ASSERT_TRUE(popup) << "no popup";
    // A popup shown a moment ago stays for ClosePopups; this one is older.
    ASSERT_TRUE(WaitFor([&] { return !popup->ShownRecently(); }));
    QString generated;
    if (card) {
        popup->btnCreditCards->click();
    } else if (c.dialog == TDialog::GeneratorUnlock) {
        popup->btnGenerator->click();
        generated = popup->FrmRandomPassword->edtPassword->text();
        ASSERT_FALSE(generated.isEmpty());
    }
    QObject::connect(popup, &QObject::destroyed, [this] { m_destroyedUnderTheClick = m_clicking; });
    m_driver.start(10);
    m_clicking = true;
    if (card || c.dialog == TDialog::GeneratorUnlock)
        popup->btnOK->click();
    else
        popup->btnFillLogin->click();
    m_clicking = false;

    ASSERT_EQ(m_dialogs.size(), 1) << "no dialog showed";
    EXPECT_FALSE(m_destroyedUnderTheClick) << "the popup was deleted while its code waited on the dialog";
    // Requests wait for the dialog; only a report of the browser's idle state
    // runs at once, as a lock must.
    EXPECT_EQ(m_answeredWhileShown, c.event == TEvent::BrowserIdle);
    const bool locks = !unlocks && (c.event == TEvent::BrowserIdle || c.event == TEvent::ServiceLock);
    // The popup goes, and every request is answered once its dialog ended.
    EXPECT_TRUE(WaitFor([&] { return popup.isNull(); })) << "the popup stayed";
    EXPECT_TRUE(WaitFor([&] { return int(m_browser.Replies.size()) == m_browser.Requested(); }));
    EXPECT_FALSE(m_host->Server().Holding());
    // Nothing reaches a page the person did not fill; a lock ends the fill.
    EXPECT_EQ(m_other->Values(), "|") << "the other tab got a secret";
    std::string want = nothingToFill ? untouched : "|";
    if (!locks && !nothingToFill) {
        if (card)
            want = "4111111111111111|123";
        else if (c.dialog == TDialog::GeneratorUnlock)
            want = "|" + generated.toStdString();
        else
            want = "alice|s3cret";
    }
    EXPECT_EQ(m_browser.In(1).Values(), want);
    EXPECT_EQ(m_host->Server().Methods().IsLocked(), locks);
}

std::vector<LifetimeCase> AllCases() {
    std::vector<LifetimeCase> cases;
    for (TDialog d : {TDialog::HttpQuestion, TDialog::LoginUnlock, TDialog::CardUnlock,
                      TDialog::CardFillError, TDialog::GeneratorUnlock})
        for (TEvent e : {TEvent::ClosePopups1, TEvent::ClosePopups2, TEvent::ClosePopups3, TEvent::TabSwitch,
                         TEvent::BrowserIdle, TEvent::ServiceLock})
            cases.push_back({d, e});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(DialogsAndEvents, DialogLifetime, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<LifetimeCase>& info) {
                             return std::string(NameOf(info.param.dialog)) + "_" + NameOf(info.param.event);
                         });

}  // namespace
}  // namespace quillet::addon::test
