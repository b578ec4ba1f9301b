#include "desktop/forms/item_frames.h"

#include <QEvent>
#include <QScrollArea>

#include "desktop/forms/identity_forms.h"
#include "desktop/forms/login_forms.h"
#include "desktop/forms/note_forms.h"
#include "desktop/forms/password_forms.h"
#include "desktop/forms/plain_detail_frame.h"
#include "desktop/forms/wallet_forms.h"
#include "platform/errors.h"
#include "vault/items/identity.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {

int TItemFormRegistry::AddRow(TItemClassTest itemClass) {
    if (!itemClass)
        throw EQuillet("A row of item forms needs an item class.");
    m_rows.push_back(TRow{itemClass, {}, {}});
    return RowCount() - 1;
}

const TItemFormRegistry::TRow& TItemFormRegistry::Row(int row) const {
    if (row < 0 || row >= RowCount())
        throw EQuillet("There is no row " + std::to_string(row) + " of item forms.");
    return m_rows[static_cast<size_t>(row)];
}

TItemFormRegistry::TRow& TItemFormRegistry::Row(int row) {
    return const_cast<TRow&>(std::as_const(*this).Row(row));
}

void TItemFormRegistry::RegisterDetailFrame(int row, TDetailFrameMaker make) {
    Row(row).makeFrame = std::move(make);
}

void TItemFormRegistry::RegisterEditDialog(int row, TEditDialogMaker make) {
    Row(row).makeDialog = std::move(make);
}

int TItemFormRegistry::RowOf(const TQlItem& item) const {
    for (int row = 0; row < RowCount(); ++row)
        if (m_rows[static_cast<size_t>(row)].itemClass(item))
            return row;
    return -1;
}

TItemClassTest TItemFormRegistry::ItemClassOf(int row) const {
    return Row(row).itemClass;
}

bool TItemFormRegistry::HasDetailFrame(int row) const {
    return static_cast<bool>(Row(row).makeFrame);
}

bool TItemFormRegistry::HasEditDialog(int row) const {
    return static_cast<bool>(Row(row).makeDialog);
}

TFrmDetailBase* TItemFormRegistry::MakeDetailFrame(int row, QWidget* parent) const {
    const TRow& entry = Row(row);
    TFrmDetailBase* frame = entry.makeFrame ? entry.makeFrame(parent) : nullptr;
    // A kind that could not make its frame still shows its items.
    return frame ? frame : new TFrmPlainDetail(entry.itemClass, parent);
}

TFrmEditBase* TItemFormRegistry::MakeEditDialog(int row, QWidget* owner) const {
    const TRow& entry = Row(row);
    return entry.makeDialog ? entry.makeDialog(owner) : nullptr;
}

TItemFormRegistry StandardItemForms(TQlFormServices services) {
    TItemFormRegistry registry;
    const int logins = registry.AddRow(IsItemOf<TQlLogin>);
    registry.AddRow(IsItemOf<TQlCustomWalletItem>);
    registry.AddRow(IsItemOf<TQlNote>);
    registry.AddRow(IsItemOf<TQlIdentity>);
    registry.AddRow(IsItemOf<TQlPassword>);
    // The kinds of items register their own frames and dialogs below; a row
    // without them shows the plain frame and cannot be edited.
    registry.RegisterDetailFrame(
        logins, [services](QWidget* parent) { return new TFrmLoginDetail(services, parent); });
    registry.RegisterEditDialog(logins,
                                [services](QWidget* owner) { return new TFrmLoginEdit(services, owner); });
    registry.RegisterDetailFrame(
        irWalletItems, [services](QWidget* parent) { return new TFrmWalletItemDetail(services, parent); });
    registry.RegisterEditDialog(
        irWalletItems, [services](QWidget* owner) { return new TFrmWalletItemEdit(services, owner); });
    registry.RegisterDetailFrame(
        irNotes, [services](QWidget* parent) { return new TFrmNoteDetail(services, parent); });
    registry.RegisterEditDialog(irNotes,
                                [services](QWidget* owner) { return new TFrmNoteEdit(services, owner); });
    registry.RegisterDetailFrame(
        irPasswords, [services](QWidget* parent) { return new TFrmPasswordDetail(services, parent); });
    registry.RegisterEditDialog(irPasswords,
                                [services](QWidget* owner) { return new TFrmPasswordEdit(services, owner); });
    registry.RegisterDetailFrame(
        irIdentities, [services](QWidget* parent) { return new TFrmIdentityDetail(services, parent); });
    registry.RegisterEditDialog(irIdentities,
                                [services](QWidget* owner) { return new TFrmIdentityEdit(services, owner); });
    return registry;
}

TItemForms::TItemForms(QWidget* owner, QWidget* pane, bool concealed, TItemFormRegistry registry)
    : QObject(owner),
      m_owner(owner),
      m_pane(pane),
      m_frameParent(pane),
      m_concealed(concealed),
      m_registry(std::move(registry)) {
    m_frames.resize(static_cast<size_t>(m_registry.RowCount()));
    m_dialogs.resize(static_cast<size_t>(m_registry.RowCount()));
    if (auto* area = qobject_cast<QScrollArea*>(pane)) {
        // The frames scroll inside a widget that takes the size of the one shown.
        area->setWidgetResizable(false);
        if (!area->widget()) {
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("sbItemContent"));
            area->setWidget(content);
        }
        m_frameParent = area->widget();
    }
    if (pane)
        pane->installEventFilter(this);
}

TItemForms::~TItemForms() {
    // Dialogs made without an owner window are ours to free.
    for (const QPointer<TFrmEditBase>& dialog : m_dialogs)
        if (dialog && !dialog->parent())
            delete dialog;
}

TFrmDetailBase* TItemForms::GetDetailFrame(const TQlItem* item) {
    if (!item || !m_frameParent)
        return nullptr;
    const int row = m_registry.RowOf(*item);
    if (row < 0)
        return nullptr;
    QPointer<TFrmDetailBase>& slot = m_frames[static_cast<size_t>(row)];
    if (!slot) {
        TFrmDetailBase* frame = m_registry.MakeDetailFrame(row, m_frameParent);
        frame->hide();
        frame->move(0, 0);
        frame->resize(m_frameParent->width(), frame->height());
        FitFrameWidth(frame);
        frame->OnEdit = [this](TFrmDetailBase* sender) {
            if (OnEdit)
                OnEdit(sender);
        };
        frame->OnDelete = [this](TFrmDetailBase* sender) {
            if (OnDelete)
                OnDelete(sender);
        };
        frame->SetConcealed(m_concealed);
        frame->SetEditAvailable(m_registry.HasEditDialog(row));
        frame->installEventFilter(this);
        slot = frame;
    }
    return slot;
}

TFrmEditBase* TItemForms::GetEditForm(const TQlItem* item) {
    if (!item)
        return nullptr;
    const int row = m_registry.RowOf(*item);
    if (row < 0 || !m_registry.HasEditDialog(row))
        return nullptr;
    QPointer<TFrmEditBase>& slot = m_dialogs[static_cast<size_t>(row)];
    if (!slot)
        slot = m_registry.MakeEditDialog(row, m_owner);
    return slot;
}

std::vector<TFrmDetailBase*> TItemForms::CreatedFrames() const {
    std::vector<TFrmDetailBase*> frames;
    for (const QPointer<TFrmDetailBase>& frame : m_frames)
        if (frame)
            frames.push_back(frame);
    return frames;
}

void TItemForms::SetConcealed(bool concealed) {
    m_concealed = concealed;
    for (TFrmDetailBase* frame : CreatedFrames())
        frame->SetConcealed(concealed);
}

TFrmDetailBase* TItemForms::ShowItem(TQlItem* item) {
    TFrmDetailBase* shown = GetDetailFrame(item);
    if (shown) {
        try {
            shown->LoadItem(item);
        } catch (...) {
            // A frame half loaded must not stand for the item.
            for (TFrmDetailBase* frame : CreatedFrames())
                frame->hide();
            throw;
        }
    }
    for (TFrmDetailBase* frame : CreatedFrames())
        frame->setVisible(frame == shown);
    // Fitted once shown: a hidden frame would lay itself out for its new width
    // only later, and the scrolled widget would miss its final height.
    if (shown)
        FitFrameWidth(shown);
    if (!shown && m_frameParent && m_frameParent != m_pane)
        m_frameParent->resize(m_frameParent->width(), 0);
    return shown;
}

void TItemForms::FitVisibleFrames() {
    for (TFrmDetailBase* frame : CreatedFrames())
        if (frame->isVisibleTo(m_frameParent))
            FitFrameWidth(frame);
}

bool TItemForms::EditItem(TQlItem* item, TKeychain& keychain) {
    TFrmEditBase* dialog = GetEditForm(item);
    if (!dialog)
        return false;
    struct TRelease {
        TFrmEditBase* dialog;
        ~TRelease() { dialog->ReleaseItem(); }
    } release{dialog};
    dialog->SetKeychain(&keychain);
    dialog->LoadItem(item);
    dialog->SetConcealed(m_concealed);
    // A save that fails (the vault in use by another program, say) is told,
    // and the dialog comes back with the edit; the item keeps the change
    // pending meanwhile.
    for (;;) {
        if (dialog->exec() != QDialog::Accepted)
            return false;
        if (SaveOrTell(dialog->DialogService(), dialog, &keychain, [dialog] { dialog->SaveItem(); }))
            break;
    }
    if (TFrmDetailBase* frame = GetDetailFrame(item)) {
        frame->LoadItem(item);
        FitFrameWidth(frame);
    }
    return true;
}

bool TItemForms::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == m_pane) {
            FitVisibleFrames();
        } else if (m_frameParent != m_pane) {
            // A frame that grows or shrinks by itself (wrapped text, rows added) may
            // bring the scroll bar or take it away: it is fitted again, which keeps
            // its width clear of the bar and the scrolled widget its size.
            auto* frame = qobject_cast<TFrmDetailBase*>(watched);
            if (frame && frame->isVisibleTo(m_frameParent) && m_frameParent)
                FitFrameWidth(frame);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quillet
