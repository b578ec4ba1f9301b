/*
 * Tests the login import path from file to vault. The readers for delimited text, RoboForm HTML
 * and the interchange format each turn a file into TQlImportNode records, and ImportLogin stores
 * one node as a login. ImportLogins runs the whole command: file dialog, column dialog, a question
 * per login and a final count. Fixture files are written into temporary folders by a Python script
 * through RunFixtures, and ReadAll and SetRoles give every reader test the same Open, ReadRecord,
 * Close sequence and column mapping. Stored items are checked through Peer, and Disk().FilesHold
 * cuts writes short to test failure handling.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <map>

#include "desktop/forms/columns_form.h"
#include "desktop/forms/import_question_dlg.h"
#include "desktop/forms/main_form.h"
#include "desktop/import_readers.h"
#include "desktop/item_list.h"
#include "desktop/login_export.h"
#include "desktop/login_import.h"
#include "desktop/masked_edit.h"
#include "desktop/tray.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/desktop/harness/browse_vault.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/main_window_services.h"
#include "tests/desktop/item_peer.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/peer_tools.h"
#include "tests/support/quiet_keychain.h"
#include "vault/app/auto_lock.h"
#include "vault/files/directory_watch.h"
#include "vault/scan/keychain_scans.h"
#include "vault/ui/attachments.h"
#include "widgets/error_dlg.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using test::Action;
using test::Control;
using ::testing::_;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::Return;

// Script path given at build time; RunFixtures passes it as the first argument to the interpreter
// named by QUILLET_PYTHON.
const std::string kFixtures = QUILLET_IMPORT_FIXTURES;

// The folder is created before the script runs so it can write straight into it; kind picks the
// fixture set, "csv" or "qlif" in this file.
void RunFixtures(const std::string& kind, const fs::path& folder) {
    fs::create_directories(folder);
    test::RunPeer({QUILLET_PYTHON, kFixtures, kind, folder.string()});
}

// A negative index from ImportFieldIndexOf means no field has that designation and yields an empty
// string, so a comparison with "" cannot tell a missing field from an empty one.
std::u16string FieldOf(const TQlImportNode& node, std::uint8_t designation) {
    const int i = ImportFieldIndexOf(node.Fields, designation);
    return i < 0 ? std::u16string() : node.Fields[static_cast<std::size_t>(i)].value.Get();
}

// Open must come before the first ReadRecord, and ReadRecord returning false ends the loop; an
// exception from Open or ReadRecord leaves the function without reaching Close.
std::vector<TQlImportNode> ReadAll(TQlCustomImport& importer) {
    importer.Open();
    std::vector<TQlImportNode> nodes;
    TQlImportNode node;
    while (importer.ReadRecord(node))
        nodes.push_back(std::move(node));
    importer.Close();
    return nodes;
}

// Roles are matched to columns by position: roles beyond the column count are dropped, and columns
// beyond the role list keep whatever role they had.
void SetRoles(TQlColumnImport& importer, const std::vector<std::uint8_t>& roles) {
    for (std::size_t i = 0; i < roles.size() && i < importer.Columns.size(); ++i)
        importer.Columns[i].Role = roles[i];
}

// --- Delimited text as Python's csv module writes it

class CsvVariants : public test::DesktopTest, public ::testing::WithParamInterface<std::string> {
protected:
    // Runs once for every parameter: all CSV variants and expected.json are generated into one
    // shared folder, and expected.json maps each variant name to its rows of [title, username,
    // password, url, notes].
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test::TempDir>();
        RunFixtures("csv", s_dir->Path());
        const std::string json = test::ReadFile(s_dir->Path() / "expected.json");
        s_expected = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    }
    // Drops the shared folder object after the last parameter has run.
    static void TearDownTestSuite() { s_dir.reset(); }

    // Static so all instances of the parameterised test read the files generated once in
    // SetUpTestSuite.
    static std::unique_ptr<test::TempDir> s_dir;
    static QJsonObject s_expected;
};
std::unique_ptr<test::TempDir> CsvVariants::s_dir;
QJsonObject CsvVariants::s_expected;

// Each variant must decode to the same header names and land each value in its role, whatever the
// delimiter or encoding.
TEST_P(CsvVariants, EveryValueLandsInItsRole) {
    const QJsonArray rows = s_expected.value(QString::fromStdString(GetParam())).toArray();
    // The reader returns the header line as a record too, and nodes.size() must equal rows.size(),
    // so at least two rows means the header plus one login.
    ASSERT_GE(rows.size(), 2);
    TQlImportCSV importer(s_dir->Path() / (GetParam() + ".csv"));

    // The header is decoded like the body: UTF-16 and marks give clean names.
    std::vector<std::string> names;
    for (const TQlImportColumn& c : importer.Columns)
        names.push_back(Utf16ToUtf8(c.Name));
    EXPECT_THAT(names, ::testing::ElementsAre("title", "username", "password", "url", "notes"));

    // Roles follow the header order checked just above.
    SetRoles(importer, {crTitle, crUserName, crPassword, crLocation, crDescription});
    const std::vector<TQlImportNode> nodes = ReadAll(importer);
    ASSERT_EQ(nodes.size(), static_cast<std::size_t>(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonArray want = rows[i].toArray();
        const TQlImportNode& got = nodes[static_cast<std::size_t>(i)];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + want[0].toString().toStdString());
        EXPECT_EQ(Utf16ToUtf8(got.Title), want[0].toString().toStdString());
        EXPECT_EQ(Utf16ToUtf8(FieldOf(got, fdUsername)), want[1].toString().toStdString());
        EXPECT_EQ(Utf16ToUtf8(FieldOf(got, fdPassword)), want[2].toString().toStdString());
        EXPECT_EQ(Utf16ToUtf8(got.Location), want[3].toString().toStdString());
        EXPECT_EQ(Utf16ToUtf8(got.Notes.Get()), want[4].toString().toStdString());
        // FolderSeparator is never set in this test, so no title is split into a folder.
        EXPECT_TRUE(got.Folder.empty());
    }
}

// The variants cover comma, semicolon and tab delimiters, minimal and full quoting, and UTF-8 with
// and without a BOM, UTF-16LE and cp1252; each parameter doubles as the test name, so it must be a
// valid identifier.
INSTANTIATE_TEST_SUITE_P(Python, CsvVariants,
                         ::testing::Values("comma_minimal_utf8", "comma_all_utf8_bom",
                                           "semicolon_minimal_utf8_bom", "semicolon_all_utf16le",
                                           "tab_minimal_utf16le", "tab_all_utf8", "comma_minimal_cp1252"),
                         [](const auto& info) { return info.param; });

// --- The splitter

struct SplitCase {
    // Test name shown by gtest through the name generator of the instantiation.
    const char* name;
    const char* text;  // UTF-8
    // A zero delimiter asks SplitDelimitedText to find it; the DelimiterFoundFromTheHeader case
    // uses that.
    char delimiter;
    // Expected fields of each row, in UTF-8 so failures print readably.
    std::vector<std::vector<std::string>> rows;
};

class SplitDelimited : public ::testing::TestWithParam<SplitCase> {};

// Splits the text and converts every field back to UTF-8 so the whole table is compared at once.
TEST_P(SplitDelimited, GivesTheFieldsOfEachRow) {
    const SplitCase& c = GetParam();
    char16_t delimiter = static_cast<char16_t>(c.delimiter);
    const auto rows = SplitDelimitedText(Utf8ToUtf16(c.text), delimiter);
    std::vector<std::vector<std::string>> got;
    for (const auto& row : rows) {
        got.emplace_back();
        for (const auto& field : row)
            got.back().push_back(Utf16ToUtf8(field));
    }
    EXPECT_EQ(got, c.rows);
}

// Among the cases: in EmptyFieldsStayInPlace the second line holds no comma, so its tabs and
// quotes stay inside one field; in CommentsAndBlankLinesAtTheTop the leading lines starting with #
// and the blank or space-only lines are dropped, and so are the blank lines after the header; in
// DelimiterFoundFromTheHeader the header "a;b,c\td" splits only at the tab, so the tab is chosen.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitDelimited,
    ::testing::Values(
        SplitCase{
            "QuotedDelimiterAndQuotes", "\"a,b\",\"say \"\"hi\"\"\",c", ',', {{"a,b", "say \"hi\"", "c"}}},
        SplitCase{"QuoteStartedLineKeepsSpaces",
                  "\"t\",john smith,pass word",
                  ',',
                  {{"t", "john smith", "pass word"}}},
        SplitCase{
            "EmptyFieldsStayInPlace", "a,,c,\r\n\"x\"\t\t\"z\"", ',', {{"a", "", "c", ""}, {"x\t\t\"z\""}}},
        SplitCase{"EmptyTabFieldsStayInPlace", "\"a\"\t\t\"c\"\t", '\t', {{"a", "", "c", ""}}},
        SplitCase{"LiteralBackslashNStays",
                  "\"p\\nq\",\"r\\rs\"\nt\\n,u",
                  ',',
                  {{"p\\nq", "r\\rs"}, {"t\\n", "u"}}},
        SplitCase{
            "QuotedLineBreaksStay", "\"a\r\nb\",\"c\nd\"\r\ne,f", ',', {{"a\r\nb", "c\nd"}, {"e", "f"}}},
        SplitCase{"QuoteInsideUnquotedValueIsText", "ab\"c,d", ',', {{"ab\"c", "d"}}},
        SplitCase{"CommentsAndBlankLinesAtTheTop",
                  "\n# comment, \"quoted\n  \n#x\nh1;h2\n\n  \nv1;v2\n",
                  ';',
                  {{"h1", "h2"}, {"v1", "v2"}}},
        SplitCase{"DelimiterFoundFromTheHeader", "a;b,c\td\nx;y,z\tw", 0, {{"a;b,c", "d"}, {"x;y,z", "w"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The quote opens on the third line counting from one, header included, and the message must name
// that line, not the end of the text where the reader gives up.
TEST(SplitDelimitedErrors, AnUnclosedQuoteNamesItsLine) {
    char16_t delimiter = u',';
    try {
        SplitDelimitedText(u"h1,h2\r\na,b\r\n\"never closed,c\r\nd,e\r\n", delimiter);
        FAIL() << "no error";
    } catch (const EQuillet& e) {
        EXPECT_THAT(e.what(), HasSubstr("line 3"));
    }
}

// A header name in single quotes loses them, an empty name keeps its column so later columns stay
// aligned, and a double-quoted name keeps its comma.
TEST(CsvHeader, EmptyAndQuotedNamesKeepTheirColumns) {
    test::TempDir dir;
    const std::string path = dir / "h.csv";
    test::WriteFile(path, "'site',,\"pass, word\",user\r\nExample,x,secret,bob\r\n");
    TQlImportCSV importer(path);
    ASSERT_EQ(importer.Columns.size(), 4u);
    EXPECT_EQ(Utf16ToUtf8(importer.Columns[0].Name), "site");
    EXPECT_EQ(Utf16ToUtf8(importer.Columns[1].Name), "");
    EXPECT_EQ(Utf16ToUtf8(importer.Columns[2].Name), "pass, word");
    SetRoles(importer, {crTitle, crNone, crPassword, crUserName});
    // Two nodes: the header line comes back as the first record, and the data row is nodes[1].
    const auto nodes = ReadAll(importer);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(nodes[1].Title), "Example");
    EXPECT_EQ(Utf16ToUtf8(FieldOf(nodes[1], fdPassword)), "secret");
    EXPECT_EQ(Utf16ToUtf8(FieldOf(nodes[1], fdUsername)), "bob");
}

// A missing file does not throw from the constructor; it leaves an empty column list, and only
// Open reports the error.
TEST(CsvHeader, MissingFileHasNoColumnsAndOpenFails) {
    test::TempDir dir;
    TQlImportCSV importer(dir / "missing.csv");
    EXPECT_TRUE(importer.Columns.empty());
    EXPECT_THROW(importer.Open(), EQuillet);
}

// With a backslash separator, "Work\Mail\Inbox" splits at the last separator into folder
// "Work\Mail" and title "Inbox"; a title without a separator leaves the folder empty.
TEST(CsvRecords, FolderSeparatorAndFieldNames) {
    test::TempDir dir;
    const std::string path = dir / "f.csv";
    test::WriteFile(path, "t,u,p,un,pn\nWork\\Mail\\Inbox,al,pw,login,\nPlain,bo,,,pf\n");
    TQlImportCSV importer(path);
    // The name columns rename the user name and password fields; an empty name cell falls back to
    // the default name, as rows 1 and 2 show.
    SetRoles(importer, {crTitle, crUserName, crPassword, crUserNameFieldName, crPasswordFieldName});
    importer.FolderSeparator = u'\\';
    const auto nodes = ReadAll(importer);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(Utf16ToUtf8(nodes[1].Folder), "Work\\Mail");
    EXPECT_EQ(Utf16ToUtf8(nodes[1].Title), "Inbox");
    ASSERT_EQ(nodes[1].Fields.size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(nodes[1].Fields[0].name), "login");
    EXPECT_EQ(Utf16ToUtf8(nodes[1].Fields[1].name), "password");  // empty name column: the default
    EXPECT_EQ(Utf16ToUtf8(nodes[2].Folder), "");
    EXPECT_EQ(Utf16ToUtf8(nodes[2].Fields[0].name), "username");
    EXPECT_EQ(Utf16ToUtf8(nodes[2].Fields[1].name), "pf");
}

// --- The export reads back

class ExportRoundTrip : public test::DesktopTest {
protected:
    // Site icons are not fetched while the logins are saved.
    ExportRoundTrip() { Settings().Set(setting::DownloadThumbs, false); }
};

// The values hold quotes, tabs, CRLF, a literal backslash-n, non-ASCII text and empty cells, so
// any quoting the tab-delimited export does must be undone by the CSV reader.
TEST_F(ExportRoundTrip, ExportedLoginsImportUnchanged) {
    struct Values {
        std::u16string title, notes, user, password, location;
    };
    const std::vector<Values> values = {
        {u"Bank \"main\"", u"line one\r\nline two\ttabbed", u"john smith", u"p\\nw \"q\"",
         u"https://bank.example.com/login?a=1"},
        {Utf8ToUtf16("Ünïcödé 名前"), u"", u"", u"only a password", u""},
        {u"Quotes", u"\"\"", u"\"", u"\t", u"http://10.0.0.1/"},
    };
    TQlCategories& categories = Vault().Categories();
    // The logins are taken from the factories, which stay in this vector until the end of the test
    // so the pointers passed to the export stay alive.
    std::vector<std::unique_ptr<TQlLoginFactory>> factories;
    std::vector<TQlLogin*> logins;
    for (const Values& v : values) {
        auto factory =
            std::make_unique<TQlLoginFactory>(Vault().Keychain(), "", "", v.title, categories.GetLogins());
        auto* login = dynamic_cast<TQlLogin*>(factory->Item());
        ASSERT_NE(login, nullptr);
        TQlFields& fields = login->GetFields();
        // Default fields are created before the user name and password are set, and the fields are
        // saved before the factory saves the item.
        fields.CreateDefaultFields();
        fields.SetUsername(v.user);
        fields.SetPassword(v.password);
        fields.Save();
        login->SetNotes(v.notes);
        login->SetLocation(v.location);
        ASSERT_TRUE(factory->SaveContents());
        logins.push_back(login);
        factories.push_back(std::move(factory));
    }
    test::TempDir dir;
    const std::string path = dir / "export.txt";
    WriteExportFile(path, ExportLoginsText(logins, '\t').Get());

    TQlImportCSV importer(path);
    // Roles follow the column order of the export: title, notes, user name, password, location.
    SetRoles(importer, {crTitle, crDescription, crUserName, crPassword, crLocation});
    const auto nodes = ReadAll(importer);
    // One node more than logins, since the export's header line reads back as a record whose title
    // is "title".
    ASSERT_EQ(nodes.size(), values.size() + 1);
    EXPECT_EQ(Utf16ToUtf8(nodes[0].Title), "title");
    for (std::size_t i = 0; i < values.size(); ++i) {
        const TQlImportNode& got = nodes[i + 1];
        EXPECT_EQ(got.Title, values[i].title);
        EXPECT_EQ(got.Notes.Get(), values[i].notes);
        EXPECT_EQ(FieldOf(got, fdUsername), values[i].user);
        EXPECT_EQ(FieldOf(got, fdPassword), values[i].password);
        EXPECT_EQ(got.Location, values[i].location);
    }
}

// --- RoboForm

TEST(RoboForm, CardsFieldsAndEntities) {
    // Each caption starts a card and each subcaption gives that card's location; field rows pair a
    // name with a value.
    test::TempDir dir;
    const std::string path = dir / "cards.html";
    test::WriteFile(path, R"(<html><body><table>
<tr><td class=caption>Work\Mail &amp; Chat</td></tr>
<tr><td class=subcaption>https://mail.example.com/?a=1&amp;b=2</td></tr>
<tr><td class=field>User ID</td><td class=wordbreakfield>alice&#64;example.com</td></tr>
<tr><td class=field>Pass</td><td class=wordbreakfield>s3<WBR>cr&lt;e&gt;t&quot;&#x21;&bogus;</td></tr>
<tr><td class=caption>Router</td></tr>
<tr><td class=field>Secret</td><td class=wordbreakfield>only one</td></tr>
<tr><td class=caption>Shop</td></tr>
<tr><td class=field>Email</td><td class=wordbreakfield>bob</td></tr>
<tr><td class=field>Code</td><td class=wordbreakfield>1234</td></tr>
<tr><td class=field>Remember</td><td class=wordbreakfield>yes</td></tr>
<tr><td class=caption>Last</td></tr>
<tr><td class=subcaption>https://last.example.org/</td></tr>
</table></body></html>)");
    TQlImportRoboForm importer(path);
    const auto nodes = ReadAll(importer);
    ASSERT_EQ(nodes.size(), 4u);

    // The backslash in the caption splits folder "Work" from title "Mail & Chat", and the entity
    // is decoded.
    EXPECT_EQ(Utf16ToUtf8(nodes[0].Title), "Mail & Chat");
    EXPECT_EQ(Utf16ToUtf8(nodes[0].Folder), "Work");
    EXPECT_EQ(Utf16ToUtf8(nodes[0].Location), "https://mail.example.com/?a=1&b=2");
    ASSERT_EQ(nodes[0].Fields.size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(nodes[0].Fields[0].name), "User ID");
    EXPECT_EQ(Utf16ToUtf8(nodes[0].Fields[0].value.Get()), "alice@example.com");
    EXPECT_EQ(nodes[0].Fields[0].designation, fdUsername);
    // Traced: <WBR> is dropped, &lt; &gt; &quot; and &#x21; decode to < > " and !, while the
    // unknown &bogus; stays as written, giving s3cr<e>t"!&bogus;.
    EXPECT_EQ(Utf16ToUtf8(nodes[0].Fields[1].value.Get()), "s3cr<e>t\"!&bogus;");
    EXPECT_EQ(nodes[0].Fields[1].designation, fdPassword);

    // One field is the password; the next card's subcaption is not this one's.
    EXPECT_EQ(Utf16ToUtf8(nodes[1].Title), "Router");
    EXPECT_EQ(Utf16ToUtf8(nodes[1].Location), "");
    ASSERT_EQ(nodes[1].Fields.size(), 1u);
    EXPECT_EQ(nodes[1].Fields[0].designation, fdPassword);

    // No named password: the second field is; the one before it the user name.
    ASSERT_EQ(nodes[2].Fields.size(), 3u);
    EXPECT_EQ(nodes[2].Fields[0].designation, fdUsername);
    EXPECT_EQ(nodes[2].Fields[1].designation, fdPassword);
    EXPECT_EQ(nodes[2].Fields[2].designation, fdNone);

    // The last card has a subcaption but no field rows, so it yields a node with a location and no
    // fields.
    EXPECT_TRUE(nodes[3].Fields.empty());
    EXPECT_EQ(Utf16ToUtf8(nodes[3].Location), "https://last.example.org/");
}

// --- The interchange format

class Qlif : public test::DesktopTest {
protected:
    // Each test gets its own fixture copy, so tests that add files or links to it cannot affect
    // another.
    Qlif() { RunFixtures("qlif", m_dir.Path()); }
    std::string Data(const std::string& name) const { return (m_dir.Path() / "data" / name).string(); }

    test::TempDir m_dir;
};

TEST_F(Qlif, ReadsTheLoginLinesOnly) {
    TQlImportQLIF importer(Data("export.qlif"));
    const auto nodes = ReadAll(importer);
    std::vector<std::string> titles;
    for (const auto& n : nodes)
        titles.push_back(Utf16ToUtf8(n.Title));
    // The mark before the first line hides nothing; identities, notes, the
    // separator and the broken line are passed over; blanks around colons are JSON too.
    // "null" reads as empty, as the vault reads it: the loop passes it over.
    EXPECT_THAT(titles, ::testing::ElementsAre("Example", "Binned", "", "Dashed", "Spaced"));

    // The first login carries CRLF notes, a password with quotes and exactly one attachment.
    const TQlImportNode& first = nodes[0];
    EXPECT_FALSE(first.Trashed);
    EXPECT_EQ(Utf16ToUtf8(first.Location), "https://www.example.com/");
    EXPECT_EQ(Utf16ToUtf8(first.Notes.Get()), "first\r\nsecond");
    EXPECT_EQ(Utf16ToUtf8(FieldOf(first, fdUsername)), "alice");
    EXPECT_EQ(Utf16ToUtf8(FieldOf(first, fdPassword)), "pw \"1\"");
    ASSERT_EQ(first.Attachments.size(), 1u);  // the folder beside it is no file
    EXPECT_EQ(fs::path(first.Attachments[0]).filename(), "hello.txt");

    // The trashed line keeps its trash flag and has no attachment.
    EXPECT_TRUE(nodes[1].Trashed);
    EXPECT_TRUE(nodes[1].Attachments.empty());
    EXPECT_EQ(Utf16ToUtf8(nodes[2].Location), "");
    // Only the real file kept.txt of the fourth node is listed.
    ASSERT_EQ(nodes[3].Attachments.size(), 1u);  // the link beside it is left out
    EXPECT_EQ(fs::path(nodes[3].Attachments[0]).filename(), "kept.txt");
}

// The crafted fixture must neither reach files outside the import folder nor execute anything.
TEST_F(Qlif, HostileLinesReadNothingOutsideAndRunNothing) {
    TQlImportQLIF importer(Data("hostile.qlif"));
    const auto nodes = ReadAll(importer);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(Utf16ToUtf8(nodes[0].Title), "Climber");  // uuid "../../x"
    EXPECT_TRUE(nodes[0].Attachments.empty());
    EXPECT_EQ(Utf16ToUtf8(nodes[1].Title), "Linked");  // attachments/<uuid> is a link
    EXPECT_TRUE(nodes[1].Attachments.empty());
    // A script expression as a value stays text; as a bare value the line is no data.
    EXPECT_EQ(Utf16ToUtf8(nodes[2].Title), "(function(){while(1){}})()");
}

// Accepted forms are 32 hex digits or the dashed 8-4-4-4-12 form, in either case; rejected are
// empty text, path parts, a 33rd digit, braces, a dot in place of a digit and a slash in place of
// a dash, so only such ids can name an attachment folder.
TEST(ImportUuid, OnlyIdsNameFolders) {
    for (const char* good : {"0123456789abcdef0123456789ABCDEF", "fedcba98-7654-3210-fedc-ba9876543210"})
        EXPECT_TRUE(IsImportUuid(good)) << good;
    for (const char* bad : {"", "../../x", "0123456789abcdef0123456789ABCDE/",
                            "0123456789abcdef0123456789ABCDEF0", "{fedcba98-7654-3210-fedc-ba9876543210}",
                            "fedcba98-7654-3210-fedc-ba987654321.", "fedcba98/7654-3210-fedc-ba9876543210"})
        EXPECT_FALSE(IsImportUuid(bad)) << bad;
}

// --- Storing

class ImportLoginTest : public test::DesktopTest {
protected:
    // Site icons are not fetched: the vault's files change only by the import.
    ImportLoginTest() { Settings().Set(setting::DownloadThumbs, false); }

    TKeychain& Keychain() { return Vault().Keychain(); }

    // The logins of that title.
    TQlKeychainItems LoginsTitled(const std::u16string& title) {
        // Both untrashed and trashed items are scanned so a trashed import is found too; only
        // items of type webforms.WebForm count.
        TQlKeychainItems found;
        for (TQlKeychainItem& item : KeychainScans(Keychain()).ListItemsByTrashed(false))
            if (item.title == title && item.typeName == "webforms.WebForm")
                found.push_back(item);
        for (TQlKeychainItem& item : KeychainScans(Keychain()).ListItemsByTrashed(true))
            if (item.title == title && item.typeName == "webforms.WebForm")
                found.push_back(item);
        return found;
    }

    // One field per designation, plus a location whose host has a two-part suffix to check how the
    // location key is derived.
    static TQlImportNode Node(const std::u16string& title) {
        TQlImportNode node;
        node.Title = title;
        node.Location = u"https://www.example.co.uk/login";
        node.Notes = platform::crypt2::SecretU16(u"note\r\nline");
        node.Fields = {
            {u"email", u"alice", fdUsername}, {u"pw", u"s3cret", fdPassword}, {u"pin", u"42", fdNone}};
        return node;
    }
};

// Every part of the node must come back through Peer as the other program reads the item.
TEST_F(ImportLoginTest, StoresEveryPartAsAnotherProgramReadsIt) {
    TQlImportNode node = Node(u"Imported");
    node.Folder = u"work";  // the fixture's "Work", whatever the case
    ASSERT_TRUE(ImportLogin(Keychain(), Vault().Categories(), node));

    const TQlKeychainItems found = LoginsTitled(u"Imported");
    ASSERT_EQ(found.size(), 1u);
    const QJsonObject peer = Peer(found[0].uuid);
    const QJsonObject item = peer.value("item").toObject();
    const QJsonObject secure = peer.value("secure").toObject();
    // The folder name "work" matched the existing folder regardless of case, so no new folder was
    // made.
    EXPECT_EQ(item.value("folderUuid").toString().toStdString(), Vault().FolderUuid());
    EXPECT_EQ(item.value("location").toString(), "https://www.example.co.uk/login");
    EXPECT_EQ(item.value("locationKey").toString(), "example.co.uk");
    EXPECT_EQ(secure.value("notesPlain").toString(), "note\r\nline");
    const QJsonArray fields = secure.value("fields").toArray();
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0].toObject().value("value").toString(), "alice");
    EXPECT_EQ(fields[0].toObject().value("designation").toString(), "username");
    EXPECT_EQ(fields[1].toObject().value("value").toString(), "s3cret");
    EXPECT_EQ(fields[1].toObject().value("designation").toString(), "password");
    EXPECT_EQ(fields[2].toObject().value("name").toString(), "pin");
    const QJsonArray row = peer.value("row").toArray();
    ASSERT_FALSE(row.isEmpty());
    // The list row holds the title in its third column.
    EXPECT_EQ(row[2].toString(), "Imported");
}

// The second name differs only in case, so it reuses the folder the first import created instead
// of making another.
TEST_F(ImportLoginTest, FolderNamesDifferingInCaseShareOneNewFolder) {
    TQlImportNode first = Node(u"One");
    first.Folder = u"Banking";
    TQlImportNode second = Node(u"Two");
    second.Folder = u"BANKING";
    ASSERT_TRUE(ImportLogin(Keychain(), Vault().Categories(), first));
    ASSERT_TRUE(ImportLogin(Keychain(), Vault().Categories(), second));
    const TQlKeychainItems folders = KeychainScans(Keychain()).ListFolderItems(kFolderTypeName, "");
    std::vector<std::string> names;
    for (const auto& f : folders)
        names.push_back(Utf16ToUtf8(f.title));
    // Only the existing folder and the one new folder exist, named with the first spelling seen.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("Work", "Banking"));
    const auto one = LoginsTitled(u"One");
    const auto two = LoginsTitled(u"Two");
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(one[0].folderUuid, two[0].folderUuid);
    EXPECT_NE(one[0].folderUuid, Vault().FolderUuid());
}

// The trash flag must reach both the item data and the list row, where column 7 reads "Y".
TEST_F(ImportLoginTest, TrashedLoginLandsInTheTrashRowAndFile) {
    TQlImportNode node = Node(u"Binned");
    node.Trashed = true;
    ASSERT_TRUE(ImportLogin(Keychain(), Vault().Categories(), node));
    const auto found = LoginsTitled(u"Binned");
    ASSERT_EQ(found.size(), 1u);
    const QJsonObject peer = Peer(found[0].uuid);
    EXPECT_TRUE(peer.value("item").toObject().value("trashed").toBool());
    EXPECT_EQ(peer.value("row").toArray().at(7).toString(), "Y");
}

// The node is read from the fixture, then extra attachment paths are added by hand so ImportLogin
// itself is tested, not only the reader.
TEST_F(ImportLoginTest, AttachmentsComeOnlyFromInsideTheImportFolder) {
    test::TempDir dir;
    RunFixtures("qlif", dir.Path());
    TQlImportQLIF importer((dir.Path() / "data" / "export.qlif").string());
    auto nodes = ReadAll(importer);
    ASSERT_FALSE(nodes.empty());
    TQlImportNode& node = nodes[0];
    // A link planted after the file was read is not followed either.
    const fs::path attachments = dir.Path() / "data" / "attachments" / "0123456789ABCDEF0123456789ABCDEF";
    // The link is made inside the attachments folder of the node's uuid but points outside the
    // import folder.
    fs::create_symlink(dir.Path() / "outside" / "secret.txt", attachments / "late.txt");
    node.Attachments.push_back((attachments / "late.txt").string());
    node.Attachments.push_back((dir.Path() / "outside" / "secret.txt").string());
    ASSERT_TRUE(ImportLogin(Keychain(), Vault().Categories(), node));

    const auto found = LoginsTitled(u"Example");
    ASSERT_EQ(found.size(), 1u);
    TQlLogin login(Keychain(), found[0].uuid);
    const TQlAttachments stored = GetItemAttachments(login);
    // Of the three paths only hello.txt is stored.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].FileName, "hello.txt");
    const TQlChars plain = DecryptAttachment(Keychain(), stored[0]);
    // The expected bytes are built with an explicit length of 16 so the embedded NUL does not end
    // the string early.
    EXPECT_EQ(std::string(plain.begin(), plain.end()), std::string("attached bytes\0\xff", 16));
}

// The 6000-byte attachment makes the attachment write the largest part of the import, so the
// rising limits below fail at different stages.
TEST_F(ImportLoginTest, AFailureAnywhereLeavesNoHalfLogin) {
    test::TempDir dir;
    fs::create_directories(dir.Path() / "attachments" / "0123456789ABCDEF0123456789ABCDEF");
    test::WriteFile(dir.Path() / "attachments" / "0123456789ABCDEF0123456789ABCDEF" / "big.bin",
                    std::string(6000, 'x'));
    TQlImportNode node = Node(u"Fragile");
    node.AttachmentRoot = dir.Path().string();
    // Lists the files under root/attachments/<uuid>, here the single big.bin.
    node.Attachments = ListImportAttachments(node.AttachmentRoot, "0123456789ABCDEF0123456789ABCDEF");
    ASSERT_EQ(node.Attachments.size(), 1u);

    // Every write stops after so many bytes: early, in the middle, at the
    // attachment, or not at all.
    int failed = 0, stored = 0;
    for (std::size_t limit : {0u, 300u, 900u, 1500u, 2500u, 4000u, 7000u, 12000u, 100000u}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        // Snapshot of the vault's files, compared after a failed attempt.
        const auto before = VaultFiles();
        bool ok = false;
        {
            // The guard is scoped so writes work again before the vault is inspected.
            const auto failure = Disk().FilesHold(limit);
            ok = ImportLogin(Keychain(), Vault().Categories(), node);
        }
        const auto found = LoginsTitled(u"Fragile");
        if (!ok) {
            ++failed;
            // A failed import must leave every vault file as it was and no login of that title,
            // trashed or not.
            EXPECT_EQ(VaultFiles(), before);
            EXPECT_TRUE(found.empty());
            continue;
        }
        ++stored;
        ASSERT_EQ(found.size(), 1u);
        const QJsonObject peer = Peer(found[0].uuid);
        EXPECT_EQ(peer.value("secure").toObject().value("fields").toArray().size(), 3);
        EXPECT_FALSE(peer.value("row").toArray().isEmpty());
        TQlLogin login(Keychain(), found[0].uuid);
        EXPECT_EQ(GetItemAttachments(login).size(), 1u);
        // Stops at the first success; a further pass would import a second copy and find two
        // logins.
        break;
    }
    // At least three small limits must fail, and exactly one import succeeds.
    EXPECT_GE(failed, 3);
    EXPECT_EQ(stored, 1);
}

// --- The question

TEST(ImportQuestion, TextMasksThePasswordUnlessAsked) {
    TQlImportNode node;
    node.Title = u"Mail";
    node.Location = u"https://www.mail.example.com/x";
    node.Fields = {{u"u", u"bob", fdUsername}, {u"p", u"abc", fdPassword}};
    EXPECT_EQ(Utf16ToUtf8(ImportQuestionText(node)),
              "Would you like to import this login?\r\n\r\nTitle:\t\tMail\r\nUsername:\tbob\r\n"
              "Password:\t\u2022\u2022\u2022\r\nLocation:\texample.com");
    EXPECT_THAT(Utf16ToUtf8(ImportQuestionText(node, true)), HasSubstr("Password:\tabc\r\n"));
    // With no fields and no location the text ends after the title; empty lines are not shown.
    node.Fields.clear();
    node.Location.clear();
    EXPECT_EQ(Utf16ToUtf8(ImportQuestionText(node)),
              "Would you like to import this login?\r\n\r\nTitle:\t\tMail");
}

class ImportQuestionDialog : public test::DesktopTest {};

// Values from a file containing markup must show as plain text, and the password must not leak
// into visible or accessible text until asked.
TEST_F(ImportQuestionDialog, ShowsFileTextPlainAndRevealsThePasswordOnRequest) {
    TQlImportNode node;
    node.Title = u"<b>Bold</b> & <img src=x>";
    node.Location = u"https://accounts.example.com/";
    node.Fields = {{u"u", u"<i>carol</i>", fdUsername}, {u"p", u"hunter2", fdPassword}};
    TFrmImportQuestion dialog(node);
    dialog.show();
    EXPECT_EQ(dialog.lblTitle->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.lblTitle->text(), "<b>Bold</b> & <img src=x>");
    EXPECT_EQ(dialog.lblUsername->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.lblLocation->text(), "example.com");
    ASSERT_NE(dialog.edtPassword, nullptr);
    EXPECT_EQ(dialog.edtPassword->echoMode(), QLineEdit::Password);
    // Seven bullets for the seven characters of "hunter2".
    EXPECT_EQ(dialog.edtPassword->displayText(), QString(7, QChar(0x2022)));
    EXPECT_FALSE(dialog.accessibleDescription().contains("hunter2"));
    test::SaveScreenshot(&dialog, "import_question");
    dialog.chkShowPassword->setChecked(true);
    EXPECT_EQ(dialog.edtPassword->displayText(), "hunter2");
    test::SaveScreenshot(&dialog, "import_question_revealed");

    // A long title from a file is cut to fit, whole in the tool tip.
    node.Title = std::u16string(300, u'W') + u"<end>";
    // Dropping the password field leaves no field designated password, so the dialog gets no
    // password edit.
    node.Fields.pop_back();
    TFrmImportQuestion longer(node);
    longer.show();
    EXPECT_LT(longer.width(), 700);
    EXPECT_TRUE(longer.lblTitle->text().endsWith(QChar(0x2026)));
    // The tool tip holds the whole title with its markup escaped.
    EXPECT_TRUE(longer.lblTitle->toolTip().contains("&lt;end&gt;"));
    EXPECT_EQ(longer.edtPassword, nullptr);
    test::SaveScreenshot(&longer, "import_question_long");

    // The click is set up before AskImportQuestion runs the dialog modally; Yes to All maps to
    // iaYesToAll, and rejecting maps to iaNo.
    test::ClickWhenModal<TFrmImportQuestion>("btnYesToAll");
    EXPECT_EQ(AskImportQuestion(nullptr, node), iaYesToAll);
    test::WhenModal<TFrmImportQuestion>([](TFrmImportQuestion* d) { d->reject(); });
    EXPECT_EQ(AskImportQuestion(nullptr, node), iaNo);
}

// --- The command

class ImportCommand : public test::DesktopTest {
protected:
    ImportCommand() { Settings().Set(setting::DownloadThumbs, false); }

    // Expects one OpenFile call, checks its title and three-part filter, and answers with the path
    // and a filter index: 1 for delimited text and 3 for the interchange format, matching the
    // filter order.
    void AnswerOpenWith(const std::string& path, int filterIndex) {
        EXPECT_CALL(m_dialogs, OpenFile(_, _))
            .WillOnce(Invoke([path, filterIndex](QWidget*, TFileDialogRequest& r) {
                EXPECT_EQ(r.title, "Import");
                EXPECT_EQ(r.filter,
                          "Delimited text (*.csv;*.txt)|*.csv;*.txt|RoboForm Passcards export (*.htm;*.html)|"
                          "*.htm;*.html|Quillet Interchange Format (*.qlif)|*.qlif");
                r.fileName = QString::fromStdString(path);
                r.filterIndex = filterIndex;
                return true;
            }));
    }
    // Exactly one information box with the final count, answered OK.
    void ExpectCount(int count) {
        EXPECT_CALL(m_dialogs,
                    MessageBox(_, TMsgDlgType::mtInformation, _,
                               QStringLiteral("You have imported %1 new login(s).").arg(count), mbOK, _))
            .WillOnce(Return(mrOk));
    }
    int CountLogins() { return KeychainScans(Vault().Keychain()).CountItems("webforms"); }
    // Returns the number imported, or -1 when the columns are cancelled or the file cannot be
    // read, as the tests below show.
    int Run(const TImportAsk& ask) {
        return ImportLogins(m_dialogs, nullptr, FormServices().Beep, Vault().Keychain(), Vault().Categories(),
                            m_autoLock, ask);
    }

    test::MockDialogs m_dialogs;
    test::FakeAutoLock m_autoLock;
};

// The directory watch on the vault's data folder must be paused during every question and active
// again afterwards, and auto lock must end at depth 0.
TEST_F(ImportCommand, AnswersDecideWhatIsImported) {
    test::TempDir dir;
    RunFixtures("qlif", dir.Path());
    AnswerOpenWith((dir.Path() / "data" / "export.qlif").string(), 3);
    ExpectCount(3);
    const int before = CountLogins();
    TDirectoryWatch& watch = Watch();
    watch.SetFolder(Vault().Path() + "/data/default");
    watch.SetActive(true);
    ASSERT_TRUE(watch.Active());
    bool watchPaused = true;
    std::vector<std::string> asked;
    // Yes, No, then Yes to All: the rest come without a question.
    const int imported = Run([&](QWidget*, const TQlImportNode& node) {
        watchPaused = watchPaused && !watch.Active();
        asked.push_back(Utf16ToUtf8(node.Title));
        return asked.size() == 1 ? iaYes : asked.size() == 2 ? iaNo : iaYesToAll;
    });
    EXPECT_EQ(imported, 3);
    EXPECT_THAT(asked, ::testing::ElementsAre("Example", "Binned", "Dashed"));
    EXPECT_EQ(CountLogins(), before + 3);  // Example, Dashed, Spaced
    EXPECT_EQ(m_autoLock.depth, 0);
    EXPECT_TRUE(watchPaused);
    EXPECT_TRUE(watch.Active());
    watch.SetActive(false);
    watch.SetFolder({});
}

// No to All at the first question ends the run at once, and the final box still reports 0.
TEST_F(ImportCommand, NoToAllAtTheFirstQuestionImportsNothing) {
    test::TempDir dir;
    RunFixtures("qlif", dir.Path());
    AnswerOpenWith((dir.Path() / "data" / "export.qlif").string(), 3);
    ExpectCount(0);
    const int before = CountLogins();
    int asked = 0;
    EXPECT_EQ(Run([&](QWidget*, const TQlImportNode&) {
                  ++asked;
                  return iaNoToAll;
              }),
              0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(CountLogins(), before);
}

// The column dialog is answered by combo index per role, and the folder separator box is checked
// so "Work\Site" goes into folder Work.
TEST_F(ImportCommand, DelimitedTextGoesThroughTheColumnDialog) {
    test::TempDir dir;
    const std::string path = dir / "logins.csv";
    test::WriteFile(path, "name;login;secret\r\nHome;me;pw1\r\nWork\\Site;you;pw2\r\n");
    ::chmod(path.c_str(), 0444);  // read-only files import too
    AnswerOpenWith(path, 1);
    ExpectCount(2);
    // One entry per file column: three columns give three entries.
    test::WhenModal<TFrmColumns>([](TFrmColumns* dlg) {
        EXPECT_EQ(test::Control<QComboBox>(*dlg, "cboTitle")->count(), 3);
        test::Control<QComboBox>(*dlg, "cboTitle")->setCurrentIndex(0);
        test::Control<QComboBox>(*dlg, "cboUserName")->setCurrentIndex(1);
        test::Control<QComboBox>(*dlg, "cboPassword")->setCurrentIndex(2);
        test::Control<QCheckBox>(*dlg, "chkSeparator")->setChecked(true);
        test::Control<QPushButton>(*dlg, "btnOK")->click();
    });
    std::vector<std::string> asked;
    EXPECT_EQ(Run([&](QWidget*, const TQlImportNode& node) {
                  asked.push_back(Utf16ToUtf8(node.Title));
                  // The header line reaches the question as a login titled "name"; answering No
                  // keeps it out of the vault.
                  return asked.size() == 1 ? iaNo : iaYesToAll;  // the header comes first
              }),
              2);
    EXPECT_THAT(asked, ::testing::ElementsAre("name", "Home"));
    const auto folders = KeychainScans(Vault().Keychain()).ListFolderItems(kFolderTypeName, "");
    // "Work\Site" went into the existing Work folder, so the folder count stays at one.
    EXPECT_EQ(folders.size(), 1u);  // "Work" was there
}

// Cancelling the column dialog returns -1 with no message box and no question.
TEST_F(ImportCommand, CancelledColumnsImportNothingAndSayNothing) {
    test::TempDir dir;
    const std::string path = dir / "logins.csv";
    test::WriteFile(path, "title,,password\r\nHome,x,pw\r\n");
    AnswerOpenWith(path, 1);
    EXPECT_CALL(m_dialogs, MessageBox(_, _, _, _, _, _)).Times(0);
    QStringList offered;
    test::WhenModal<TFrmColumns>([&](TFrmColumns* dlg) {
        auto* list = test::Control<QComboBox>(*dlg, "cboTitle");
        for (int i = 0; i < list->count(); ++i)
            offered << list->itemText(i);
        test::Control<QPushButton>(*dlg, "btnCancel")->click();
    });
    const int before = CountLogins();
    EXPECT_EQ(Run([](QWidget*, const TQlImportNode&) {
                  ADD_FAILURE() << "asked after Cancel";
                  return iaNo;
              }),
              -1);
    // The unnamed column is offered too, under a name of its own.
    EXPECT_EQ(offered, QStringList({"title", "(column 2)", "password"}));
    EXPECT_EQ(CountLogins(), before);
    EXPECT_EQ(m_autoLock.depth, 0);
}

TEST_F(ImportCommand, ABrokenFileSaysWhyAndChangesNothing) {
    test::TempDir dir;
    const std::string path = dir / "broken.csv";
    test::WriteFile(path, "title,password\r\nA,\"open\r\nB,c\r\n");
    AnswerOpenWith(path, 1);
    test::WhenModal<TFrmColumns>([](TFrmColumns* dlg) {
        test::Control<QComboBox>(*dlg, "cboTitle")->setCurrentIndex(0);
        test::Control<QComboBox>(*dlg, "cboPassword")->setCurrentIndex(1);
        test::Control<QPushButton>(*dlg, "btnOK")->click();
    });
    QString shown;
    test::WhenModal<TFrmErrorDlg>([&](TFrmErrorDlg* dlg) {
        shown = test::Control<QLabel>(*dlg, "lblError")->text();
        dlg->accept();
    });
    const std::string contents =
        test::ReadFile(fs::path(Vault().Path()) / "data" / "default" / "contents.js");
    EXPECT_EQ(Run([](QWidget*, const TQlImportNode&) {
                  ADD_FAILURE() << "asked about a damaged file";
                  return iaNo;
              }),
              -1);
    EXPECT_THAT(shown.toStdString(), HasSubstr("line 2"));
    EXPECT_EQ(test::ReadFile(fs::path(Vault().Path()) / "data" / "default" / "contents.js"), contents);
    EXPECT_EQ(m_autoLock.depth, 0);
}

// With every write failing, no login is counted or stored, and the final box reports 0.
TEST_F(ImportCommand, FailedWritesAreNotCounted) {
    test::TempDir dir;
    RunFixtures("qlif", dir.Path());
    AnswerOpenWith((dir.Path() / "data" / "export.qlif").string(), 3);
    ExpectCount(0);
    const int before = CountLogins();
    const auto failure = Disk().FilesHold(0);
    EXPECT_EQ(Run([](QWidget*, const TQlImportNode&) { return iaYesToAll; }), 0);
    EXPECT_EQ(CountLogins(), before);
}

// --- The main window's command

class ImportFromMainWindow : public test::DesktopTest {};

// The window asks with the dialogs it was given, nothing process-wide.
TEST_F(ImportFromMainWindow, ImportedLoginsAreShownInLogins) {
    // The main window opens a browse vault from the settings' location and is given the mock
    // dialogs, so the file dialog must be asked for with the form as its parent.
    test::TBrowseVault browse(Environment().Root(), Settings());
    Settings().Set(setting::Location, browse.Path());
    Settings().Set(setting::DownloadThumbs, false);
    test::MockDialogs dialogs;
    TFrmQlMain form(MainWindowServices(FormServicesWith(dialogs)));
    form.show();
    ASSERT_TRUE(form.Keychain().Unlock(test::TBrowseVault::kPassword));
    // Lets the window finish the work queued by show and Unlock before the import starts.
    QCoreApplication::processEvents();

    test::TempDir dir;
    RunFixtures("qlif", dir.Path());
    const std::string path = (dir.Path() / "data" / "export.qlif").string();
    EXPECT_CALL(dialogs, OpenFile(&form, _)).WillOnce(Invoke([path](QWidget*, TFileDialogRequest& r) {
        r.fileName = QString::fromStdString(path);
        r.filterIndex = 3;
        return true;
    }));
    EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtInformation, _,
                                    QStringLiteral("You have imported 4 new login(s)."), mbOK, _))
        .WillOnce(Return(mrOk));
    // Yes to All at the first question imports all four titled logins, the trashed one included.
    test::ClickWhenModal<TFrmImportQuestion>("btnYesToAll");
    ASSERT_TRUE(Action(form, "actImport")->isEnabled());
    Action(form, "actImport")->trigger();

    // After the import the window shows the Logins category, listing the imported titles beside
    // the vault's existing "alpha".
    ASSERT_NE(form.CurrentCategory(), nullptr);
    EXPECT_EQ(Utf16ToUtf8(form.CurrentCategory()->GetCaption()), "Logins");
    TQlItemModel& model = *Control<TQlListView>(form, "lvItems")->ItemModel();
    QStringList titles;
    for (int row = 0; row < model.rowCount(); ++row)
        titles << model.data(model.index(row, 0)).toString();
    for (const char* title : {"Example", "Dashed", "Spaced", "alpha"})
        EXPECT_TRUE(titles.contains(QString::fromUtf8(title))) << title;
    EXPECT_FALSE(titles.contains(QStringLiteral("Binned")));  // in the Trash
}

}  // namespace
}  // namespace quillet
