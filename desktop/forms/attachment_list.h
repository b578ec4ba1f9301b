#pragma once

#include <QPointer>

#include "desktop/forms/detail_base.h"
#include "desktop/forms/form_services.h"

class QLabel;
class QPlainTextEdit;

namespace quillet {

class IQlDialogs;
class TQlAttachmentList;
class TQlItem;

// A detail frame that shows the attachments of its item in `lvAttachments`:
// files dropped over the list are encrypted into the item, a double click
// saves the selected one where the user chooses, and the main window's delete
// message deletes it. The kinds of items place the list in their layout and
// call LoadAttachments from their LoadItem.
class TFrmAttachmentDetail : public TFrmDetailBase {
    Q_OBJECT
public:
    // dialogs: the save dialog and where a failed save or drop is told.
    explicit TFrmAttachmentDetail(IQlDialogs& dialogs, QWidget* parent = nullptr);
    ~TFrmAttachmentDetail() override;

    TQlAttachmentList* lvAttachments = nullptr;

    // Copy over the list, nothing elsewhere on the frame.
    bool DropTargetDragOver(const QPoint& screen, Qt::DropAction& effect) override;
    // Encrypts the dropped files into the item shown. False (and the effect
    // none) when there is no item or the files could not be stored; the user
    // has been told why.
    bool DropTargetDrop(const QMimeData* data, const QPoint& screen, Qt::DropAction& effect) override;

    // The item whose attachments are shown; none before the first load.
    TQlItem* AttachmentItem() const { return m_item; }
    // Saves a decrypted copy of the selected attachment where the user
    // chooses; nothing when none is selected.
    void SaveSelectedAttachment();

protected:
    // Keeps the item and shows its attachments; none empties the list.
    void LoadAttachments(TQlItem* item);

private:
    IQlDialogs& m_dialogs;
    TQlItem* m_item = nullptr;
};

// Makes a read-only memo exactly as high as the lines it shows (at least one).
void MemoLinesHeight(QPlainTextEdit* memo);

// The layout of the note, login and wallet frames: the control goes 6 px below
// the bottom of the one above, its caption (if any) 3 px lower than its top.
// Returns the control's bottom.
int PlaceBelow(const QWidget* above, QWidget* control, QLabel* caption = nullptr);
// The frame ends 6 px below its last control.
void EndFrameBelow(QWidget* frame, const QWidget* last);

}  // namespace quillet
