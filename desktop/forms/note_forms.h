#pragma once

#include <QPlainTextEdit>

#include <functional>
#include <memory>
#include <string>

#include "desktop/forms/attachment_list.h"
#include "desktop/forms/edit_base.h"

class QLabel;

namespace quillet {

class TKeychain;
class TQlCategories;
class TQlItem;
class TQlItemFactory;

// Sent (as an event of this type) to every scroll area around a note memo that
// takes the focus: the next scroll of a control into view is skipped, so the
// item pane does not jump.
inline constexpr int kSkipScrollInViewMessage = 0x800C;

// The read-only memo of the note frame: it tells the scroll areas around it
// before it takes the focus.
class TNoteMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TNoteMemo(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
};

// A secure note in the item pane: its text in full, its attachments and when
// it was made and last changed.
class TFrmNoteDetail : public TFrmAttachmentDetail {
    Q_OBJECT
public:
    explicit TFrmNoteDetail(TQlFormServices services, QWidget* parent = nullptr);
    ~TFrmNoteDetail() override;

    TNoteMemo* edtNote = nullptr;
    QLabel* lblCreated = nullptr;
    QLabel* lblModified = nullptr;

    void LoadItem(TQlItem* item) override;
    TItemClassTest ItemClass() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Relayout();
    bool m_layingOut = false;
};

// Edits the title and the text of a secure note; also the dialog of a new one.
class TFrmNoteEdit : public TFrmEditBase {
    Q_OBJECT
public:
    explicit TFrmNoteEdit(TQlFormServices services, QWidget* owner = nullptr);
    ~TFrmNoteEdit() override;

    QLabel* lblNote = nullptr;
    QPlainTextEdit* edtNote = nullptr;

    void LoadItem(TQlItem* item) override;
    TItemClassTest ItemClass() const override;
    // The title and the text, without trailing blanks and line breaks.
    void SaveItem() override;

    static constexpr int kClientWidth = 394;
    static constexpr int kClientHeight = 287;
};

// Runs the dialog of a new item that the maker's factory makes: Cancel leaves
// the vault as it was; OK stores the item's row and then the dialog's values.
// A save that fails is told and the dialog shown again with what the user
// entered (a factory that lost its file to the failure is replaced, and
// `keepEdits` moves the dialog's values onto the replacement's item). Returns
// the new item's uuid, empty on Cancel (an item whose row was stored before a
// later step failed stays, and its uuid is returned). A factory that cannot make the item
// raises EQuillet with its reason.
using TItemFactoryMaker = std::function<std::unique_ptr<TQlItemFactory>()>;
std::string RunNewItemDialog(TFrmEditBase& dialog, TKeychain& keychain, const TItemFactoryMaker& make,
                             const std::function<void(TQlItem* item)>& keepEdits);

// Asks for a new secure note in the folder (empty for none) and stores it.
// Returns its uuid, or empty when the user cancelled.
std::string NewNote(TQlFormServices services, QWidget* owner, TKeychain& keychain, TQlCategories& categories,
                    const std::string& folderUuid);

}  // namespace quillet
