/*
 * Reads the supported import files and turns each login in them into a TQlImportNode. File bytes
 * come in through ReadFileBytes, are decoded to UTF-16 by byte-order mark or by a UTF-8 check, and
 * then go to one of three readers: delimited text split into rows, a RoboForm HTML page searched
 * for class markers, or JSON lines parsed one object per line. Each reader keeps a cursor that
 * starts before the first record; ReadRecord checks HasNext, calls Next and then reads fields and
 * values at the cursor, so those calls must come in that order. Open begins with the base Open,
 * which calls Close and so drops what an earlier Open read. Secret text is held in SecretU16 or
 * wiped with WipeText when a reader closes.
 */
#include "desktop/import_readers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/code_page.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/items/login_fields.h"
#include "vault/scan/keychain_scans.h"
#include "vault/text/tw_unicode.h"

namespace quillet {

namespace {

// Each filter is a description and a pattern list joined by "|"; GetImportClasses offers them in
// this order.
const QString kCsvFilter = QStringLiteral("Delimited text (*.csv;*.txt)|*.csv;*.txt");
const QString kRoboFormFilter = QStringLiteral("RoboForm Passcards export (*.htm;*.html)|*.htm;*.html");
const QString kQlifFilter = QStringLiteral("Quillet Interchange Format (*.qlif)|*.qlif");

std::string ReadFileBytes(const std::string& fileName) {
    // The folder test comes first so that a folder gets its own message instead of an open or read
    // error.
    std::error_code ec;
    if (std::filesystem::is_directory(fileName, ec))
        throw EQuillet("Cannot read \"" + fileName + "\": it is a folder.");
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw EQuillet("Cannot open \"" + fileName + "\": " + std::strerror(errno));
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw EQuillet("Cannot read \"" + fileName + "\".");
    return bytes;
}

std::u16string DecodeImportBytes(const std::string& bytes) {
    std::istringstream stream(bytes);
    const TTextEncoding encoding = DetectByteOrderMark(stream);
    if (encoding != teCodePage) {
        TTextEncoding used = encoding;
        // Detection may have moved the stream or set its flags; clearing and rewinding lets
        // ReadStreamText see the whole file.
        stream.clear();
        stream.seekg(0);
        return ReadStreamText(stream, used, true);
    }
    // Files without a mark come from programs of both worlds.
    return platform::Utf8OrCodePageToUtf16(bytes);
}

bool IsBlank(char16_t c) {
    // Every code unit up to the space counts as blank, so tab, CR, LF and NUL do too.
    return c <= u' ';
}

bool IsBlankText(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), IsBlank);
}

bool IsLineBreak(char16_t c) {
    return c == u'\r' || c == u'\n';
}

// Passes over the line break at pos (CR LF, CR or LF), if any.
std::size_t SkipLineBreak(const std::u16string& text, std::size_t pos) {
    // CR LF is passed over as one break: in "a\r\nb" with pos 1 the result is 3, not 2.
    if (pos < text.size() && text[pos] == u'\r') {
        ++pos;
        if (pos < text.size() && text[pos] == u'\n')
            ++pos;
    } else if (pos < text.size() && text[pos] == u'\n') {
        ++pos;
    }
    return pos;
}

std::size_t LineEnd(const std::u16string& text, std::size_t pos) {
    while (pos < text.size() && !IsLineBreak(text[pos]))
        ++pos;
    return pos;
}

// The files hold passwords: what was read of them goes from memory.
using platform::crypt2::SecretU16;
using platform::crypt2::WipeText;

}  // namespace

// Raises whatever ReadFileBytes raises; decoding itself does not throw here.
std::u16string ReadImportText(const std::string& fileName) {
    return DecodeImportBytes(ReadFileBytes(fileName));
}

// --- TQlImport

bool TQlImport::ReadRecord(TQlImportNode& node) {
    // The node is cleared first, so at the end of the file the caller gets an empty node along
    // with false.
    node.Clear();
    if (!HasNext())
        return false;
    // Next must come before any read, since the cursor starts before the first record.
    Next();
    ReadFields(node.Fields);
    node.Trashed = IsTrashed();
    GetValue(vkTitle, node.Title);
    GetValue(vkFolder, node.Folder);
    GetValue(vkLocation, node.Location);
    std::u16string notes;
    GetValue(vkNotes, notes);
    // The notes are read into a plain string and then moved into SecretU16 at once.
    node.Notes = SecretU16(std::move(notes));
    return true;
}

// --- TQlColumnImport

int TQlColumnImport::ColumnOfRole(std::uint8_t role) const {
    // The first column with the role wins; -1 means no column has it.
    for (std::size_t i = 0; i < Columns.size(); ++i)
        if (Columns[i].Role == role)
            return static_cast<int>(i);
    return -1;
}

bool TQlColumnImport::ReadRecord(TQlImportNode& node) {
    node.Clear();
    if (!HasNext())
        return false;
    Next();
    const auto value = [this](std::uint8_t role, std::u16string& text) {
        // Clearing first also makes it valid to reuse text after it was moved into a SecretU16
        // below.
        text.clear();
        const int column = ColumnOfRole(role);
        if (column >= 0)
            GetColumnValue(column, text);
        // The result says whether a column has the role, not whether the value is non-empty; a
        // username column with an empty cell still adds a username field.
        return column >= 0;
    };
    value(crTitle, node.Title);
    if (FolderSeparator != 0) {
        // The title is cut at its last separator: "Work/Mail/Gmail" with "/" gives folder
        // "Work/Mail" and title "Gmail".
        const std::size_t cut = node.Title.rfind(FolderSeparator);
        if (cut != std::u16string::npos) {
            node.Folder = node.Title.substr(0, cut);
            node.Title.erase(0, cut + 1);
        }
    }
    value(crLocation, node.Location);
    std::u16string text;
    value(crDescription, text);
    node.Notes = SecretU16(std::move(text));
    if (value(crUserName, text)) {
        TQlImportField field;
        field.value = platform::crypt2::SecretU16(std::move(text));
        // With no name column, or an empty name, the field is called "username".
        if (!value(crUserNameFieldName, field.name) || field.name.empty())
            field.name = u"username";
        field.designation = fdUsername;
        node.Fields.push_back(std::move(field));
    }
    if (value(crPassword, text)) {
        TQlImportField field;
        field.value = platform::crypt2::SecretU16(std::move(text));
        if (!value(crPasswordFieldName, field.name) || field.name.empty())
            field.name = u"password";
        field.designation = fdPassword;
        node.Fields.push_back(std::move(field));
    }
    return true;
}

// --- Delimited text

std::vector<std::vector<std::u16string>> SplitDelimitedText(const std::u16string& source, char16_t& delimiter,
                                                            bool headerOnly) {
    // The work is done on a copy held in SecretU16, so the secrets in it are wiped when the copy
    // goes; NULs are removed from it.
    SecretU16 copy{std::u16string(source)};
    std::u16string& text = copy.Edit();
    std::erase(text, u'\0');
    std::size_t pos = 0;
    // Physical line numbers, counted for the error message about an unclosed quote.
    int line = 1;
    // Comments and blank lines above the header.
    while (pos < text.size()) {
        const std::size_t end = LineEnd(text, pos);
        const std::u16string_view physical(text.data() + pos, end - pos);
        // Only lines above the header are tested for "#"; once rows begin, a "#" line is an
        // ordinary row.
        if (!IsBlankText(physical) && physical.front() != u'#')
            break;
        pos = SkipLineBreak(text, end);
        ++line;
    }
    if (delimiter == 0) {
        const std::u16string_view header(text.data() + pos, LineEnd(text, pos) - pos);
        // Tab beats comma, and comma beats semicolon: a header "a,b\tc" gives tab, and a header
        // with neither gives ";".
        delimiter = header.find(u'\t') != std::u16string_view::npos  ? u'\t'
                    : header.find(u',') != std::u16string_view::npos ? u','
                                                                     : u';';
    }

    std::vector<std::vector<std::u16string>> rows;
    while (pos < text.size()) {
        const std::size_t rowStart = pos;
        std::vector<std::u16string> fields;
        for (;;) {
            std::u16string field;
            if (pos < text.size() && text[pos] == u'"') {
                // A quoted value runs to its closing quote, line breaks and all;
                // a doubled quote stands for one.
                const int opened = line;
                ++pos;
                for (;;) {
                    if (pos >= text.size())
                        throw EQuillet("The file is damaged: the quoted value that begins on line " +
                                       std::to_string(opened) + " is never closed.");
                    const char16_t c = text[pos];
                    if (c == u'"') {
                        if (pos + 1 < text.size() && text[pos + 1] == u'"') {
                            field += u'"';
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    // CR LF counts as one line, and a lone CR or LF as one each.
                    if (c == u'\n' || (c == u'\r' && (pos + 1 >= text.size() || text[pos + 1] != u'\n')))
                        ++line;
                    field += c;
                    ++pos;
                }
            }
            // Unquoted text, or what follows a closing quote, up to the delimiter.
            while (pos < text.size() && text[pos] != delimiter && !IsLineBreak(text[pos]))
                field += text[pos++];
            fields.push_back(std::move(field));
            if (pos < text.size() && text[pos] == delimiter) {
                ++pos;
                continue;
            }
            break;
        }
        const std::u16string_view raw(text.data() + rowStart, pos - rowStart);
        pos = SkipLineBreak(text, pos);
        ++line;
        // A row of only blanks is dropped, but a row such as ",," holds delimiters and is kept as
        // empty fields.
        if (IsBlankText(raw))
            continue;
        rows.push_back(std::move(fields));
        if (headerOnly)
            break;
    }
    return rows;
}

TQlImportCSV::TQlImportCSV(std::string fileName) : TQlColumnImport(std::move(fileName)) {
    std::error_code ec;
    // A missing file leaves Columns empty and Delimiter 0 instead of raising; any other read
    // failure raises.
    if (!std::filesystem::exists(FileName(), ec))
        return;
    char16_t delimiter = 0;
    const SecretU16 text(ReadImportText(FileName()));
    auto rows = SplitDelimitedText(text.Get(), delimiter, true);
    // The detected delimiter is kept even when the file has no rows, so Open splits with the same
    // one.
    Delimiter = delimiter;
    if (rows.empty())
        return;
    for (std::u16string name : rows.front()) {
        // Names in apostrophes lose them, as names in double quotes do.
        if (name.size() >= 2 && name.front() == u'\'' && name.back() == u'\'')
            name = name.substr(1, name.size() - 2);
        // Every column starts without a role; the user sets roles before Open.
        Columns.push_back({std::move(name), crNone});
    }
}

QString TQlImportCSV::GetFilter() const {
    return kCsvFilter;
}

void TQlImportCSV::Open() {
    // The base Open calls Close, which wipes and drops rows from an earlier Open.
    TQlColumnImport::Open();
    char16_t delimiter = Delimiter;
    const SecretU16 text(ReadImportText(FileName()));
    // The header row is kept as the first row, so the first ReadRecord returns it.
    m_lines = SplitDelimitedText(text.Get(), delimiter);
    // -1 so that the first Next points at row 0.
    m_rowIndex = -1;
}

TQlImportCSV::~TQlImportCSV() {
    Close();
}

void TQlImportCSV::Close() {
    for (auto& row : m_lines)
        for (std::u16string& field : row)
            WipeText(field);
    m_lines.clear();
    m_rowIndex = -1;
}

bool TQlImportCSV::HasNext() const {
    // With 3 rows and m_rowIndex at 1 this is 2 < 3: one more row.
    return m_rowIndex + 1 < static_cast<int>(m_lines.size());
}

void TQlImportCSV::Next() {
    ++m_rowIndex;
}

void TQlImportCSV::GetColumnValue(int column, std::u16string& text) {
    text.clear();
    // Outside a row, or past the row's last field, the value is empty.
    if (m_rowIndex < 0 || m_rowIndex >= static_cast<int>(m_lines.size()))
        return;
    const auto& row = m_lines[static_cast<std::size_t>(m_rowIndex)];
    if (column >= 0 && column < static_cast<int>(row.size()))
        text = row[static_cast<std::size_t>(column)];
}

// --- RoboForm

std::u16string DecodeHtmlEntities(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char16_t c = text[pos];
        const std::size_t semi = c == u'&' ? text.find(u';', pos + 1) : std::u16string::npos;
        // A reference needs a ";" at most ten places after "&"; otherwise the "&" is copied and
        // the scan goes on with the next character.
        if (semi == std::u16string::npos || semi - pos > 10) {
            out += c;
            ++pos;
            continue;
        }
        const QString name = QString::fromStdU16String(text.substr(pos + 1, semi - pos - 1));
        char32_t code = 0;
        bool ok = true;
        if (name == u"amp")
            code = U'&';
        else if (name == u"lt")
            code = U'<';
        else if (name == u"gt")
            code = U'>';
        else if (name == u"quot")
            code = U'"';
        else if (name == u"apos")
            code = U'\'';
        else if (platform::StartsWithTextUnicodeFolded(name, QStringLiteral("#x")) && name.size() > 2)
            code = name.mid(2).toUInt(&ok, 16);
        else if (name.startsWith(u'#') && name.size() > 1)
            code = name.mid(1).toUInt(&ok, 10);
        else
            ok = false;
        // Only characters: no NUL, no half of a surrogate pair.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += c;
            ++pos;
            continue;
        }
        // fromUcs4 writes a code point above 0xFFFF as a surrogate pair.
        out += QString::fromUcs4(&code, 1).toStdU16String();
        // Decoding is not repeated: "&amp;lt;" gives "&lt;".
        pos = semi + 1;
    }
    return out;
}

QString TQlImportRoboForm::GetFilter() const {
    return kRoboFormFilter;
}

void TQlImportRoboForm::Open() {
    TQlImport::Open();
    // The whole page is kept in memory and searched by text; nothing builds a tree from the HTML.
    m_text = ReadImportText(FileName());
    m_position = std::u16string::npos;
}

TQlImportRoboForm::~TQlImportRoboForm() {
    Close();
}

void TQlImportRoboForm::Close() {
    WipeText(m_text);
    m_position = std::u16string::npos;
}

std::size_t TQlImportRoboForm::NextCaption() const {
    // The search starts one place past the current caption, so that caption is not found again.
    const std::size_t from = m_position == std::u16string::npos ? 0 : m_position + 1;
    return m_text.find(u"class=caption", from);
}

bool TQlImportRoboForm::HasNext() const {
    return NextCaption() != std::u16string::npos;
}

void TQlImportRoboForm::Next() {
    m_position = NextCaption();
}

std::u16string TQlImportRoboForm::TagText(std::size_t p) const {
    // When p points inside an opening tag, the first ">" ends that tag and the text runs to the
    // next "</".
    const std::size_t open = m_text.find(u'>', p);
    if (open == std::u16string::npos)
        return {};
    const std::size_t close = m_text.find(u"</", open + 1);
    if (close == std::u16string::npos)
        return {};
    QString inner = QString::fromStdU16String(m_text.substr(open + 1, close - open - 1));
    inner.remove(QStringLiteral("<WBR>"), Qt::CaseInsensitive);
    return DecodeHtmlEntities(platform::ToU16String(inner));
}

void TQlImportRoboForm::ReadFields(TQlImportFields& fields) {
    fields.clear();
    if (m_position == std::u16string::npos)
        return;
    const std::size_t nextCaption = NextCaption();
    // Field pairs are looked for only between this caption and the next one.
    std::size_t a = m_position + 1;
    for (;;) {
        const std::size_t b = m_text.find(u"class=field", a);
        if (b == std::u16string::npos || b > nextCaption)
            break;
        const std::size_t d = m_text.find(u"class=wordbreakfield", a);
        if (d == std::u16string::npos || d > nextCaption)
            break;
        fields.push_back({TagText(b), TagText(d), fdNone});
        // The search moves past both markers found, so each pair is taken once.
        a = std::max(b, d) + 1;
    }
    if (fields.empty())
        return;
    if (fields.size() == 1) {
        // A card with a single field takes it as the password.
        fields[0].designation = fdPassword;
        return;
    }
    // When no name looks like a password, the second field is taken as the password.
    std::size_t password = 1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (NamedLikePassword(fields[i].name)) {
            password = i;
            break;
        }
    }
    fields[password].designation = fdPassword;
    std::size_t user = std::u16string::npos;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != password && NamedLikeUsername(fields[i].name)) {
            user = i;
            break;
        }
    }
    // With no username-like name, the field before the password is used: for fields [Login, Pass,
    // X] with no telling names, password is 1 and user is 0; a password at 0 leaves no username.
    if (user == std::u16string::npos && password > 0)
        user = password - 1;
    if (user != std::u16string::npos)
        fields[user].designation = fdUsername;
}

void TQlImportRoboForm::GetValue(TValueKind kind, std::u16string& text) {
    text.clear();
    if (m_position == std::u16string::npos)
        return;
    switch (kind) {
        case vkTitle:
        case vkFolder: {
            const std::u16string caption = TagText(m_position);
            // The caption is split at its last backslash: "Banks\MyBank" gives folder "Banks" and
            // title "MyBank".
            const std::size_t cut = caption.rfind(u'\\');
            if (kind == vkTitle)
                text = cut == std::u16string::npos ? caption : caption.substr(cut + 1);
            else if (cut != std::u16string::npos)
                text = caption.substr(0, cut);
            break;
        }
        case vkLocation: {
            const std::size_t sub = m_text.find(u"class=subcaption", m_position);
            // A subcaption that belongs to a later card does not count.
            if (sub != std::u16string::npos && sub < NextCaption())
                text = TagText(sub);
            break;
        }
        case vkNotes:
            // This format gives no notes.
            break;
    }
}

// --- The interchange format

namespace {

// A member as text: strings as they are, numbers and booleans as written;
// null, a missing member, objects and arrays read as empty.
std::u16string TextOf(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return platform::ToU16String(value.toString());
        case QJsonValue::Bool:
            return value.toBool() ? u"true" : u"false";
        case QJsonValue::Double:
            // A number goes through QVariant's text form.
            return platform::ToU16String(value.toVariant().toString());
        default:
            return {};
    }
}

}  // namespace

bool IsImportUuid(const std::string& uuid) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (uuid.size() == 32)
        return std::all_of(uuid.begin(), uuid.end(), hex);
    if (uuid.size() != 36)
        return false;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // In the dashed form, positions 8, 13, 18 and 23 must be dashes and all others hex digits.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? uuid[i] != '-' : !hex(uuid[i]))
            return false;
    }
    return true;
}

std::vector<std::string> ListImportAttachments(const std::string& folder, const std::string& uuid) {
    // The uuid comes from the file: only an id names a folder.
    if (!IsImportUuid(uuid))
        return {};
    const std::string attachments = folder + "/attachments/" + uuid;
    platform::UniqueFd dir;
    try {
        dir = platform::OpenFolderBelow(folder, attachments, false);
    } catch (const EQuillet&) {
        return {};  // missing, or a link on the way
    }
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // listed and dir stays open for fstatat.
    const int listFd = ::dup(dir.Get());
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0)
            ::close(listFd);
        return {};
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(list)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW makes a link show as a link, so only regular files are kept and
        // links are left out.
        if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    ::closedir(list);
    // Sorting gives the same order on every run, whatever order readdir returns.
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(attachments + "/" + name);
    return paths;
}

QString TQlImportQLIF::GetFilter() const {
    return kQlifFilter;
}

void TQlImportQLIF::Open() {
    // The base Open calls Close, which clears m_lines; without that step a second Open would add
    // to the old lines.
    TQlImport::Open();
    const std::string bytes = ReadFileBytes(FileName());
    // A UTF-8 byte-order mark at the start is skipped.
    std::size_t pos = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        pos = end;
        // CR LF, a lone CR and a lone LF each end a line.
        if (pos < bytes.size() && bytes[pos] == '\r')
            ++pos;
        if (pos < bytes.size() && bytes[pos] == '\n')
            ++pos;
        // Only lines that begin with "{" can hold an object; all other lines are passed over
        // without an error.
        if (line.empty() || line.front() != '{')
            continue;
        if (!platform::IsValidUtf8(line))
            line = platform::Utf16ToUtf8(platform::Utf8OrCodePageToUtf16(line));
        // Data only: the line is parsed, never run.
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        // A line that does not parse, or is not an object, is passed over without an error.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            continue;
        const QJsonObject object = document.object();
        if (platform::StartsWithTextUnicodeFolded(object.value(u"typeName").toString(),
                                                  QStringLiteral("webforms")))
            m_lines.push_back(object);
    }
    m_index = -1;
}

void TQlImportQLIF::Close() {
    m_lines.clear();
    m_index = -1;
}

bool TQlImportQLIF::HasNext() const {
    return m_index + 1 < static_cast<int>(m_lines.size());
}

void TQlImportQLIF::Next() {
    ++m_index;
}

bool TQlImportQLIF::IsTrashed() {
    const QJsonValue trashed = m_lines.at(static_cast<std::size_t>(m_index)).value(u"trashed");
    // Both a JSON true and the string "true" count as trashed.
    return trashed.isBool() ? trashed.toBool()
                            : platform::SameTextUnicodeFolded(trashed.toString(), QStringLiteral("true"));
}

void TQlImportQLIF::GetValue(TValueKind kind, std::u16string& text) {
    const QJsonObject& object = m_lines.at(static_cast<std::size_t>(m_index));
    // The vault reads these texts as empty too, wherever it lists them.
    struct TNullIsEmpty {
        std::u16string& text;
        // The destructor runs after the switch, so every branch's result is checked with
        // IsNullText on the way out.
        ~TNullIsEmpty() {
            if (IsNullText(text))
                text.clear();
        }
    } nullIsEmpty{text};
    switch (kind) {
        case vkTitle:
            text = TextOf(object.value(u"title"));
            break;
        case vkLocation:
            text = TextOf(object.value(u"location"));
            break;
        case vkNotes:
            text = TextOf(object.value(u"secureContents").toObject().value(u"notesPlain"));
            break;
        case vkFolder:
            // This format gives no folder.
            text.clear();
            break;
    }
}

void TQlImportQLIF::ReadFields(TQlImportFields& fields) {
    fields.clear();
    const QJsonObject& object = m_lines.at(static_cast<std::size_t>(m_index));
    const QJsonArray list = object.value(u"secureContents").toObject().value(u"fields").toArray();
    for (const QJsonValue& element : list) {
        const QJsonObject field = element.toObject();
        TQlImportField record;
        record.name = TextOf(field.value(u"name"));
        // A field without a name is dropped.
        if (record.name.empty())
            continue;
        record.value = platform::crypt2::SecretU16(TextOf(field.value(u"value")));
        const QString designation = field.value(u"designation").toString();
        record.designation =
            platform::SameTextUnicodeFolded(designation, QStringLiteral("username"))   ? fdUsername
            : platform::SameTextUnicodeFolded(designation, QStringLiteral("password")) ? fdPassword
                                                                                       : fdNone;
        fields.push_back(std::move(record));
    }
}

bool TQlImportQLIF::ReadRecord(TQlImportNode& node) {
    if (!TQlImport::ReadRecord(node))
        return false;
    const std::string uuid =
        platform::Utf16ToUtf8(TextOf(m_lines.at(static_cast<std::size_t>(m_index)).value(u"uuid")));
    // An empty uuid looks for no attachments; a malformed one gives none through
    // ListImportAttachments.
    if (!uuid.empty()) {
        const std::filesystem::path file = std::filesystem::absolute(FileName());
        // The root is the folder of the import file, made absolute.
        node.AttachmentRoot = file.parent_path().string();
        node.Attachments = ListImportAttachments(node.AttachmentRoot, uuid);
    }
    return true;
}

// --- The list of readers

const std::vector<TQlImportClass>& GetImportClasses() {
    // The list is built once, on first use, and the same list is returned every time after that.
    static const std::vector<TQlImportClass> classes = {
        {kCsvFilter,
         [](const std::string& f) { return std::unique_ptr<TQlCustomImport>(new TQlImportCSV(f)); }},
        {kRoboFormFilter,
         [](const std::string& f) { return std::unique_ptr<TQlCustomImport>(new TQlImportRoboForm(f)); }},
        {kQlifFilter,
         [](const std::string& f) { return std::unique_ptr<TQlCustomImport>(new TQlImportQLIF(f)); }},
    };
    return classes;
}

}  // namespace quillet
