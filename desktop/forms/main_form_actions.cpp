// The main window's commands on items, folders and text: new items, the
// clipboard, delete, select all, the view switches, help and diagnostics.
#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include "crash/crash_report.h"
#include "desktop/action_updater.h"
#include "desktop/category_list.h"
#include "desktop/forms/again_message_dlg.h"
#include "desktop/forms/identity_forms.h"
#include "desktop/forms/login_forms.h"
#include "desktop/forms/main_form.h"
#include "desktop/forms/note_forms.h"
#include "desktop/forms/password_forms.h"
#include "desktop/forms/wallet_forms.h"
#include "desktop/hyperlink.h"
#include "desktop/item_list.h"
#include "platform/errors.h"
#include "vault/app/settings.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/attachments.h"
#include "vault/ui/clipboard.h"
#include "widgets/error_dlg.h"
#include "widgets/message_beep.h"

#include <exception>
#include <optional>

namespace quillet {

// Addresses the Help menu commands open through OpenURL in ConnectActions, each marked as a
// program-made link rather than one from an item.
const QString TFrmQlMain::kUserGuideUrl = QStringLiteral("https://www.quillet.example/guide/");
const QString TFrmQlMain::kHomePageUrl = QStringLiteral("https://www.quillet.example/");
const QString TFrmQlMain::kSupportUrl = QStringLiteral("https://www.quillet.example/forum/");

namespace {

// True only for Qt's three text-editing widget classes; the form uses it so clipboard, delete and
// select-all commands act on the focused field instead of on vault items.
bool IsEditControl(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w);
}

// Cut, copy, paste and select all are slots of the same name on every edit control.
void SendToEdit(QWidget* edit, const char* slot) {
    // The null check lets callers pass m_folders->Editor() straight through when no folder name is
    // being edited; DirectConnection runs the slot at once, before the command returns.
    if (edit)
        QMetaObject::invokeMethod(edit, slot, Qt::DirectConnection);
}

// Delete goes through the control's own key handling: a press and a matching release are sent
// synchronously, as a real keystroke would arrive.
void SendDeleteKey(QWidget* edit) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &release);
}

// The secret is unwrapped only at the point where its text is handed to the clipboard.
void CopySecret(TQlClipboard& clipboard, const platform::crypt2::SecretU16& text) {
    clipboard.CopyText(text.Get());
}

// The focused attachment list, when it has something to delete.
TQlAttachmentList* DeletableAttachments() {
    auto* list = qobject_cast<TQlAttachmentList*>(QApplication::focusWidget());
    // DeleteAttachmentsMessage(1) is used as a query, with nonzero meaning there is something to
    // delete; actDeleteExecute later passes 0 to carry the delete out.
    return list && list->DeleteAttachmentsMessage(1) != 0 ? list : nullptr;
}

}  // namespace

void TFrmQlMain::ConnectActions() {
    // Every new-item action shares NewItem; the lambda captures the action itself so NewItem can
    // tell which kind of item to create.
    for (QAction* a : {actNewLogin, actNewWalletItem, actNewAccountItem, actNewSoftwareItem, actNewNote,
                       actNewIdentity, actNewPassword})
        connect(a, &QAction::triggered, this, [this, a] { NewItem(a); });
    connect(actNewFolder, &QAction::triggered, this, &TFrmQlMain::actNewFolderExecute);
    connect(mnuAdd, &QAction::triggered, this, &TFrmQlMain::actNewFolderExecute);
    connect(m_folders.get(), &TQlFolderPane::AddClicked, this, &TFrmQlMain::actNewFolderExecute);
    // The folder pane's add button and mnuAdd are separate triggers, so they would not follow
    // actNewFolder's enabled state on their own; it is copied to them on each change.
    connect(actNewFolder, &QAction::changed, this, [this] {
        m_folders->SetAddEnabled(actNewFolder->isEnabled());
        mnuAdd->setEnabled(actNewFolder->isEnabled());
    });

    connect(actCut, &QAction::triggered, this, &TFrmQlMain::actCutExecute);
    connect(actCopy, &QAction::triggered, this, &TFrmQlMain::actCopyExecute);
    connect(actPaste, &QAction::triggered, this, &TFrmQlMain::actPasteExecute);
    connect(actDelete, &QAction::triggered, this, &TFrmQlMain::actDeleteExecute);
    connect(actSelectAll, &QAction::triggered, this, &TFrmQlMain::actSelectAllExecute);
    connect(actShowItemCounts, &QAction::triggered, this, &TFrmQlMain::actShowItemCountsExecute);
    connect(actGeneratedPasswords, &QAction::triggered, this, &TFrmQlMain::actGeneratedPasswordsExecute);
    ConnectImport();

    connect(mnuUserGuide, &QAction::triggered, this,
            [this] { OpenURL(LinkServices(), kUserGuideUrl, TUrlOrigin::Program); });
    connect(actVisitHomePage, &QAction::triggered, this,
            [this] { OpenURL(LinkServices(), kHomePageUrl, TUrlOrigin::Program); });
    connect(actVisitOnlineSupport, &QAction::triggered, this,
            [this] { OpenURL(LinkServices(), kSupportUrl, TUrlOrigin::Program); });
    // The flag picks the report's destination in mnuDiagnosticsClick: false mails the report, true
    // saves it to a file.
    connect(mnuEmailToTamber, &QAction::triggered, this, [this] { mnuDiagnosticsClick(false); });
    connect(mnuExportToFile, &QAction::triggered, this, [this] { mnuDiagnosticsClick(true); });

    // Cheap checks only: which kind of item is selected, never its contents.
    m_updater->Add(actCut, [this](QAction& a) { a.setEnabled(CanEditText()); });
    // Paste needs a place to put text and plain text on the clipboard.
    m_updater->Add(actPaste, [this](QAction& a) {
        a.setEnabled(CanEditText() && m_clipboard->HasFormat("text/plain"));
    });
    m_updater->Add(actCopy, [this](QAction& a) {
        TQlItem* item = SelectedItem();
        // Copy stays enabled for a selected login or generated password even with no text target,
        // because actCopyExecute copies their secrets.
        a.setEnabled(CanEditText() || dynamic_cast<TQlLogin*>(item) || dynamic_cast<TQlPassword*>(item));
    });
    m_updater->Add(actDelete, [this](QAction& a) { a.setEnabled(CanDelete()); });
    m_updater->Add(actSelectAll, [this](QAction& a) { a.setEnabled(CanSelectAll()); });
}

// ---- Focus

QWidget* TFrmQlMain::FocusedEditControl() const {
    QWidget* focus = QApplication::focusWidget();
    // Focus in another top-level window does not count, so the main window's commands never act on
    // a field in a dialog.
    return focus && focus->window() == this && IsEditControl(focus) ? focus : nullptr;
}

bool TFrmQlMain::CanEditText() const {
    // The folder name editor only counts while the vault is unlocked; a focused edit control
    // counts either way.
    return FocusedEditControl() || (!m_keychain->Locked() && m_folders->Editor());
}

bool TFrmQlMain::CanDelete() const {
    // Edit controls and attachment lists are checked before the lock, so they keep Delete while
    // the vault is locked.
    if (FocusedEditControl() || DeletableAttachments())
        return true;
    if (m_keychain->Locked())
        return false;
    if (m_folders->Editor())
        return true;
    QWidget* focus = QApplication::focusWidget();
    if (focus == lbCategories || m_items->IsItemList(focus)) {
        TQlItem* item = SelectedItem();
        // An item already in the Trash cannot be deleted again from here, so Delete is disabled
        // for it.
        return item && !item->IsTrashed();
    }
    // Folders are deleted from the folder strip and the tree's menu.
    return false;
}

bool TFrmQlMain::CanSelectAll() const {
    if (FocusedEditControl())
        return true;
    if (m_keychain->Locked())
        return false;
    if (m_folders->Editor())
        return true;
    QWidget* focus = QApplication::focusWidget();
    // Unlike Delete, the folder tree also allows Select All; in every case the item list must have
    // rows to select.
    return (focus == lbCategories || m_folders->IsTree(focus) || m_items->IsItemList(focus)) &&
           m_items->HasRows();
}

// ---- New items

void TFrmQlMain::NewItem(QAction* action) {
    TEditScope edit(*this);
    try {
        // Anything but 1 from InformAgain cancels creating a login before any form is shown.
        if (action == actNewLogin && InformAgain(m_settings, this, kAgainCreateNewLogin, true) != 1)
            return;
        // Each creator receives the selected folder so the new item is placed there.
        const std::string folderUuid = m_folders->GetSelectedFolderUuid();
        std::string uuid;
        TQlSystemCategory* category = nullptr;
        if (action == actNewLogin) {
            category = &m_categories->GetLogins();
            uuid = NewLogin(FormServices(), this, *m_keychain, *m_categories, folderUuid);
        } else if (action == actNewWalletItem) {
            category = &m_categories->GetWallet();
            uuid = NewWalletItem(FormServices(), this, *m_keychain, *m_categories, folderUuid);
        } else if (action == actNewAccountItem) {
            category = &m_categories->GetAccounts();
            uuid = NewAccountItem(FormServices(), this, *m_keychain, *m_categories, folderUuid);
        } else if (action == actNewSoftwareItem) {
            category = &m_categories->GetSoftware();
            uuid = NewSoftwareItem(FormServices(), this, *m_keychain, *m_categories, folderUuid);
        } else if (action == actNewNote) {
            category = &m_categories->GetSecureNotes();
            uuid = NewNote(FormServices(), this, *m_keychain, *m_categories, folderUuid);
        } else if (action == actNewIdentity) {
            category = &m_categories->GetIdentities();
            uuid = NewIdentity(FormServices(), this, *m_keychain, *m_categories, folderUuid);
        } else if (action == actNewPassword) {
            category = &m_categories->GetGeneratedPasswords();
            // The new-password form is created once, with the window as parent, and reused on
            // later calls.
            if (!m_passwordNew)
                m_passwordNew = new TFrmPasswordNew(FormServices(), this);
            uuid = NewPassword(*m_passwordNew, *m_keychain, *m_categories, folderUuid);
        }
        // An empty uuid means no item was made, so nothing is shown.
        if (category && !uuid.empty())
            ShowNewItem(*category, uuid);
    } catch (const EQlSilent&) {
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
}

// With a folder selected, the view stays on the current category; otherwise the item's own system
// category is selected first. The new row is inserted in place when possible, else the shown
// category is reloaded and the list refilled.
void TFrmQlMain::ShowNewItem(TQlSystemCategory& category, const std::string& uuid) {
    if (m_keychain->Locked())
        return;
    TQlCustomCategory* shown = nullptr;
    if (!m_folders->GetSelectedFolderUuid().empty()) {
        // The folder stays; the item's own category counts one more.
        shown = CurrentCategory();
    } else {
        SelectCategory(&category);
        shown = &category;
    }
    if (shown && AddToListedCategory(*shown, uuid)) {
        // On the fast path only the cached count changes; nothing is reloaded.
        category.AdjustCachedCount(1);
        lbCategories->viewport()->update();
        return;
    }
    if (shown)
        shown->Reload();
    // The item's category count is raised by hand only when that category was not itself the one
    // just reloaded.
    if (shown != &category)
        category.AdjustCachedCount(1);
    // The new uuid is passed so the refilled list can show the added item.
    FillItemList(shown, uuid, false);
    lbCategories->viewport()->update();
}

bool TFrmQlMain::AddToListedCategory(TQlCustomCategory& category, const std::string& uuid) {
    // One row more in the list as it is; a list not shown, or cut down by the
    // find bar, is loaded whole.
    if (&category != ListedCategory() || !m_items->GetFindText().empty())
        return false;
    if (category.IndexOfUuid(uuid) >= 0)
        return false;
    const std::optional<TQlKeychainItem> record = KeychainScans(*m_keychain).ReadItem(uuid);
    if (!record)
        return false;
    const int index = category.AddRecord(*record);
    if (index < 0)
        return false;
    m_items->ShowAddedItem(index, false);
    return true;
}

void TFrmQlMain::actNewFolderExecute() {
    if (m_keychain->Locked())
        return;
    std::string uuid;
    try {
        TQlFolderFactory factory(*m_keychain, m_folders->GetSelectedFolderUuid(), u"New Folder",
                                 *m_categories);
        // A failed creation or save only beeps; no error text is shown and the folder list is left
        // as it was.
        if (!factory.Folder() || !factory.SaveContents()) {
            m_beep->Beep(TBeepType::Error);
            return;
        }
        uuid = factory.Uuid();
    } catch (const std::exception&) {
        m_beep->Beep(TBeepType::Error);
        return;
    }
    // The folder strip is refilled before the new folder is put into naming; the lock is checked
    // again after the refill, and only an unlocked vault goes on to NameNewFolder.
    m_folders->FillFolders(nullptr);
    if (m_keychain->Locked())
        return;
    m_folders->NameNewFolder(uuid);
}

// ---- Clipboard

void TFrmQlMain::actCutExecute() {
    // The focused edit control wins; otherwise the folder name editor is used while unlocked, and
    // SendToEdit ignores a null editor.
    if (QWidget* edit = FocusedEditControl())
        SendToEdit(edit, "cut");
    else if (!m_keychain->Locked())
        SendToEdit(m_folders->Editor(), "cut");
}

void TFrmQlMain::actPasteExecute() {
    if (QWidget* edit = FocusedEditControl())
        SendToEdit(edit, "paste");
    else if (!m_keychain->Locked())
        SendToEdit(m_folders->Editor(), "paste");
}

void TFrmQlMain::actCopyExecute() {
    if (QWidget* edit = FocusedEditControl())
        return SendToEdit(edit, "copy");
    if (m_keychain->Locked())
        return;
    if (QWidget* editor = m_folders->Editor())
        return SendToEdit(editor, "copy");
    try {
        TQlItem* item = SelectedItem();
        // The UTF-8 password is widened through a QString; ScopedWipe clears that copy when the
        // block ends.
        if (auto* password = dynamic_cast<TQlPassword*>(item)) {
            const platform::crypt2::SecretUtf8 utf8(password->GetPassword());
            QString wide = QString::fromStdString(utf8.Get());
            const platform::crypt2::ScopedWipe wipeWide(wide);
            CopySecret(*m_clipboard, platform::crypt2::SecretU16(wide.toStdU16String()));
        } else if (auto* login = dynamic_cast<TQlLogin*>(item)) {
            // Copy twice: the password, then the user name.
            const platform::crypt2::SecretU16 secret(login->GetFields().GetPassword());
            // Repeated Copy alternates: if the clipboard already holds the login's password, the
            // user name is copied instead. A first press copies the password, a second the user
            // name, a third the password again.
            const platform::crypt2::SecretU16 current(m_clipboard->GetText());
            if (current.Get() == secret.Get())
                CopySecret(*m_clipboard, platform::crypt2::SecretU16(login->GetFields().GetUsername()));
            else
                CopySecret(*m_clipboard, secret);
        }
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
    // Copying changes what the clipboard holds, so the action states (Paste among them) are
    // refreshed.
    m_updater->Request();
}

// ---- Delete and select all

void TFrmQlMain::actDeleteExecute() {
    if (QWidget* edit = FocusedEditControl())
        return SendDeleteKey(edit);
    // Attachment deletion comes before the lock check, matching CanDelete.
    if (TQlAttachmentList* attachments = DeletableAttachments()) {
        attachments->DeleteAttachmentsMessage(0);
        return;
    }
    if (m_keychain->Locked())
        return;
    if (QWidget* editor = m_folders->Editor())
        return SendDeleteKey(editor);
    QWidget* focus = QApplication::focusWidget();
    if (focus != lbCategories && !m_items->IsItemList(focus)) {
        m_beep->Beep(TBeepType::Error);
        return;
    }
    try {
        const std::vector<TQlItem*> items = SelectedItems();
        // Nothing selected, or only items already in the Trash, counts as nothing to delete.
        if (items.empty() ||
            std::all_of(items.begin(), items.end(), [](TQlItem* i) { return i->IsTrashed(); })) {
            m_beep->Beep(TBeepType::Error);
            return;
        }
        // The neighbour is found while the selection still exists, so the selection can move to it
        // once the rows are gone.
        const std::string neighbour = m_items->NeighbourOfSelection();
        // Whatever was trashed before a failure leaves the list too.
        std::vector<TQlItem*> trashed;
        // A failure part way is held back so the items already trashed still leave the list and
        // the counts; it is rethrown afterwards and shown as an error.
        std::exception_ptr failure;
        try {
            for (TQlItem* item : items) {
                if (item->IsTrashed())
                    continue;
                item->SetTrashed(true);
                trashed.push_back(item);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Each trashed item lowers its own system category's cached count by one.
        for (TQlItem* item : trashed)
            if (TQlSystemCategory* category = m_categories->GetCategoryOfItem(*item))
                category->AdjustCachedCount(-1);
        // Trashed items leave every list but the Trash, and none is deleted from there.
        TQlCustomCategory* category = CurrentCategory();
        if (!trashed.empty() && category == ListedCategory()) {
            // Rows are removed in place only when the current category is the listed one; the last
            // argument is whether the item list had focus.
            m_items->RemoveItems(trashed, neighbour, m_items->IsItemList(focus));
        } else if (!trashed.empty() && category) {
            // Any other category is reloaded with the current find text and note-search setting,
            // then the list is refilled, selecting the neighbour.
            category->Load(m_items->GetFindText(), m_items->SearchNotes());
            FillItemList(category, neighbour, m_items->IsItemList(focus));
        }
        lbCategories->viewport()->update();
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
}

void TFrmQlMain::actSelectAllExecute() {
    if (QWidget* edit = FocusedEditControl())
        return SendToEdit(edit, "selectAll");
    if (m_keychain->Locked())
        return;
    if (QWidget* editor = m_folders->Editor())
        return SendToEdit(editor, "selectAll");
    QWidget* focus = QApplication::focusWidget();
    // The same focus and row checks as CanSelectAll guard the call.
    if ((focus == lbCategories || m_folders->IsTree(focus) || m_items->IsItemList(focus)) &&
        m_items->HasRows())
        m_items->SelectAll();
}

// ---- View

void TFrmQlMain::actShowItemCountsExecute() {
    // The setting is saved either way; system counts are computed only when counts are turned on,
    // the vault is unlocked and the category list has rows.
    const bool view = actShowItemCounts->isChecked();
    m_settings.Set(setting::ViewItemCounts, view);
    lbCategories->SetViewItemCounts(view);
    if (view && !m_keychain->Locked() && lbCategories->count() > 0)
        m_categories->CountSystemItems();
    lbCategories->viewport()->update();
}

void TFrmQlMain::actGeneratedPasswordsExecute() {
    const bool generated = actGeneratedPasswords->isChecked();
    m_settings.Set(setting::GeneratedPasswords, generated);
    const bool locked = m_keychain->Locked();
    // Visibility follows the setting alone; the action is enabled only when the setting is on and
    // the vault is unlocked.
    actNewPassword->setEnabled(!locked && generated);
    actNewPassword->setVisible(generated);
    if (locked)
        return;
    // Only a current row that is also selected is remembered; otherwise row stays -1, meaning a
    // folder is shown.
    const bool rowSelected = lbCategories->currentRow() >= 0 && lbCategories->currentItem() &&
                             lbCategories->currentItem()->isSelected();
    const int row = rowSelected ? lbCategories->currentRow() : -1;
    FillCategories();
    if (row < 0)
        return;  // a folder is shown: it stays
    // The counter is held up while the row is set, and lbCategoriesClick is then called once
    // directly.
    ++m_listUpdating;
    // The rebuilt list may be shorter than before; if the old row is gone, the selection is
    // cleared.
    if (row < lbCategories->count()) {
        lbCategories->setCurrentRow(row);
    } else {
        lbCategories->setCurrentRow(-1);
        lbCategories->clearSelection();
    }
    --m_listUpdating;
    lbCategoriesClick();
}

// ---- Diagnostics

void TFrmQlMain::mnuDiagnosticsClick(bool toFile) {
    // Handed to the crash reporter as a failure would be; it goes no further.
    try {
        // The call sits inside the catch block, so HandleEventException runs while the report is
        // the exception being handled; the mode selects saving or mailing.
        throw EQlErrorReport(m_settings.Get(setting::Location),
                             toFile ? EQlErrorReport::SaveReport : EQlErrorReport::MailReport);
    } catch (const EQlErrorReport&) {
        HandleEventException();
    }
}

}  // namespace quillet
