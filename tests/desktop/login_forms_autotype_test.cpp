// Kept apart from the other login form tests: the auto-type layer's window
// handle type shares its name with the vault's.
#include <gtest/gtest.h>

#include <QStringList>
#include <QToolButton>

#include "desktop/auto_type.h"
#include "desktop/forms/login_forms.h"
#include "desktop/hyperlink.h"
#include "desktop/masked_edit.h"
#include "vault/app/settings.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/message_beep.h"

namespace quillet {
namespace {

struct FakeAutoType : IQlAutoType {
    TWindowHandle target = 0;
    int answer = mrCancel;
    QStringList asked, typed;
    bool Available(QString*) override { return true; }
    TWindowHandle FindAutoTypeTarget() override { return target; }
    int ConfirmAutoType(QWidget*, const QString& what, TWindowHandle& chosen) override {
        asked << what;
        chosen = target + 1;  // the user picked another window
        return answer;
    }
    TAutoTypeResult TypeText(TWindowHandle window, const QString& text) override {
        typed << QString::number(window) + ":" + text;
        return TAutoTypeResult::Typed;
    }
    TAutoTypeResult TypeLogin(TWindowHandle, const QString&, const QString&, bool) override {
        return TAutoTypeResult::Typed;
    }
};

TEST(LoginDetailAutoType, TypesIntoTheConfirmedWindowOnly) {
    FakeAutoType fake;
    TQlSettings settings;
    TQlDesktopBeep beep;
    TQlDesktopUrlOpener opener;
    TQlQtDialogs dialogs;
    TQlClipboard clipboard;
    TFrmLoginDetail frame({settings, clipboard, dialogs, beep, opener, fake});
    frame.edtUserName->setText("alice");
    frame.edtPassword->setText("s3cret");

    frame.btnAutoTypePassword->click();  // no target: nobody is asked
    EXPECT_TRUE(fake.asked.isEmpty());
    fake.target = 42;
    frame.btnAutoTypePassword->click();  // refused
    EXPECT_TRUE(fake.typed.isEmpty());
    fake.answer = mrOk;
    frame.btnAutoTypeUserName->click();
    frame.btnAutoTypePassword->click();
    EXPECT_EQ(fake.asked, (QStringList{"password", "username", "password"}));
    EXPECT_EQ(fake.typed, (QStringList{"43:alice", "43:s3cret"}));
}

}  // namespace
}  // namespace quillet
