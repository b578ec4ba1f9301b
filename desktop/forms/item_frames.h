#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

#include "desktop/forms/detail_base.h"
#include "desktop/forms/edit_base.h"
#include "desktop/forms/form_services.h"

class QWidget;

namespace quillet {

class TKeychain;
class TQlItem;

using TDetailFrameMaker = std::function<TFrmDetailBase*(QWidget* parent)>;
using TEditDialogMaker = std::function<TFrmEditBase*(QWidget* owner)>;

// The rows of the standard table, in the order they are tried.
enum TItemFormRow : int { irLogins = 0, irWalletItems, irNotes, irIdentities, irPasswords };

// Which detail frame and which edit dialog serve an item: rows of item classes
// tried in order, the first that the item belongs to wins. A row without a
// frame of its own shows the plain read-only frame; a row without an edit
// dialog has none, and its items cannot be edited.
class TItemFormRegistry {
public:
    // Appends a row; its index is returned.
    int AddRow(TItemClassTest itemClass);
    void RegisterDetailFrame(int row, TDetailFrameMaker make);
    void RegisterEditDialog(int row, TEditDialogMaker make);

    int RowCount() const { return static_cast<int>(m_rows.size()); }
    // The first row whose class the item belongs to; -1 when none.
    int RowOf(const TQlItem& item) const;
    TItemClassTest ItemClassOf(int row) const;
    bool HasDetailFrame(int row) const;
    bool HasEditDialog(int row) const;
    // A new frame for the row (the plain frame when it has none of its own).
    TFrmDetailBase* MakeDetailFrame(int row, QWidget* parent) const;
    // A new dialog for the row; nullptr when it has none.
    TFrmEditBase* MakeEditDialog(int row, QWidget* owner) const;

private:
    struct TRow {
        TItemClassTest itemClass = nullptr;
        TDetailFrameMaker makeFrame;
        TEditDialogMaker makeDialog;
    };
    const TRow& Row(int row) const;
    TRow& Row(int row);

    std::vector<TRow> m_rows;
};

// The program's table: logins, wallet items (with accounts and software),
// notes, identities, generated passwords. The kinds of items register their
// frames and dialogs here; the forms are handed services.
TItemFormRegistry StandardItemForms(TQlFormServices services);

// The detail frames and edit dialogs of one main window: each made on first
// use and kept for the rest of its life. Frames are laid on the pane (into the
// scrolled widget when the pane is a scroll area), as wide as it.
class TItemForms : public QObject {
    Q_OBJECT
public:
    TItemForms(QWidget* owner, QWidget* pane, bool concealed, TItemFormRegistry registry);
    ~TItemForms() override;

    // Bound to every frame's Edit and Delete buttons.
    std::function<void(TFrmDetailBase* sender)> OnEdit;
    std::function<void(TFrmDetailBase* sender)> OnDelete;

    // The frame of the item's row, made on first use; none for none or for an
    // item no row serves.
    TFrmDetailBase* GetDetailFrame(const TQlItem* item);
    // The edit dialog of the item's row, made on first use; none when the row
    // has no edit dialog.
    TFrmEditBase* GetEditForm(const TQlItem* item);
    std::vector<TFrmDetailBase*> CreatedFrames() const;

    bool Concealed() const { return m_concealed; }
    // Applies to every frame made so far and to those made later; dialogs take
    // it when they are opened.
    void SetConcealed(bool concealed);

    // Loads the item into its frame, fits it, and shows exactly that frame;
    // none hides every frame. The frame shown is returned. Errors of the item
    // propagate, with every frame hidden.
    TFrmDetailBase* ShowItem(TQlItem* item);
    // Fits every visible frame to the pane again (done on every resize of it).
    void FitVisibleFrames();

    // Edits the item in its dialog: loads it, applies the concealment, shows
    // the dialog modally and, on OK, saves and reloads the item's frame. A
    // save that fails is told and the dialog shown again with the edit. True
    // when the item was saved; false when cancelled or when the item has no
    // edit dialog. Errors of loading the item propagate.
    bool EditItem(TQlItem* item, TKeychain& keychain);

    const TItemFormRegistry& Registry() const { return m_registry; }
    // The widget the frames are laid on.
    QWidget* FrameParent() const { return m_frameParent; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_owner;
    QPointer<QWidget> m_pane;
    QPointer<QWidget> m_frameParent;
    bool m_concealed;
    TItemFormRegistry m_registry;
    std::vector<QPointer<TFrmDetailBase>> m_frames;  // one slot per row
    std::vector<QPointer<TFrmEditBase>> m_dialogs;
};

}  // namespace quillet
