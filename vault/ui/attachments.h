#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QListWidget>

#include "vault/crypt/crypt.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"

class QMimeData;

namespace quillet {

class TKeychain;

// Attachments of an item lie in a/default/files/<item uuid>/ of the vault, each
// as three files named by a new id: the data encrypted under the item's level
// key (the raw salted format), "id.def" (a property list naming the key id and
// the file name) and "id.icn" (the file type's 32 x 32 PNG icon, encrypted the
// same way). The item lists them (TQlItem::GetAttachments).

// The message the main window sends to the focused attachment list on Delete:
// a non-zero wParam asks whether deleting is allowed, 0 deletes.
inline constexpr unsigned kDeleteAttachmentsMessage = 0x8009;

// Path + "/a/default/files/" + uuid. Raises EQuillet for a malformed uuid.
std::string AttachmentFolder(const std::string& vaultPath, const std::string& itemUuid);

// The descriptor of an attachment, its values as they are (no XML escaping),
// as every reader of descriptors expects; a "</string>" inside a value, which
// no reader could find the end of, has its "<" replaced by "_".
std::string MakeAttachmentDescriptor(std::string_view keyID, std::string_view fileName);
// The file name under which an attachment is offered for saving: its last
// component only, never "." or ".." ("attachment" then).
std::string AttachmentSaveName(const std::string& fileName);
// The key id and file name of a descriptor, as they stand in it. False when a
// value is missing or the key id is not 32 hexadecimal digits.
bool ReadAttachmentDescriptor(std::string_view text, std::string& keyID, std::string& fileName);

// The item's attachments in the order TQlItem::GetAttachments gives, their
// values unescaped; descriptors whose key id is no id, or that name no file,
// are left out.
TQlAttachments GetItemAttachments(const TQlItem& item);

// The 32 x 32 PNG of the file type of the name (by its extension only).
QByteArray FileTypeIconPng(const QString& fileName);

// Stores each file as an attachment of the item, encrypted under the item's
// key (TQlItem::GetKeyID): the data file first, its icon, and the descriptor
// last, so a half-stored attachment is never listed. A file that cannot be
// read raises EQuillet and ends the run; those stored before it stay. A file
// that cannot be encrypted or written is skipped (and what was written of it
// removed). Returns how many were stored.
int AddAttachments(const std::vector<std::string>& fileNames, TKeychain& keychain, const TQlItem& item);

// The attachment's plaintext. Raises EQuillet when the data file is missing,
// empty or does not decrypt, EQlJavaScript when its level is locked.
TQlChars DecryptAttachment(TQlCrypt& crypt, const TQlAttachment& attachment);

// Deletes the three files of the attachment that exist; true when the data
// file and the descriptor are gone.
bool DeleteAttachmentFiles(const TQlAttachment& attachment);

// The attachment list of an item form: one row per attachment (file name, the
// small icon of its type, its position in GetAttachments as data), a hint when
// empty, files dropped on it are added.
class TQlAttachmentList : public QListWidget {
    Q_OBJECT
public:
    explicit TQlAttachmentList(QWidget* parent = nullptr);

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
