#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/crypt/crypt.h"
#include "vault/items/ql_items.h"

namespace quillet {

class IQlItemVault;

// Attachments of an item lie in a/default/files/<item uuid>/ of the vault, each
// as three files named by a new id: the data encrypted under the item's level
// key (the raw salted format), "id.def" (a property list naming the key id and
// the file name) and "id.icn" (the file type's 32 x 32 PNG icon, encrypted the
// same way). The item lists them (TQlItem::GetAttachments).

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

// The icon stored beside an attachment: PNG bytes for the file's name (without
// its folder); empty stores none.
using TAttachmentIconSource = std::function<std::string(const std::string& fileName)>;

// Stores each file as an attachment of the item, encrypted under the item's
// key (TQlItem::GetKeyID): the data file first, its icon, and the descriptor
// last, so a half-stored attachment is never listed. A file that cannot be
// read raises EQuillet, and a disk that refuses a write EQlFileError: either
// ends the run, the attachments stored before stay and nothing of the failed
// one does. A file that cannot be encrypted or is otherwise not written is
// skipped (and what was written of it removed). Returns how many were stored.
int AddAttachmentFiles(const std::vector<std::string>& fileNames, IQlItemVault& vault, const TQlItem& item,
                       const TAttachmentIconSource& icon = {});

// The attachment's plaintext. Raises EQuillet when the data file is missing,
// empty, damaged or not encrypted under the key the descriptor names, and
// EQlJavaScript when that key's level is locked. The files are never changed.
TQlChars DecryptAttachment(IQlItemVault& vault, const TQlAttachment& attachment);

// Deletes the three files of the attachment that exist; true when the data
// file and the descriptor are gone.
bool DeleteAttachmentFiles(const TQlAttachment& attachment);

}  // namespace quillet
