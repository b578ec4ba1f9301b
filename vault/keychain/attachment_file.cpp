#include "vault/keychain/attachment_file.h"

#include <filesystem>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file.h"
#include "vault/items/item_vault.h"
#include "vault/keychain/item_factory.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace fs = std::filesystem;

namespace {

constexpr char kDescriptorHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>encrypted</key>\n"
    "\t<true/>\n"
    "\t<key>encryptionKey</key>\n"
    "\t<string>";
constexpr char kDescriptorMiddle[] =
    "</string>\n"
    "\t<key>filename</key>\n"
    "\t<string>";
constexpr char kDescriptorTail[] =
    "</string>\n"
    "</dict>\n"
    "</plist>\n";

// Values stand in the descriptor as they are, which every reader of the format
// expects; only a closing tag inside one could not be read back, so its "<"
// gives way there.
std::string DescriptorValue(std::string_view text) {
    std::string out(text);
    const std::string lower = platform::FoldedCtype(out);
    for (std::size_t at = lower.find("</string>"); at != std::string::npos;
         at = lower.find("</string>", at + 1))
        out[at] = '_';
    return out;
}

// The string value that follows the key, by plain text search.
bool FindStringValue(std::string_view text, std::string_view key, std::string& value) {
    const std::string keyTag = "<key>" + std::string(key) + "</key>";
    std::size_t pos = text.find(keyTag);
    if (pos == std::string_view::npos)
        return false;
    pos = text.find("<string>", pos + keyTag.size());
    if (pos == std::string_view::npos)
        return false;
    pos += 8;
    const std::size_t end = text.find("</string>", pos);
    if (end == std::string_view::npos)
        return false;
    value = std::string(text.substr(pos, end - pos));
    return true;
}

std::string BaseName(const std::string& fileName) {
    return fs::path(fileName).filename().string();
}

// Removes what was written of an attachment that could not be stored whole.
void RemovePartial(const std::string& path) {
    RemoveFile(path);
    RemoveFile(path + ".icn");
}

// The bytes of the level key of the id, straight from the engine: the key
// never rests in a script variable.
TQlChars LevelKeyOf(IQlItemVault& vault, const std::string& keyID) {
    TQlChars key;
    // The id is checked by the caller: nothing but 32 hexadecimal digits reaches the script.
    if (!vault.GetEngine().EvalBytes("GibberishAES.s2a(keychain.getEncryptionKey('" + keyID + "'))", key) ||
        key.empty()) {
        platform::crypt2::Wipe(key);
        throw EQuillet("The key of the attachment cannot be found in this vault.");
    }
    return key;
}

}  // namespace

std::string AttachmentFolder(const std::string& vaultPath, const std::string& itemUuid) {
    if (!IsValidId(itemUuid))
        throw EQuillet("The item id \"" + itemUuid + "\" is not valid.");
    return vaultPath + "/a/default/files/" + itemUuid;
}

std::string MakeAttachmentDescriptor(std::string_view keyID, std::string_view fileName) {
    return kDescriptorHead + DescriptorValue(keyID) + kDescriptorMiddle + DescriptorValue(fileName) +
           kDescriptorTail;
}

std::string AttachmentSaveName(const std::string& fileName) {
    std::string name = fileName;
    if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.empty() || name == "." || name == "..")
        return "attachment";
    return name;
}

bool ReadAttachmentDescriptor(std::string_view text, std::string& keyID, std::string& fileName) {
    std::string key;
    std::string name;
    if (!FindStringValue(text, "encryptionKey", key) || !FindStringValue(text, "filename", name))
        return false;
    // The key id reaches a script statement: nothing but an id gets that far.
    if (!IsValidId(key))
        return false;
    keyID = key;
    fileName = name;
    return true;
}

TQlAttachments GetItemAttachments(const TQlItem& item) {
    TQlAttachments result;
    TQlAttachments listed;
    item.GetAttachments(listed);
    for (TQlAttachment& a : listed) {
        // The key id reaches a script statement: nothing but an id gets that far.
        if (IsValidId(a.EncryptionKey) && !a.FileName.empty() &&
            IsValidId(fs::path(a.Path).filename().string()))
            result.push_back(std::move(a));
    }
    return result;
}

int AddAttachmentFiles(const std::vector<std::string>& fileNames, IQlItemVault& vault, const TQlItem& item,
                       const TAttachmentIconSource& icon) {
    const std::string folder = AttachmentFolder(vault.GetPath(), item.GetUuid());
    try {
        platform::OpenFolderBelow(vault.GetPath(), folder, true);
    } catch (const EQlFileError& e) {
        throw EQlFileError("Cannot create folder \"" + folder + "\": " + e.Cause() + ".", e.Cause());
    }
    TQlCrypt& crypt = vault.GetCrypt();
    const platform::Disk disk = vault.Disk();
    int stored = 0;
    for (const std::string& fileName : fileNames) {
        const std::string keyID = item.GetKeyID();
        std::string data;
        {
            TQlChars bytes = FileToChars(fileName);
            const platform::crypt2::ScopedWipe wipeBytes(bytes);
            std::string plain(bytes.begin(), bytes.end());
            const platform::crypt2::ScopedWipe wipePlain(plain);
            data = crypt.EncryptItem(plain, keyID);
        }
        if (data.empty())
            continue;
        const std::string id = NewGuidString();
        const std::string path = folder + "/" + id;
        const TQlChars cipher = ByteListToChars(data);
        try {
            if (!SaveTextFile(path, std::string(cipher.begin(), cipher.end()), {}, nullptr, disk))
                continue;
            const std::string png = icon ? icon(BaseName(fileName)) : std::string();
            if (!png.empty()) {
                const TQlChars encrypted = ByteListToChars(crypt.EncryptItem(png, keyID));
                if (!encrypted.empty())
                    SaveTextFile(path + ".icn", std::string(encrypted.begin(), encrypted.end()), {}, nullptr,
                                 disk);
            }
            if (!SaveTextFile(path + ".def", MakeAttachmentDescriptor(keyID, BaseName(fileName)), {}, nullptr,
                              disk)) {
                RemovePartial(path);
                continue;
            }
        } catch (const EQlFileError&) {
            // A full or read-only disk fails every later file too: the user learns why.
            RemovePartial(path);
            throw;
        } catch (const EQuillet&) {
            RemovePartial(path);
            continue;
        }
        ++stored;
    }
    return stored;
}

TQlChars DecryptAttachment(IQlItemVault& vault, const TQlAttachment& attachment) {
    if (!IsValidId(attachment.EncryptionKey))
        throw EQuillet("The attachment \"" + attachment.FileName + "\" names no valid key.");
    std::error_code ec;
    if (!fs::is_regular_file(attachment.Path, ec))
        throw EQuillet("The data file of the attachment \"" + attachment.FileName + "\" is missing.");
    const TQlChars bytes = FileToChars(attachment.Path);
    if (bytes.empty())
        throw EQuillet("The data file of the attachment \"" + attachment.FileName + "\" is empty.");
    TQlChars key = LevelKeyOf(vault, attachment.EncryptionKey);
    const platform::crypt2::ScopedWipe wipeKey(key);
    // Told apart from data that decrypts to nothing: a damaged file or another
    // key must never pass for an empty attachment.
    TQlChars plain;
    if (!DecryptWithKeyBytes(bytes, key, plain))
        throw EQuillet("The attachment \"" + attachment.FileName +
                       "\" cannot be decrypted: its data file is damaged or was encrypted with another key.");
    return plain;
}

bool DeleteAttachmentFiles(const TQlAttachment& attachment) {
    std::error_code ec;
    for (const char* ext : {"", ".def", ".icn"}) {
        const std::string path = attachment.Path + ext;
        if (fs::exists(path, ec))
            DeleteFileUnwatched(path);
    }
    return !fs::exists(attachment.Path, ec) && !fs::exists(attachment.Path + ".def", ec);
}

}  // namespace quillet
