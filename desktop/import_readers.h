#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QJsonObject>
#include <QString>

#include "platform/crypt2.h"
#include "vault/items/login_fields.h"

namespace quillet {

// One login read from an import file. Its secrets (the field values, the
// notes) are wiped from memory when the record is cleared or goes.
struct TQlImportNode {
    bool Trashed = false;
    std::u16string Title;
    std::u16string Location;  // the web address
    platform::crypt2::SecretU16 Notes;
    TQlImportFields Fields;
    std::u16string Folder;  // the user folder's name; empty for none
    // Files to attach, each below AttachmentRoot (the import file's folder):
    // they are opened from there again without following links.
    std::vector<std::string> Attachments;
    std::string AttachmentRoot;

    void Clear() { *this = TQlImportNode(); }
};

// The roles of the columns of a delimited text file (the column dialog's tags).
enum : std::uint8_t {
    crNone = 0,
    crTitle = 1,
    crUserName = 2,
    crPassword = 3,
    crLocation = 4,
    crDescription = 5,
    crUserNameFieldName = 6,
    crPasswordFieldName = 7,
};

struct TQlImportColumn {
    std::u16string Name;  // from the header line; may be empty
    std::uint8_t Role = crNone;
};

// The whole file as UTF-16: a byte-order mark names the encoding (UTF-16 LE or
// BE, UTF-8); without one, UTF-8 when the bytes are valid UTF-8, else
// Windows-1252. Raises EQuillet when the file cannot be read.
std::u16string ReadImportText(const std::string& fileName);

// A reader of one import file, read forward from Open.
class TQlCustomImport {
public:
    explicit TQlCustomImport(std::string fileName) : m_fileName(std::move(fileName)) {}
    virtual ~TQlCustomImport() = default;
    TQlCustomImport(const TQlCustomImport&) = delete;
    TQlCustomImport& operator=(const TQlCustomImport&) = delete;

    const std::string& FileName() const { return m_fileName; }
    virtual QString GetFilter() const = 0;

    // Reads the file and starts before its first record. Raises EQuillet when
    // the file cannot be read or is damaged.
    virtual void Open() { Close(); }
    virtual void Close() {}
    // The next record; false at the end.
    virtual bool ReadRecord(TQlImportNode& node) = 0;

protected:
    virtual bool HasNext() const = 0;
    virtual void Next() = 0;

private:
    std::string m_fileName;
};

// Formats whose records name their own parts.
class TQlImport : public TQlCustomImport {
public:
    using TQlCustomImport::TQlCustomImport;
    bool ReadRecord(TQlImportNode& node) override;

protected:
    enum TValueKind { vkTitle = 1, vkLocation = 4, vkNotes = 5, vkFolder = 8 };
    virtual void ReadFields(TQlImportFields& fields) = 0;
    virtual bool IsTrashed() { return false; }
    virtual void GetValue(TValueKind kind, std::u16string& text) = 0;
};

// Formats of rows and columns; the user gives each column its role.
class TQlColumnImport : public TQlCustomImport {
public:
    using TQlCustomImport::TQlCustomImport;
    bool ReadRecord(TQlImportNode& node) override;

    std::vector<TQlImportColumn> Columns;
    char16_t FolderSeparator = 0;  // 0: titles hold no folder name

protected:
    // The current row's value of the column; empty when the row is shorter.
    virtual void GetColumnValue(int column, std::u16string& text) = 0;
    int ColumnOfRole(std::uint8_t role) const;
};

// Delimited text: a header line of column names, then one row per login. A
// quoted value may hold the delimiter, doubled quotes and line breaks. Lines
// at the top that are blank or start with "#" are passed over, and so are
// blank lines. The header is the first record read.
class TQlImportCSV : public TQlColumnImport {
public:
    // Reads the header: the columns are known before Open. A missing file
    // gives no columns.
    explicit TQlImportCSV(std::string fileName);
    ~TQlImportCSV() override;
    QString GetFilter() const override;
    void Open() override;
    void Close() override;

    char16_t Delimiter = 0;  // 0 until the header named it

protected:
    bool HasNext() const override;
    void Next() override;
    void GetColumnValue(int column, std::u16string& text) override;

private:
    std::vector<std::vector<std::u16string>> m_lines;
    int m_rowIndex = -1;
};

// The rows of delimited text, the header first. Raises EQuillet naming the
// line where a quoted value is never closed. `headerOnly` stops after the
// first row. The delimiter is found from the header line when `delimiter` is 0.
std::vector<std::vector<std::u16string>> SplitDelimitedText(const std::u16string& text, char16_t& delimiter,
                                                            bool headerOnly = false);

// The "Passcards" HTML export of RoboForm: one card per caption, its fields
// as name and value pairs.
class TQlImportRoboForm : public TQlImport {
public:
    using TQlImport::TQlImport;
    ~TQlImportRoboForm() override;
    QString GetFilter() const override;
    void Open() override;
    void Close() override;

    // The text of the element that starts at or after p, its <WBR> marks
    // removed and its character references decoded.
    std::u16string TagText(std::size_t p) const;

protected:
    bool HasNext() const override;
    void Next() override;
    void ReadFields(TQlImportFields& fields) override;
    void GetValue(TValueKind kind, std::u16string& text) override;

private:
    std::size_t NextCaption() const;
    std::u16string m_text;
    std::size_t m_position = std::u16string::npos;  // the current card's caption
};

// Decodes &amp; &lt; &gt; &quot; &apos; and numeric character references;
// anything else stays as it is.
std::u16string DecodeHtmlEntities(const std::u16string& text);

// The program's interchange format: one JSON object per line; the lines of
// logins (typeName "webforms...") are read, all others passed over. A
// login's attachments lie in "attachments/<uuid>/" beside the file.
class TQlImportQLIF : public TQlImport {
public:
    using TQlImport::TQlImport;
    QString GetFilter() const override;
    void Open() override;
    void Close() override;
    bool ReadRecord(TQlImportNode& node) override;

protected:
    bool HasNext() const override;
    void Next() override;
    void ReadFields(TQlImportFields& fields) override;
    bool IsTrashed() override;
    void GetValue(TValueKind kind, std::u16string& text) override;

private:
    std::vector<QJsonObject> m_lines;
    int m_index = -1;
};

// 32 hexadecimal digits, or the dashed form 8-4-4-4-12.
bool IsImportUuid(const std::string& uuid);

// The regular files of "<folder>/attachments/<uuid>/" (sorted), reached from
// folder without following a link; none for a malformed uuid or a missing
// or linked folder.
std::vector<std::string> ListImportAttachments(const std::string& folder, const std::string& uuid);

// The readers in the order the open dialog offers them.
struct TQlImportClass {
    QString Filter;
    std::function<std::unique_ptr<TQlCustomImport>(const std::string& fileName)> Create;
};
const std::vector<TQlImportClass>& GetImportClasses();

}  // namespace quillet
