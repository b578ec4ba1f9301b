#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QListWidget>

#include "vault/items/ql_items.h"
#include "vault/keychain/attachment_file.h"
#include "vault/keychain/item_factory.h"
#include "vault/ui/ql_dialogs.h"

class QMimeData;

namespace quillet {

class TKeychain;

// The message the main window sends to the focused attachment list on Delete:
// a non-zero wParam asks whether deleting is allowed, 0 deletes.
inline constexpr unsigned kDeleteAttachmentsMessage = 0x8009;

// The 32 x 32 PNG of the file type of the name (by its extension only).
QByteArray FileTypeIconPng(const QString& fileName);

// Stores each file as an attachment of the item (AddAttachmentFiles) with the
// icon of its file type. Returns how many were stored.
int AddAttachments(const std::vector<std::string>& fileNames, TKeychain& keychain, const TQlItem& item);

// The attachment list of an item form: one row per attachment (file name, the
// small icon of its type, its position in GetAttachments as data), a hint when
// empty, files dropped on it are added. Its questions and errors, and those
// of SaveAttachmentAs and DropAttachments on it, go through the dialogs given.
class TQlAttachmentList : public QListWidget {
    Q_OBJECT
public:
    explicit TQlAttachmentList(IQlDialogs& dialogs, QWidget* parent = nullptr);

    // Shows the item's attachments. Files dropped on the list are added to
    // this item: the item form keeps it alive while the list shows it.
    void LoadAttachments(const TQlItem& item);
    // Asks, then deletes the selected attachment's files and reloads.
    void DeleteAttachment(const TQlItem& item);
    void DrawDropHint(QPainter& painter, const QRect& rect);
    bool ContainsScreenPoint(const QPoint& screenPoint) const;

    // The selected row's attachment; false when none is selected or the row is stale.
    bool SelectedAttachment(TQlAttachment& attachment) const;
    const TQlAttachments& Attachments() const { return m_attachments; }
    const TQlItem* Item() const { return m_item; }
    IQlDialogs& DialogService() const { return m_dialogs; }

    // The main window's delete message.
    long DeleteAttachmentsMessage(unsigned long wParam);

    std::function<void(QObject* sender, bool& allowed)> OnCanDelete;
    std::function<void(QObject* sender)> OnDelete;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    IQlDialogs& m_dialogs;
    const TQlItem* m_item = nullptr;
    TQlAttachments m_attachments;
};

// Saves a decrypted copy of the selected attachment where the user chooses.
// Reports a file that does not decrypt with an error box; nothing is changed.
void SaveAttachmentAs(QWidget* owner, TQlAttachmentList& list, TKeychain& keychain, const TQlItem& item);

// Adds the local files of dropped data to the item, under a progress dialog,
// and reloads the list. Returns how many were stored.
int DropAttachments(QWidget* owner, TQlAttachmentList& list, TKeychain& keychain, const QMimeData& data,
                    const TQlItem& item);

}  // namespace quillet
