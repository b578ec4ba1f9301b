/*
 * Tests for item detail frames and edit dialogs, built on the desktop fixture's vault and form
 * services. A TItemFormRegistry maps each item to the first row whose class test accepts it, and
 * each row may carry a detail-frame factory and an edit-dialog factory. TItemForms builds frames
 * from that table into a scroll pane, creating each one on first use and keeping it. It shows one
 * frame at a time, fits it to the pane's width and passes the concealment setting down to masked
 * edits. The later groups check FitFrameWidth alone, the plain detail frame's fields for several
 * kinds of item, and the edit dialog base's OK, select-all and failed-save handling.
 */
#include "desktop/forms/item_frames.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include <filesystem>
#include <memory>

#include "desktop/forms/plain_detail_frame.h"
#include "desktop/masked_edit.h"
#include "platform/errors.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "vault/items/identity.h"
#include "vault/keychain/item_factory.h"

namespace quillet {
namespace {

// The tests only need some id of this length for items that are created and never saved.
constexpr char kAnyUuid[] = "0123456789abcdef0123456789abcdef";

// --- Which row serves an item

struct RegistryRowCase {
    // name labels the test instance through the lambda at the end of the instantiation, itemClass
    // is the class to create, and row is the row the standard table should choose for it.
    const char* name;
    const TQlItemClass* itemClass;
    int row;
};

class RegistryRowTest : public test::DesktopTest, public ::testing::WithParamInterface<RegistryRowCase> {};

// Both directions are checked: RowOf maps the item to its row, and that row's class test accepts
// the same item.
TEST_P(RegistryRowTest, ItemClassPicksItsRow) {
    const auto item = GetParam().itemClass->Create(Vault().Keychain(), kAnyUuid);
    const TItemFormRegistry registry = StandardItemForms(FormServices());
    EXPECT_EQ(registry.RowOf(*item), GetParam().row);
    EXPECT_TRUE(registry.ItemClassOf(GetParam().row)(*item));
}

// Wallet, Account and Software all expect irWalletItems, so the standard table serves these three
// kinds with one row.
INSTANTIATE_TEST_SUITE_P(ItemClasses, RegistryRowTest,
                         ::testing::Values(RegistryRowCase{"Login", &QlLoginClass, irLogins},
                                           RegistryRowCase{"Wallet", &QlWalletItemClass, irWalletItems},
                                           RegistryRowCase{"Account", &QlAccountItemClass, irWalletItems},
                                           RegistryRowCase{"Software", &QlSoftwareItemClass, irWalletItems},
                                           RegistryRowCase{"Note", &QlNoteClass, irNotes},
                                           RegistryRowCase{"Identity", &QlIdentityClass, irIdentities},
                                           RegistryRowCase{"Password", &QlPasswordClass, irPasswords}),
                         [](const auto& info) { return std::string(info.param.name); });

class DetailFramesTest : public test::DesktopTest {
protected:
    // These accessors take the first item of each list and dereference it without a check, so the
    // fixture's vault must hold at least one login, one secure note and one generated password.
    TQlItem& Login() { return *Vault().Categories().GetLogins().GetItem(0); }
    TQlItem& Note() { return *Vault().Categories().GetSecureNotes().GetItem(0); }
    TQlItem& Password() { return *Vault().Categories().GetGeneratedPasswords().GetItem(0); }

    // A new item of the class, kept for the test.
    TQlItem& MakeItem(const std::u16string& title, const std::string& typeName,
                      const TQlItemClass& itemClass) {
        // The factory is kept in m_factories for the rest of the test, because the returned item
        // is reached through it.
        auto factory =
            std::make_unique<TQlItemFactory>(Vault().Keychain(), "", "", title, typeName, itemClass);
        // A failed save is reported with the factory's error, but the item is still returned so
        // the test can go on.
        EXPECT_TRUE(factory->SaveContents()) << factory->Error();
        TQlItem& item = *factory->Item();
        m_factories.push_back(std::move(factory));
        return item;
    }

    static QString ValueText(TFrmDetailBase* frame, const char* name) {
        if (!test::HasControl<QWidget>(*frame, name))
            return QStringLiteral("<none>");
        QWidget* value = test::Control<QWidget>(*frame, name);
        if (auto* text = qobject_cast<QTextEdit*>(value))
            return text->toPlainText();
        if (auto* edit = qobject_cast<QLineEdit*>(value))
            return edit->text();
        return QStringLiteral("<none>");
    }

    std::vector<std::unique_ptr<TQlItemFactory>> m_factories;
};

// Two rows are added. The account item is expected at the first one, so RowOf stops at the first
// row whose test accepts and does not look for a better fit. A note matches neither row and gets
// -1, and row 2 does not exist, so registering a dialog there throws.
TEST_F(DetailFramesTest, FirstMatchingRowWinsInTableOrder) {
    TItemFormRegistry registry;
    const int wallets = registry.AddRow(IsItemOf<TQlCustomWalletItem>);
    registry.AddRow(IsItemOf<TQlAccountItem>);
    const auto account = QlAccountItemClass.Create(Vault().Keychain(), kAnyUuid);
    const auto note = QlNoteClass.Create(Vault().Keychain(), kAnyUuid);
    EXPECT_EQ(registry.RowOf(*account), wallets);
    EXPECT_EQ(registry.RowOf(*note), -1);
    EXPECT_THROW(registry.RegisterEditDialog(2, {}), EQuillet);
}

// --- The forms of one main window

class TestEdit : public TFrmEditBase {
public:
    using TFrmEditBase::TFrmEditBase;
    // A minimal edit dialog that accepts notes only; it takes the place of the standard note
    // dialog in the edit test.
    TItemClassTest ItemClass() const override { return IsItemOf<TQlNote>; }
};

// A frame whose masked edit sits two containers deep.
class NestedFrame : public TFrmDetailBase {
public:
    // The masked edit sits inside a plain widget inside a group box, so concealment must reach
    // more than the frame's direct children.
    explicit NestedFrame(QWidget* parent) : TFrmDetailBase(parent) {
        auto* box = new QGroupBox(this);
        auto* inner = new QWidget(box);
        edit = new TQlEdit(inner);
        edit->setObjectName(QStringLiteral("edtSecret"));
        edit->SetPasswordChar(true);
        edit->setText(QStringLiteral("hunter2"));
        // A height of 400 starts the frame taller than the 300-pixel pane.
        resize(width(), 400);
    }
    TItemClassTest ItemClass() const override { return IsItemOf<TQlNote>; }
    TQlEdit* edit;
};

class ItemFormsTest : public DetailFramesTest {
protected:
    // The scroll area fills a shown 500x300 window, so the visibility and geometry checks see real
    // layout.
    ItemFormsTest() {
        m_window.resize(500, 300);
        m_pane = new QScrollArea(&m_window);
        m_pane->setGeometry(0, 0, 500, 300);
        m_window.show();
    }

    QWidget m_window;
    QScrollArea* m_pane;
};

TEST_F(ItemFormsTest, FramesAreMadeOnceAndOnlyTheShownItemsFrameIsVisible) {
    // Passing true starts with secrets concealed, as the concealment test shows when its first
    // display is masked.
    TItemForms forms(&m_window, m_pane, true, StandardItemForms(FormServices()));
    // A null item gets no frame, and no frame is created for it.
    EXPECT_EQ(forms.GetDetailFrame(nullptr), nullptr);
    TFrmDetailBase* login = forms.GetDetailFrame(&Login());
    ASSERT_NE(login, nullptr);
    // A second request returns the same frame. Frames live in the pane's scrolled widget and stay
    // hidden until an item is shown in them.
    EXPECT_EQ(forms.GetDetailFrame(&Login()), login);
    EXPECT_EQ(login->parentWidget(), m_pane->widget());
    EXPECT_TRUE(login->isHidden());

    EXPECT_EQ(forms.ShowItem(&Note()), forms.GetDetailFrame(&Note()));
    TFrmDetailBase* note = forms.GetDetailFrame(&Note());
    EXPECT_NE(note, login);
    // CreatedFrames lists the frames in the order they were made: login first, then note.
    EXPECT_EQ(forms.CreatedFrames(), (std::vector<TFrmDetailBase*>{login, note}));
    EXPECT_TRUE(note->isVisible());
    EXPECT_FALSE(login->isVisible());
    EXPECT_EQ(note->Title(), "Door codes");

    EXPECT_EQ(forms.ShowItem(&Login()), login);
    EXPECT_TRUE(login->isVisible());
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(login->Title(), "Example & Co");
    // The scrolled widget takes the size of the frame now shown.
    EXPECT_EQ(m_pane->widget()->size(), login->size());

    // Showing nothing hides every frame but keeps both frames for later use.
    EXPECT_EQ(forms.ShowItem(nullptr), nullptr);
    EXPECT_FALSE(login->isVisible());
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(forms.CreatedFrames().size(), 2u);
}

// The recorded order, delete then edit, shows that each button fires its own handler with the
// frame as sender.
TEST_F(ItemFormsTest, ButtonsCallTheBoundEventsWithTheFrame) {
    TItemForms forms(&m_window, m_pane, true, StandardItemForms(FormServices()));
    std::vector<std::pair<std::string, TFrmDetailBase*>> calls;
    forms.OnEdit = [&](TFrmDetailBase* sender) { calls.emplace_back("edit", sender); };
    forms.OnDelete = [&](TFrmDetailBase* sender) { calls.emplace_back("delete", sender); };
    TFrmDetailBase* frame = forms.ShowItem(&Note());
    frame->btnDelete->click();
    frame->btnEdit->click();
    EXPECT_EQ(calls, (decltype(calls){{"delete", frame}, {"edit", frame}}));
}

// Rows added with AddRow alone have no dialog. The edit button is hidden, no form is built, and
// EditItem returns false without opening any modal window, so the watch records no titles.
TEST_F(ItemFormsTest, KindsWithoutAnEditDialogCannotBeEdited) {
    // A table whose note row has no dialog.
    TItemFormRegistry registry;
    registry.AddRow(IsItemOf<TQlNote>);
    TItemForms forms(&m_window, m_pane, true, std::move(registry));
    test::TModalWatch watch;
    TFrmDetailBase* frame = forms.ShowItem(&Note());
    EXPECT_TRUE(frame->btnEdit->isHidden());
    EXPECT_TRUE(frame->btnDelete->isVisible());
    EXPECT_EQ(forms.GetEditForm(&Note()), nullptr);
    EXPECT_FALSE(forms.EditItem(&Note(), Vault().Keychain()));
    EXPECT_TRUE(watch.Titles().isEmpty());
}

// The note row gets TestEdit and the login row an empty factory. The dialog is built once and
// reused. Cancel keeps the old title; OK saves the new one, clears the dialog's item and reloads
// the shown frame.
TEST_F(ItemFormsTest, EditSavesTheTitleOnOkOnlyAndReloadsTheFrame) {
    TItemFormRegistry registry = StandardItemForms(FormServices());
    registry.RegisterEditDialog(irNotes, [this](QWidget* owner) { return new TestEdit(QtDialogs(), owner); });
    registry.RegisterEditDialog(irLogins, {});  // a row without a dialog
    TItemForms forms(&m_window, m_pane, true, std::move(registry));
    TFrmDetailBase* frame = forms.ShowItem(&Note());
    EXPECT_FALSE(frame->btnEdit->isHidden());
    TFrmEditBase* dialog = forms.GetEditForm(&Note());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(forms.GetEditForm(&Note()), dialog);
    EXPECT_EQ(forms.GetEditForm(&Login()), nullptr);

    // The click is arranged before EditItem because EditItem blocks while the dialog runs. The
    // callback edits the title once the dialog is modal and then presses the named button.
    test::ClickWhenModal<TFrmEditBase>("btnCancel",
                                       [](TFrmEditBase* edit) { edit->edtTitle->setText("Ignored"); });
    EXPECT_FALSE(forms.EditItem(&Note(), Vault().Keychain()));
    EXPECT_EQ(Note().GetTitle(), u"Door codes");

    const QDateTime before = Note().GetUpdatedAt();
    test::ClickWhenModal<TFrmEditBase>("btnOK", [&](TFrmEditBase* edit) {
        EXPECT_EQ(edit->Keychain(), &Vault().Keychain());
        EXPECT_EQ(edit->edtTitle->text(), "Door codes");
        edit->edtTitle->setText("Gate codes");
    });
    EXPECT_TRUE(forms.EditItem(&Note(), Vault().Keychain()));
    EXPECT_EQ(dialog->Item(), nullptr);
    EXPECT_EQ(frame->Title(), "Gate codes");
    EXPECT_GE(Note().GetUpdatedAt(), before);

    // What reached the file, read by a fresh copy of the vault's list.
    Vault().Categories().GetSecureNotes().Reload();
    EXPECT_EQ(Note().GetTitle(), u"Gate codes");
    EXPECT_EQ(Note().GetUpdateCount(), 0);
}

TEST_F(ItemFormsTest, ConcealmentReachesNestedEditsAndFramesMadeLater) {
    TItemFormRegistry registry = StandardItemForms(FormServices());
    registry.RegisterDetailFrame(irNotes, [](QWidget* parent) { return new NestedFrame(parent); });
    TItemForms forms(&m_window, m_pane, true, std::move(registry));
    auto* nested = static_cast<NestedFrame*>(forms.ShowItem(&Note()));
    // Seven masking characters, one for each character of "hunter2".
    const QString bullets(7, QChar(0x2022));
    EXPECT_EQ(nested->edit->displayText(), bullets);

    // Turning concealment off reaches the edit two containers deep.
    forms.SetConcealed(false);
    EXPECT_EQ(nested->edit->displayText(), "hunter2");

    // The frame made now, and its edits made on load, take the current setting.
    TFrmDetailBase* password = forms.ShowItem(&Password());
    auto* edit = test::Control<TQlEdit>(*password, "edtPassword");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->displayText(), "Correct-Horse-7");
    forms.SetConcealed(true);
    EXPECT_EQ(edit->displayText(), QString(15, QChar(0x2022)));
    EXPECT_EQ(nested->edit->displayText(), bullets);
    // Showing the item again reloads the frame, and its new edit still takes the concealed
    // setting.
    forms.ShowItem(&Password());
    EXPECT_EQ(test::Control<TQlEdit>(*password, "edtPassword")->displayText(), QString(15, QChar(0x2022)));
}

TEST_F(ItemFormsTest, ATallFrameScrollsAndFollowsThePanesWidth) {
    // Forty short lines plus a long wrapping paragraph make the note taller than the 300-pixel
    // pane.
    std::u16string lines;
    for (int i = 1; i <= 40; ++i)
        lines += u"Line " + QString::number(i).toStdU16String() + u"\r\n";
    // A paragraph that wraps anew once the frame makes room for the scroll bar.
    for (int i = 0; i < 60; ++i)
        lines += u"wrapped words ";
    Note().SetNotes(lines);
    TItemForms forms(&m_window, m_pane, true, StandardItemForms(FormServices()));
    TFrmDetailBase* frame = forms.ShowItem(&Note());
    QApplication::processEvents();
    test::SaveScreenshot(&m_window, "detail_pane_scrolled");
    // The pane must scroll vertically only: the frame is exactly as wide as the viewport, so there
    // is nothing to scroll sideways.
    EXPECT_GT(frame->height(), m_pane->height());
    EXPECT_GT(m_pane->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(m_pane->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(frame->width(), m_pane->viewport()->width());
    EXPECT_EQ(m_pane->widget()->size(), frame->size());

    // After narrowing the pane, the frame's width follows once pending events have run.
    m_pane->resize(300, 300);
    QApplication::processEvents();
    EXPECT_EQ(frame->width(), m_pane->viewport()->width());
    EXPECT_EQ(m_pane->widget()->size(), frame->size());
    EXPECT_EQ(m_pane->horizontalScrollBar()->maximum(), 0);
}

TEST_F(ItemFormsTest, AFrameThatGrowsByItselfTakesTheScrolledWidgetAlong) {
    TItemFormRegistry registry = StandardItemForms(FormServices());
    registry.RegisterDetailFrame(irNotes, [](QWidget* parent) { return new NestedFrame(parent); });
    TItemForms forms(&m_window, m_pane, true, std::move(registry));
    TFrmDetailBase* frame = forms.ShowItem(&Note());
    EXPECT_EQ(m_pane->widget()->size(), frame->size());
    // The scroll bar's width in this style, which the frame gives up whenever the bar appears.
    const int extent = frame->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, frame);
    // Shorter than the pane, then taller (a section opened, say): the frame takes the
    // width the scroll bar leaves, so nothing of it runs under the bar.
    for (const int height : {100, 700, 120}) {
        SCOPED_TRACE(height);
        frame->resize(frame->width(), height);
        QApplication::processEvents();
        EXPECT_EQ(m_pane->widget()->size(), frame->size());
        // With the 500x300 pane, heights 100 and 120 give the full viewport width, and 700 gives
        // that width less extent, because only then does the vertical bar appear.
        EXPECT_EQ(frame->width(), m_pane->maximumViewportSize().width() - (height > 300 ? extent : 0));
        EXPECT_EQ(m_pane->horizontalScrollBar()->maximum(), 0);
    }
}

// Locking the keychain makes reading the password item throw. The note shown before must still end
// up hidden, so no frame shows stale data.
TEST_F(ItemFormsTest, AnItemThatCannotBeReadLeavesNoFrameShown) {
    TItemForms forms(&m_window, m_pane, true, StandardItemForms(FormServices()));
    TFrmDetailBase* note = forms.ShowItem(&Note());
    Vault().Keychain().Lock();
    EXPECT_THROW(forms.ShowItem(&Password()), EQuillet);
    EXPECT_FALSE(note->isVisible());
    for (TFrmDetailBase* frame : forms.CreatedFrames())
        EXPECT_FALSE(frame->isVisible());
}

// --- Fitting a frame to its pane

struct FitCase {
    // scrollArea puts the frame in a scroll area's widget instead of the plain 400x300 window.
    // narrowed is whether a scroll bar's width should be taken off.
    const char* name;
    bool scrollArea;
    int frameHeight;
    bool narrowed;
};

class FitFrameWidthTest : public test::DesktopTest, public ::testing::WithParamInterface<FitCase> {};

// room is the width on offer: 400 for the plain window, or the scroll area's largest viewport
// width. The frame starts 50 wide, so any other result shows FitFrameWidth set the width, while
// its height must stay unchanged.
TEST_P(FitFrameWidthTest, TakesTheWidthLessAScrollBarWhenTaller) {
    const FitCase& c = GetParam();
    QWidget window;
    window.resize(400, 300);
    QWidget* parent = &window;
    int room = 400;
    QScrollArea* area = nullptr;
    if (c.scrollArea) {
        area = new QScrollArea(&window);
        // With resizing off, the scroll area leaves its widget's size alone, so the size match
        // checked below must come from FitFrameWidth.
        area->setWidgetResizable(false);
        area->setGeometry(0, 0, 400, 300);
        area->setWidget(new QWidget);
        parent = area->widget();
        room = area->maximumViewportSize().width();
    }
    TFrmDetailBase frame(parent);
    frame.resize(50, c.frameHeight);
    window.show();
    FitFrameWidth(&frame);
    const int extent = frame.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &frame);
    EXPECT_EQ(frame.width(), c.narrowed ? room - extent : room);
    EXPECT_EQ(frame.height(), c.frameHeight);
    if (area) {
        EXPECT_EQ(area->widget()->size(), frame.size());
    }
}

// The 300 and 301 cases mark the boundary: a frame exactly as tall as the 300-pixel window keeps
// the full width, and one pixel more narrows it.
INSTANTIATE_TEST_SUITE_P(Frames, FitFrameWidthTest,
                         ::testing::Values(FitCase{"ShorterThanAPanel", false, 200, false},
                                           FitCase{"AsTallAsAPanel", false, 300, false},
                                           FitCase{"TallerThanAPanel", false, 301, true},
                                           FitCase{"ShorterThanAScrollArea", true, 100, false},
                                           FitCase{"TallerThanAScrollArea", true, 900, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The base frame reports both a drag-over and a file drop as handled, returning true, yet sets the
// effect to IgnoreAction, so nothing is accepted.
TEST_F(DetailFramesTest, TheBaseRefusesDropsWithoutError) {
    TFrmDetailBase frame;
    Qt::DropAction effect = Qt::CopyAction;
    EXPECT_TRUE(frame.DropTargetDragOver(QPoint(10, 10), effect));
    EXPECT_EQ(effect, Qt::IgnoreAction);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/file.txt")});
    effect = Qt::CopyAction;
    EXPECT_TRUE(frame.DropTargetDrop(&data, QPoint(10, 10), effect));
    EXPECT_EQ(effect, Qt::IgnoreAction);
}

// --- The plain frame

TEST_F(DetailFramesTest, PlainFrameShowsALoginsFieldsAsPlainText) {
    // The markup in the title and password checks that values are shown as plain text. The long
    // address has no blanks, so it has to wrap within the field itself.
    auto& login = dynamic_cast<TQlLogin&>(Login());
    login.SetTitle(u"<b>Bank</b> & Co");
    login.SetLocation(
        u"https://example.com/a/very/long/address/that/has/no/blanks/at/all/and/goes/on/and/on");
    TQlFields& fields = login.GetFields();
    fields.Load();
    // Default fields are made only when the login has none, so the username and password setters
    // below have fields to fill.
    if (fields.GetCount() == 0)
        fields.CreateDefaultFields();
    fields.SetUsername(u"alice");
    fields.SetPassword(u"s3cret<i>");
    fields.Save();

    QWidget pane;
    pane.resize(420, 400);
    // The frame is given the pane's width of 420 before loading, so the layout wraps to that
    // width.
    TFrmPlainDetail frame(IsItemOf<TQlLogin>, &pane);
    frame.resize(420, frame.height());
    frame.LoadItem(&login);
    frame.show();
    pane.show();
    test::SaveScreenshot(&pane, "plain_detail_login");

    EXPECT_EQ(frame.Title(), "<b>Bank</b> & Co");
    EXPECT_EQ(ValueText(&frame, "edtTitle"), "<b>Bank</b> & Co");
    EXPECT_EQ(ValueText(&frame, "edtUsername"), "alice");
    EXPECT_EQ(ValueText(&frame, "edtLocation"),
              "https://example.com/a/very/long/address/that/has/no/blanks/at/all/and/goes/on/and/on");
    auto* password = test::Control<TQlEdit>(frame, "edtPassword");
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(password->isReadOnly());
    // Nine masking characters, one for each character of "s3cret<i>".
    EXPECT_EQ(password->displayText(), QString(9, QChar(0x2022)));
    EXPECT_EQ(ValueText(&frame, "edtNotes"), "<none>");  // an empty field is left out
    EXPECT_FALSE(ValueText(&frame, "edtModified").isEmpty());

    // The captions come in display order. Notes is absent because the login's notes are empty.
    std::vector<QString> captions;
    for (const auto& shown : frame.ShownFields()) {
        captions.push_back(shown.caption->text());
        EXPECT_EQ(shown.caption->textFormat(), Qt::PlainText);
        // Every value lies below the header, inside the frame, one under the other.
        EXPECT_GE(shown.value->y(), TFrmDetailBase::kHeaderHeight);
        EXPECT_LE(shown.value->geometry().right(), frame.width());
        EXPECT_LE(shown.value->geometry().bottom(), frame.height());
    }
    EXPECT_EQ(captions,
              (std::vector<QString>{"Title:", "Location:", "Username:", "Password:", "Last modified on:"}));
    // The long address wraps instead of running off the frame.
    auto* location = test::Control<QTextEdit>(frame, "edtLocation");
    // Being taller than two text lines shows that the long address wrapped.
    EXPECT_GT(location->height(), 2 * location->fontMetrics().height());
    EXPECT_TRUE(frame.btnDelete->isEnabled());
}

TEST_F(DetailFramesTest, PlainFrameShowsNotesTypesAndNamesOfOtherKinds) {
    Note().SetNotes(u"Front door 1234\r\nBack door 5678");
    // The card and the identity are two other kinds of item: the card shows its type's display
    // name, and the identity shows its first and last names joined by a space.
    TQlItem& card = MakeItem(u"Visa", "wallet.financial.CreditCard", QlWalletItemClass);
    TQlItem& person = MakeItem(u"Me", "identities.Identity", QlIdentityClass);
    dynamic_cast<TQlIdentity&>(person).SetFirstName(u"Ada");
    dynamic_cast<TQlIdentity&>(person).SetLastName(u"Lovelace");

    QWidget pane;
    pane.resize(420, 300);
    TFrmPlainDetail frame(IsItemOf<TQlNote>, &pane);
    frame.resize(420, frame.height());
    frame.LoadItem(&Note());
    frame.show();
    pane.show();
    test::SaveScreenshot(&pane, "plain_detail_note");
    // The stored "\r\n" line break comes back as "\n" in the notes field.
    EXPECT_EQ(ValueText(&frame, "edtNotes"), "Front door 1234\nBack door 5678");
    EXPECT_EQ(ValueText(&frame, "edtPassword"), "<none>");

    frame.LoadItem(&card);
    EXPECT_EQ(frame.Title(), "Visa");
    EXPECT_EQ(ValueText(&frame, "edtType"), QString::fromStdU16String(card.GetTypeDisplayName()));
    // Loading another item removes the previous item's fields, so the note's text is gone.
    EXPECT_EQ(ValueText(&frame, "edtNotes"), "<none>");  // nothing of the note is left

    frame.LoadItem(&person);
    EXPECT_EQ(ValueText(&frame, "edtName"), "Ada Lovelace");
    EXPECT_EQ(ValueText(&frame, "edtType"), "<none>");
}

// Each LoadItem sets Delete afresh from the item's trashed flag. Loading null disables Delete and
// clears the title and the shown fields.
TEST_F(DetailFramesTest, DeleteIsDisabledForATrashedItemAndForNone) {
    TFrmPlainDetail frame(IsItemOf<TQlNote>);
    frame.LoadItem(&Note());
    EXPECT_TRUE(frame.btnDelete->isEnabled());
    Note().SetTrashed(true);
    frame.LoadItem(&Note());
    EXPECT_FALSE(frame.btnDelete->isEnabled());
    Note().SetTrashed(false);
    frame.LoadItem(&Note());
    EXPECT_TRUE(frame.btnDelete->isEnabled());
    frame.LoadItem(nullptr);
    EXPECT_FALSE(frame.btnDelete->isEnabled());
    EXPECT_TRUE(frame.Title().isEmpty());
    EXPECT_TRUE(frame.ShownFields().empty());
}

// --- The edit dialog base

struct TitleCase {
    const char* name;
    const char* title;
    bool enabled;
};

class EditTitleTest : public test::DesktopTest, public ::testing::WithParamInterface<TitleCase> {};

// Setting "x" first makes every case a real change of text, so even the empty title goes through
// the same update. Titles of blanks or a tab disable OK, while text with blanks around it enables
// it.
TEST_P(EditTitleTest, OkNeedsATitleThatIsNotBlank) {
    TFrmEditBase dialog(QtDialogs());
    dialog.edtTitle->setText("x");
    dialog.edtTitle->setText(GetParam().title);
    EXPECT_EQ(dialog.btnOK->isEnabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Titles, EditTitleTest,
                         ::testing::Values(TitleCase{"Empty", "", false}, TitleCase{"Blanks", "   ", false},
                                           TitleCase{"Tab", "\t", false}, TitleCase{"Text", "Bank", true},
                                           TitleCase{"TextInBlanks", "  Bank ", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second edit is added so that Ctrl+A is tried on an edit other than the title. The cursor is
// put at 3 first, so a full selection proves select-all worked, and the unchanged text shows no
// "a" was typed. Cancel makes exec return Rejected.
TEST_F(DetailFramesTest, ShowingTheEditDialogSelectsTheTitleAndCtrlASelectsAnEdit) {
    TFrmEditBase dialog(QtDialogs());
    auto* other = new QLineEdit(&dialog);
    other->setObjectName("edtOther");
    other->setGeometry(96, 80, 200, 24);
    other->setText("second edit");
    dialog.LoadItem(&Note());
    EXPECT_EQ(dialog.Item(), &Note());
    test::WhenModal<TFrmEditBase>([other](TFrmEditBase* shown) {
        QApplication::setActiveWindow(shown);
        test::SaveScreenshot(shown, "edit_base");
        EXPECT_EQ(shown->edtTitle->selectedText(), "Door codes");
        EXPECT_TRUE(shown->btnOK->isEnabled());
        other->setFocus();
        other->setCursorPosition(3);
        QTest::keyClick(other, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(other->selectedText(), "second edit");
        EXPECT_EQ(other->text(), "second edit");
        shown->btnCancel->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

// Removing the item's file makes SaveItem throw. An update count of 0 shows the item's update was
// still closed after the failure.
TEST_F(DetailFramesTest, AFailedSaveStillClosesTheItemsUpdate) {
    TFrmEditBase dialog(QtDialogs());
    dialog.LoadItem(&Note());
    dialog.edtTitle->setText("Lost");
    std::filesystem::remove(Note().GetFilePath());
    EXPECT_THROW(dialog.SaveItem(), EQuillet);
    EXPECT_EQ(Note().GetUpdateCount(), 0);
}

}  // namespace
}  // namespace quillet
