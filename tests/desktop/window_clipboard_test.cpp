#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QToolButton>
#include <memory>

#include "desktop/category_list.h"
#include "desktop/clipboard_buttons.h"
#include "desktop/forms/detail_base.h"
#include "desktop/forms/main_form.h"
#include "desktop/forms/password_forms.h"
#include "desktop/item_list.h"
#include "tests/desktop/harness/browse_vault.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/main_window_services.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/support/qt_print.h"
#include "vault/app/settings.h"
#include "vault/keychain/categories.h"
#include "vault/ui/clipboard.h"

namespace quillet {
namespace {

using test::Action;
using test::Control;

// A main window given a clipboard of its own: every Copy button of its detail
// pane and of the forms it opens must copy there, not to the process's.
class WindowClipboard : public test::DesktopTest {
protected:
    WindowClipboard() {
        m_browse = std::make_unique<test::TBrowseVault>(Environment().Root(), Settings());
        Settings().Set(setting::Location, m_browse->Path());
        Settings().Set(setting::GeneratedPasswords, true);
        if (Clipboard().Pending())
            Clipboard().Clear();
        TFrmQlMain::TServices services = MainWindowServices(FormServices());
        services.Clipboard = &m_given;
        m_form = std::make_unique<TFrmQlMain>(std::move(services));
        m_form->show();
        EXPECT_TRUE(m_form->Keychain().Unlock(test::TBrowseVault::kPassword));
        QCoreApplication::processEvents();
    }
    ~WindowClipboard() override {
        m_form.reset();
        m_given.Clear();
    }

    void Show(const QString& category, const QString& title) {
        TQlCategoryList* list = Control<TQlCategoryList>(*m_form, "lbCategories");
        for (int row = 0; row < list->count(); ++row)
            if (TQlSystemCategory* c = list->CategoryAt(row);
                c && QString::fromStdU16String(c->GetCaption()) == category)
                list->setCurrentRow(row);
        QCoreApplication::processEvents();
        TQlListView* view = Control<TQlListView>(*m_form, "lvItems");
        TQlItemModel& model = *view->ItemModel();
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.data(model.index(row, 0)).toString() == title)
                view->selectionModel()->select(
                    model.index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCoreApplication::processEvents();
        ASSERT_NE(m_form->ShownItem(), nullptr) << title.toStdString();
        ASSERT_EQ(QString::fromStdU16String(m_form->ShownItem()->GetTitle()), title);
    }

    // The detail frame on show.
    TFrmDetailBase* ShownFrame() {
        for (TFrmDetailBase* frame : m_form->CreatedDetailFrames())
            if (frame->isVisible())
                return frame;
        ADD_FAILURE() << "no detail frame shows";
        return nullptr;
    }

    // The copy went to the window's clipboard and only there; then it is cleared.
    void ExpectCopiedToTheGivenClipboard(const char* what) {
        EXPECT_TRUE(m_given.Pending()) << what;
        EXPECT_FALSE(Clipboard().Pending()) << what;
        m_given.Clear();
        Clipboard().Clear();
    }

    TQlClipboard m_given;
    std::unique_ptr<test::TBrowseVault> m_browse;
    std::unique_ptr<TFrmQlMain> m_form;
};

TEST_F(WindowClipboard, DetailPaneCopyButtonsCopyToTheWindowsClipboard) {
    Show(QStringLiteral("Logins"), QStringLiteral("Bravo"));
    Control<QAbstractButton>(*ShownFrame(), "btnPassword")->click();
    ExpectCopiedToTheGivenClipboard("a login's password");
    Control<QAbstractButton>(*ShownFrame(), "btnUserName")->click();
    ExpectCopiedToTheGivenClipboard("a login's user name");

    Show(QStringLiteral("Generated Passwords"), QStringLiteral("Router"));
    Control<QAbstractButton>(*ShownFrame(), "btnCopy")->click();
    ExpectCopiedToTheGivenClipboard("a generated password");

    Show(QStringLiteral("Wallet"), QStringLiteral("Visa card"));
    const QList<TClipboardButtons*> buttons = ShownFrame()->findChildren<TClipboardButtons*>();
    ASSERT_FALSE(buttons.isEmpty()) << "the card shows no concealed field";
    buttons.front()->CopyButton()->click();
    ExpectCopiedToTheGivenClipboard("a concealed card field");
}

TEST_F(WindowClipboard, ThePasswordGeneratorsCopyCopiesToTheWindowsClipboard) {
    bool shown = false;
    test::ClickWhenModal<TFrmPasswordNew>(QStringLiteral("btnCancel"), [&](TFrmPasswordNew* dialog) {
        shown = true;
        Control<QAbstractButton>(*dialog, "btnCopy")->click();
    });
    Action(*m_form, "actNewPassword")->trigger();
    ASSERT_TRUE(shown);
    ExpectCopiedToTheGivenClipboard("the generator's password");
}

}  // namespace
}  // namespace quillet
