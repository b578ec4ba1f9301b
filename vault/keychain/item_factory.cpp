#include "vault/keychain/item_factory.h"

#include <fcntl.h>
#include <stdio.h>

#include <QDateTime>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "vault/files/file_procs.h"
#include "vault/files/vault_lock.h"
#include "vault/items/contents_index.h"
#include "vault/items/open_contents.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"
#include "vault/text/tw_strings.h"

namespace quillet {

namespace {

constexpr char kLoginTypeName[] = "webforms.WebForm";

// A text as the inside of a JSON string: the quote and the backslash escaped,
// and every control character too, so the file is JSON data whatever the title
// holds. Every other character (a line or paragraph separator too) stays as
// it is, so the row and the file read back what was given.
std::string JsonText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u >= 0x20) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", u);
            out += code;
        }
    }
    return out;
}

// Text read back from the engine ends at a NUL: a title or site never holds one.
std::string WithoutNul(std::string text) {
    std::erase(text, '\0');
    return text;
}

std::string Quoted(std::string_view text) {
    return "\"" + JsonText(text) + "\"";
}

}  // namespace

// --- TQlCustomFactory

TQlCustomFactory::TQlCustomFactory(TKeychain& keychain)
    : m_uuid(NewGuidString()),
      m_createdAt(LocalDateTimeToUnix(QDateTime::currentDateTime())),
      m_keychain(keychain) {}

TQlCustomFactory::~TQlCustomFactory() {
    // Never leave a file whose row was not stored.
    if (m_fileWritten && !m_saved)
        RemoveFile();
}

std::string TQlCustomFactory::GetFileName() const {
    const std::string folder = m_keychain.GetPath() + "/data/default/";
    return folder + (m_hiddenName.empty() ? m_uuid + ".quillet" : m_hiddenName);
}

void TQlCustomFactory::RemoveFile() {
    m_hold.Release();
    try {
        DeleteFileUnwatched(GetFileName(), m_keychain.Watch());
    } catch (const std::exception&) {
    }
    m_fileWritten = false;
    DropRow();
}

void TQlCustomFactory::DropRow() {
    // Only the engine's copy: the row of an item that was never stored must
    // not reach the index on disk through a later writer.
    if (m_saved)
        return;
    try {
        std::int32_t index = -1;
        if (m_keychain.EvalInteger("keychain.getIndexByID('" + m_uuid + "')", index) && index >= 0)
            m_keychain.Execute("keychain.items.splice(" + std::to_string(index) + ", 1);");
    } catch (const std::exception&) {
    }
}

void TQlCustomFactory::AddRow() {
    std::int32_t index = -1;
    if (m_keychain.EvalInteger("keychain.getIndexByID('" + m_uuid + "')", index) && index >= 0)
        return;
    // The row is JSON data in the index's own 8-bit form (UTF-8 bytes).
    const std::string rowText = "[" + Quoted(m_uuid) + "," + Quoted(m_row.typeName) + "," +
                                Quoted(WithoutNul(m_row.title)) + "," + Quoted(WithoutNul(m_row.location)) +
                                "," + std::to_string(m_createdAt) + "," + Quoted(m_row.folderUuid) +
                                ",0,\"N\"]";
    IQlObjectPtr row, items;
    if (!m_keychain.GetEngine().ParseJSON8(rowText, row) || !row)
        throw EQuillet("Error evaluating the new row of " + m_uuid + ".");
    if (!m_keychain.EvalObject("keychain.items", items) || !items ||
        !items->SetObject(std::to_string(items->GetLength()), row))
        throw EQuillet("Error evaluating keychain.items.");
}

// The new item by its title and the name its file will keep, never the
// hidden name it has until it is stored.
std::string TQlCustomFactory::InUse() const {
    return CannotSave("Quillet Data is in use by another program.");
}

std::string TQlCustomFactory::CannotSave(const std::string& why) const {
    const std::string file = m_uuid + ".quillet";
    std::string text =
        (m_row.title.empty() ? file : "\"" + m_row.title + "\" (" + file + ")") + " cannot be saved: " + why;
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

bool TQlCustomFactory::Make(const TRow& row, const TFirstFile& file, bool hidden) {
    m_row = row;
    m_row.title = WithoutNul(m_row.title);
    m_row.location = WithoutNul(m_row.location);
    if (hidden)
        m_hiddenName = "." + m_uuid + ".quillet." + NewGuidString().substr(0, 8) + ".tmp";
    try {
        if (!m_row.folderUuid.empty() && !IsValidId(m_row.folderUuid))
            throw EQuillet("\"" + m_row.folderUuid + "\" is not a valid folder id.");
        // A damaged index raises here, before anything is written. An index in
        // the printed form needs no engine: the row goes in when it is stored.
        const bool printed = IsPrintedContents(m_keychain.Caches(), m_keychain.GetContentsFileName());
        if (!printed)
            m_keychain.LoadContents();

        const std::string createdAt = std::to_string(m_createdAt);
        // Later saves keep this member order.
        std::string text =
            "{\"keyID\":" + Quoted(m_keychain.GetSL5KeyID()) + ",\"locationKey\":" + Quoted(m_row.location) +
            ",\"encrypted\":" + Quoted(file.encrypted) + ",\"typeName\":" + Quoted(m_row.typeName) +
            ",\"location\":\"\",\"uuid\":" + Quoted(m_uuid) + ",\"updatedAt\":" + createdAt +
            ",\"createdAt\":" + createdAt + ",\"title\":" + Quoted(m_row.title) +
            ",\"contentsHash\":" + Quoted(file.contentsHash) + ",\"securityLevel\":\"SL5\"";
        if (!file.members.empty())
            text += "," + file.members;
        if (!m_row.folderUuid.empty())
            text += ",\"folderUuid\":" + Quoted(m_row.folderUuid);
        text += "}";

        const std::string path = GetFileName();
        bool saved = false;
        try {
            saved = SaveTextFile(path, text, m_keychain.InUseWait(), m_keychain.Watch(), m_keychain.Disk());
        } catch (const EQlFileError& e) {
            // Named as the person knows it, not by its hidden name.
            throw EQlFileError(CannotSave(e.Cause()), e.Cause());
        }
        if (!saved)
            throw EQuillet(InUse());
        m_fileWritten = true;
        m_text = std::move(text);
        // Not held, the file is still new for some minutes: a later Follow
        // holds it.
        if (hidden)
            m_hold.Hold(path);
        if (!printed)
            AddRow();
        return true;
    } catch (const EQuillet& e) {
        m_error = e.what();
    }
    if (m_fileWritten)
        RemoveFile();
    return false;
}

void TQlCustomFactory::RestoreFile() {
    if (!m_fileWritten || m_hiddenName.empty())
        return;
    const std::string path = GetFileName();
    TVaultLock lock(path);
    if (!lock.LockWithInUseWait(m_keychain.InUseWait()))
        throw EQuillet(InUse());
    if (!std::filesystem::is_regular_file(path)) {
        // A write that fails raises with its cause.
        if (!SaveTextFile(path, m_text, m_keychain.InUseWait(), m_keychain.Watch(), m_keychain.Disk()))
            throw EQuillet(InUse());
    }
    m_hold.Hold(path);
}

void TQlCustomFactory::FileWritten() {
    if (m_hiddenName.empty())
        return;
    m_hold.Follow();
    // The text our save wrote, read back for a restore; on a failed read
    // the older text is still ours.
    std::string text = ReadTextFile(GetFileName());
    if (!text.empty())
        m_text = std::move(text);
}

bool TQlCustomFactory::SaveContents() {
    return Store({});
}

std::vector<TQlContentsText::TValue> TQlCustomFactory::RowValues() const {
    // As the engine holds the row AddRow parses.
    return {m_uuid,      m_row.typeName,   WithoutNul(m_row.title), WithoutNul(m_row.location),
            m_createdAt, m_row.folderUuid, std::int64_t{0},         std::string("N")};
}

bool TQlCustomFactory::Store(const std::function<void()>& commit) {
    if (!m_fileWritten)
        return false;
    try {
        const std::string contents = m_keychain.GetContentsFileName();
        TVaultLock lock(contents);
        if (!lock.LockWithInUseWait(m_keychain.InUseWait()))
            throw EQuillet(InUse());
        // The item's edit goes into its hidden file under the same lock, so
        // the row below is written once, with the edit's columns.
        if (commit)
            commit();
        // Read again inside the lock: what other processes wrote meanwhile stays.
        std::optional<TQlContentsText> index = TakePrintedContents(m_keychain.Caches(), contents);
        if (!index)
            m_keychain.LoadContents();
        if (!m_hiddenName.empty()) {
            // Gone all the same (a tool that ignores the hold): written again
            // as our last save left it.
            RestoreFile();
            const std::string folder = m_keychain.GetPath() + "/data/default/";
            const std::string own = folder + m_uuid + ".quillet";
            // Never over a file of that name: the new id is new.
            // Under the vault lock held here, on file systems without a
            // no-replace rename too.
            if (platform::RenameNoReplaceAt(AT_FDCWD, GetFileName(), AT_FDCWD, own) != 0)
                throw EQuillet(CannotSave(std::strerror(errno)));
            m_hiddenName.clear();
            // Under its own name no repair removes it.
            m_hold.Release();
        }
        m_row = CurrentRow();
        if (index && index->Find(m_uuid) < 0 && !index->Append(RowValues())) {
            index.reset();
            m_keychain.LoadContents();
        }
        if (index) {
            if (!SavePrintedContents(m_keychain.Caches(), contents, std::move(*index), m_keychain.InUseWait(),
                                     m_keychain.Watch(), m_keychain.Disk()))
                throw EQuillet(InUse());
        } else {
            AddRow();
            if (!m_keychain.SaveContents(true))
                throw EQuillet(InUse());
        }
        m_saved = true;
        m_error.clear();
        Stored();
        return true;
    } catch (const EQlFileError& e) {
        // Named as the person knows it, not by its hidden name or the index's.
        m_error = CannotSave(e.Cause());
    } catch (const EQuillet& e) {
        m_error = e.what();
    }
    RemoveFile();
    return false;
}

bool TQlCustomFactory::Delete() {
    m_hold.Release();
    const bool deleted = DeleteFileUnwatched(GetFileName(), m_keychain.Watch());
    m_fileWritten = false;
    DropRow();
    return deleted;
}

// --- TQlItemFactory

TQlItemFactory::TQlItemFactory(TKeychain& keychain, const std::string& folderUuid,
                               const std::string& location, const std::u16string& title,
                               const std::string& typeName, const TQlSystemCategory& category)
    : TQlItemFactory(keychain, folderUuid, location, title, typeName, category.GetItemClass()) {}

TQlItemFactory::TQlItemFactory(TKeychain& keychain, const std::string& folderUuid,
                               const std::string& location, const std::u16string& title,
                               const std::string& typeName, const TQlItemClass& itemClass)
    : TQlCustomFactory(keychain) {
    TRow row{typeName, platform::Utf16ToUtf8(title), location, folderUuid};
    TFirstFile file{{}, {}, GetOpenContents().GetDefaultOpenContents(itemClass.ClassName)};
    if (!Make(row, file, true))
        return;
    m_item = itemClass.Create(keychain, Uuid());
    m_item->SetStaged(this);
    m_item->AssignFields(typeName, title, platform::Utf8ToUtf16(location), UnixToLocalDateTime(CreatedAt()),
                         folderUuid);
}

TQlItemFactory::~TQlItemFactory() = default;

TQlCustomFactory::TRow TQlItemFactory::CurrentRow() const {
    if (!m_item)
        return TQlCustomFactory::CurrentRow();
    return {m_item->GetTypeName(), platform::Utf16ToUtf8(m_item->GetTitle()),
            platform::Utf16ToUtf8(m_item->GetLocationKey()), m_item->GetFolderUuid()};
}

void TQlItemFactory::Stored() {
    if (m_item)
        m_item->SetStaged(nullptr);
}

bool TQlItemFactory::SaveContents(TQlItemUpdate& update) {
    return Store([&update] { update.Commit(); });
}

bool TQlItemFactory::Delete() {
    const bool deleted = TQlCustomFactory::Delete();
    m_item.reset();
    return deleted;
}

TQlLoginFactory::TQlLoginFactory(TKeychain& keychain, const std::string& folderUuid,
                                 const std::string& location, const std::u16string& title,
                                 const TQlSystemCategory& category)
    : TQlItemFactory(keychain, folderUuid, location, title, kLoginTypeName, category) {}

TQlLoginFactory::TQlLoginFactory(TKeychain& keychain, const std::string& folderUuid,
                                 const std::string& location, const std::u16string& title)
    : TQlItemFactory(keychain, folderUuid, location, title, kLoginTypeName, QlLoginClass) {}

// --- TQlFolderFactory

TQlFolderFactory::TQlFolderFactory(TKeychain& keychain, const std::string& parentUuid,
                                   const std::u16string& title, TQlCategories& categories)
    : TQlCustomFactory(keychain) {
    TFirstFile file;
    // The empty secure part; a locked vault leaves it empty, which reads the same.
    try {
        const TQlChars bytes = ByteListToChars(keychain.GetCrypt().EncryptItem("{}", keychain.GetSL5KeyID()));
        if (!bytes.empty()) {
            file.encrypted = EncodeBase64(bytes);
            file.encrypted.push_back('\0');
        }
    } catch (const EQuillet&) {
        file.encrypted.clear();
    }
    try {
        file.contentsHash = GetOpenContents().GetContentsHash(keychain.GetEngine(), false, "SL5", parentUuid,
                                                              u"", title, kFolderTypeName);
    } catch (const EQuillet& e) {
        SetError(e.what());
        return;
    }
    if (!Make({kFolderTypeName, platform::Utf16ToUtf8(title), "", parentUuid}, file))
        return;
    m_folder = std::make_unique<TQlUserFolder>(categories, parentUuid, Uuid());
}

TQlFolderFactory::~TQlFolderFactory() = default;

bool TQlFolderFactory::Delete() {
    const bool deleted = TQlCustomFactory::Delete();
    m_folder.reset();
    return deleted;
}

// --- Bytes of files and streams

TQlChars FileToChars(const std::string& fileName) {
    std::error_code ec;
    if (std::filesystem::is_directory(fileName, ec))
        throw EQuillet("Cannot read file \"" + fileName + "\": it is a folder.");
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw EQuillet("Cannot open file \"" + fileName + "\".");
    TQlChars bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw EQuillet("Cannot read file \"" + fileName + "\".");
    return bytes;
}

TQlChars StreamToChars(std::istream& stream) {
    stream.clear();
    stream.seekg(0, std::ios::beg);
    if (stream.fail())
        stream.clear();  // cannot seek: what is left
    TQlChars bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        throw EQuillet("Cannot read the stream.");
    return bytes;
}

}  // namespace quillet
