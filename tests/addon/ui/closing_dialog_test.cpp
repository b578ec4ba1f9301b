#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <ostream>

#include "addon/ui/closing_dialog.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet::addon {
namespace {

// Runs the event loop until the condition holds (at most a minute or so).
template <class F>
bool WaitFor(F condition) {
    for (int i = 0; i < 3000 && !condition(); ++i)
        QTest::qWait(20);
    return condition();
}

enum class TCloseBy { Close, Reject, Accept };
const char* NameOf(TCloseBy by) {
    return by == TCloseBy::Close ? "Close" : by == TCloseBy::Reject ? "Reject" : "Accept";
}
void PrintTo(TCloseBy by, std::ostream* os) {
    *os << NameOf(by);
}

class ClosingDialog : public ::testing::TestWithParam<TCloseBy> {};

// What a lock or a browser request does to a window while one of our dialogs
// runs its event loop, with the window's own code waiting under it.
TEST_P(ClosingDialog, ClosedInsideADialogsLoopStaysWholeUntilThatLoopHasEnded) {
    QPointer<TQlClosingDialog> window = new TQlClosingDialog;
    window->show();
    QEventLoop dialogLoop;  // stands for the exec() of a question box
    bool wholeInTheLoop = false;
    QTimer::singleShot(0, &dialogLoop, [&] {
        switch (GetParam()) {
            case TCloseBy::Close:
                window->close();
                break;
            case TCloseBy::Reject:
                window->reject();
                break;
            case TCloseBy::Accept:
                window->accept();
                break;
        }
        // Longer than the window's own wait, with deferred deletions sent.
        QTimer::singleShot(60, &dialogLoop, [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            wholeInTheLoop = window && window->Closed() && !window->isVisible();
            dialogLoop.quit();
        });
    });
    dialogLoop.exec();

    EXPECT_TRUE(wholeInTheLoop);
    ASSERT_TRUE(window) << "deleted before the code under the dialog went on";
    EXPECT_TRUE(WaitFor([&] { return window.isNull(); })) << "never deleted";
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingDialog,
                         ::testing::Values(TCloseBy::Close, TCloseBy::Reject, TCloseBy::Accept),
                         [](const ::testing::TestParamInfo<TCloseBy>& info) {
                             return std::string(NameOf(info.param));
                         });

TEST(ClosingDialogNeverShown, IsDeletedWhenClosed) {
    QPointer<TQlClosingDialog> window = new TQlClosingDialog;
    window->close();
    EXPECT_TRUE(window->Closed());
    EXPECT_TRUE(WaitFor([&] { return window.isNull(); }));
}

// A message box over a window that goes while the box shows: answered by
// nobody, and nothing freed twice.
TEST(MessageBoxOverAWindowThatGoes, CountsAsCancel) {
    auto* owner = new QWidget;
    owner->show();
    QTimer::singleShot(0, owner, [owner] { delete owner; });
    TQlQtDialogs dialogs;
    EXPECT_EQ(dialogs.MessageBox(owner, TMsgDlgType::mtConfirmation, QStringLiteral("Quillet"),
                                 QStringLiteral("Fill in the login anyway?"), mbYes | mbNo, mbNo),
              mrCancel);
}

}  // namespace
}  // namespace quillet::addon
