// The index keeps a row for every item whatever state its file is found in,
// and the repair makes every row say what its item file says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/support/full_disk.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/peer_tools.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/files/contents_text.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/keychain_repair.h"
#include "vault/scan/keychain_scans.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::Python;
using test::ReadFile;
using test::WriteFile;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr int kLogins = 9;

std::string LoginUuid(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "B0B0%028X", i);
    return text;
}

// Thrown by the disk at a chosen step of a write, as a kill would stop it there.
struct TStopped {};

class ContentsRows : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = CreateKeychainFromTemplate(m_dir / "Vault", u"right");
        ASSERT_TRUE(m_vault.Open(m_path));
        ASSERT_TRUE(m_vault.Unlock(u"right"));
        std::string rows;
        for (int i = 0; i < kLogins; ++i) {
            WriteLogin(i, "Login " + std::to_string(i));
            rows += (i ? "," : "") + PrintedRow(i, "Login " + std::to_string(i), "N");
        }
        WriteFile(Contents(), "[" + rows + "]");
    }

    std::string Contents() const { return m_vault.GetContentsFileName(); }
    std::string Data(const std::string& name) const { return m_path + "/data/default/" + name; }

    static std::string PrintedRow(int i, const std::string& title, const std::string& trashed) {
        return "[\"" + LoginUuid(i) + "\",\"webforms.WebForm\",\"" + title +
               "\",\"example.com\",1600000000,\"\",0,\"" + trashed + "\"]";
    }

    void WriteLogin(int i, const std::string& title) {
        const std::string keyID = m_vault.GetSL5KeyID();
        const std::string encrypted =
            EncodeBase64(ByteListToChars(m_vault.GetCrypt().EncryptItem(R"({"notesPlain":"n"})", keyID)));
        WriteFile(Data(LoginUuid(i) + ".quillet"),
                  R"({"keyID":")" + keyID + R"(","locationKey":"example.com","encrypted":")" + encrypted +
                      R"(\u0000","typeName":"webforms.WebForm","location":"https://example.com/)" +
                      std::string(1500, 'p') + R"(","uuid":")" + LoginUuid(i) +
                      R"(","updatedAt":1600000000,"createdAt":1500000000,"title":")" + title +
                      R"(","contentsHash":"0","securityLevel":"SL5","openContents":{"scope":"Regular"}})");
    }

    std::unique_ptr<TQlItem> Login(int i) {
        auto item = QlLoginClass.Create(m_vault, LoginUuid(i));
        item->AssignIndexRow();
        return item;
    }

    // What Python's json finds wrong between the index and the item files:
    // rows (id, title, trashed) on one side only, and rows held twice. Empty
    // when every item file has its one row, saying what the file says.
    std::string Disagreements() {
        std::vector<std::string> files{Contents()};
        for (const auto& entry : fs::directory_iterator(m_path + "/data/default"))
            if (entry.path().extension() == ".quillet")
                files.push_back(entry.path().string());
        const std::string found = Python(
            "(lambda J: (lambda R, F: repr(sorted(set(R) ^ set(F))) + ('' if len(R) == len(set(R)) else "
            "' doubled'))([(r[0], r[2], r[7]) for r in J(a[0])], [(f['uuid'], f['title'], 'Y' if "
            "f.get('trashed') else 'N') for f in map(J, a[1:])]))(lambda b: "
            "__import__('json').loads(b.decode('utf-8')))",
            files);
        return found == "[]" ? std::string() : found;
    }

    TKeychainRepairResult Repair() { return RepairKeychainFolder(m_vault, GetKeychainTemplateFolder()); }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;
    test::TempDir m_dir;
    std::string m_path;
    test::InUseClock m_inUseClock;
    test::FaultyDisk m_disk;
    TKeychain m_vault{{.Settings = &m_settings, .InUseWait = m_inUseClock.Wait(), .Disk = m_disk.Disk()}};
};

// An index left empty by a crash or a sync tool's placeholder is rebuilt from
// the item files before any write: every row stays, read by Python's json too.
TEST_F(ContentsRows, AnIndexThatReadsAsEmptyKeepsEveryRowThroughEachWrite) {
    const std::string full = ReadFile(Contents());
    struct Emptied {
        const char* name;
        std::function<void()> empty;
    };
    const std::vector<Emptied> ways = {
        {"zero bytes", [&] { WriteFile(Contents(), ""); }},
        {"blanks", [&] { WriteFile(Contents(), " \r\n\t \n"); }},
        {"byte-order mark", [&] { WriteFile(Contents(), "\xEF\xBB\xBF"); }},
        {"NULs of its old length", [&] { WriteFile(Contents(), std::string(full.size(), '\0')); }},
        {"missing", [&] { fs::remove(Contents()); }},
    };
    TQlCategories categories(m_vault);
    int edit = 0;
    for (const Emptied& way : ways) {
        SCOPED_TRACE(way.name);
        way.empty();
        TQlLoginFactory login(m_vault, "", "example.org", u"New login");
        ASSERT_TRUE(login.Item() && login.SaveContents()) << login.Error();
        EXPECT_EQ(Disagreements(), "");

        way.empty();
        TQlFolderFactory folder(m_vault, "", u"New folder", categories);
        ASSERT_TRUE(folder.Folder() && folder.SaveContents()) << folder.Error();
        EXPECT_EQ(Disagreements(), "");

        way.empty();
        const std::string title = "Edited " + std::to_string(++edit);
        Login(1)->SetTitle(platform::Utf8ToUtf16(title));
        EXPECT_EQ(Disagreements(), "");
        EXPECT_THAT(ReadFile(Contents()), HasSubstr(PrintedRow(1, title, "N")));

        way.empty();
        Login(2)->SetTrashed(edit % 2 == 1);
        EXPECT_EQ(Disagreements(), "");
    }
}

// A half-written index stops the writers; the repair rebuilds it from the
// rows it can read and the item files, and the writers go on.
TEST_F(ContentsRows, RepairRebuildsADamagedIndexAndWritersGoOn) {
    for (const std::string& damage : {std::string("cut short"), std::string("overwritten")}) {
        SCOPED_TRACE(damage);
        const std::string full = ReadFile(Contents());
        WriteFile(Contents(),
                  damage == "cut short" ? full.substr(0, full.size() * 2 / 3) : "<html>404</html>");
        TQlLoginFactory refused(m_vault, "", "example.org", u"Refused");
        EXPECT_FALSE(refused.Item() && refused.SaveContents());
        EXPECT_THAT(refused.Error(), HasSubstr("is damaged"));

        const TKeychainRepairResult repair = Repair();
        EXPECT_TRUE(repair.Changed);
        EXPECT_THAT(repair.Done, Contains(AllOf(HasSubstr("contents.js"), HasSubstr("damaged"))));
        EXPECT_EQ(Disagreements(), "");

        TQlLoginFactory added(m_vault, "", "example.org", u"Added after " + platform::Utf8ToUtf16(damage));
        ASSERT_TRUE(added.Item() && added.SaveContents()) << added.Error();
        EXPECT_EQ(Disagreements(), "");
    }
}

// A title save stopped at each step of its writes (the index first, then the
// item file) leaves the row and the file disagreeing at some steps; the
// repair makes them agree and names the item.
TEST_F(ContentsRows, RepairMakesRowsAgreeAfterATitleSaveStoppedAtEachStep) {
    bool finished = false;
    for (int stop = 1; !finished; ++stop) {
        SCOPED_TRACE("stopped at step " + std::to_string(stop));
        ASSERT_LT(stop, 20);
        const std::string title = "Renamed " + std::to_string(stop);
        m_disk.OnWriteSteps([stop](int step) {
            if (step == stop)
                throw TStopped{};
        });
        try {
            Login(3)->SetTitle(platform::Utf8ToUtf16(title));
            finished = true;
        } catch (const TStopped&) {
        } catch (const EQuillet&) {
        }
        m_disk.OnWriteSteps({});
        const bool disagreed = !Disagreements().empty();
        const TKeychainRepairResult repair = Repair();
        EXPECT_EQ(Disagreements(), "");
        if (disagreed) {
            EXPECT_THAT(repair.Done, Contains(AllOf(HasSubstr("Login 3"), HasSubstr("title"))));
        }
    }
    // A full disk at the item file, after the index took the new title.
    const std::string index = ReadFile(Contents());
    const std::size_t itemSize = ReadFile(Data(LoginUuid(3) + ".quillet")).size();
    ASSERT_LT(index.size() + 100, itemSize);
    {
        const auto full = m_disk.FilesHold(index.size() + 100);
        EXPECT_THROW(Login(3)->SetTitle(u"Full disk"), EQuillet);
    }
    EXPECT_NE(Disagreements(), "");
    Repair();
    EXPECT_EQ(Disagreements(), "");
}

// Each row the repair restores, changes or removes is named; a row held twice
// keeps one, and a title change then reaches the one left.
TEST_F(ContentsRows, RepairNamesEachRowItPutBackChangedOrRemoved) {
    std::string rows;
    for (int i = 0; i < kLogins; ++i) {
        if (i == 4)
            continue;  // lost
        rows += (rows.empty() ? "" : ",") +
                PrintedRow(i, i == 5 ? "Stale title" : "Login " + std::to_string(i), i == 6 ? "Y" : "N");
    }
    rows += "," + PrintedRow(7, "Login 7", "N");  // held twice
    rows +=
        ",[\"B0B0FFFFFFFFFFFFFFFFFFFFFFFFFFFF\",\"webforms.WebForm\",\"Gone\",\"\",1,\"\",0,\"N\"]";  // no
                                                                                                      // file
    WriteFile(Contents(), "[" + rows + "]");

    const TKeychainRepairResult repair = Repair();
    EXPECT_TRUE(repair.Changed);
    EXPECT_EQ(Disagreements(), "");
    EXPECT_THAT(repair.Done, Contains(AllOf(HasSubstr("\"Login 4\""), HasSubstr("missing"))));
    EXPECT_THAT(repair.Done, Contains(AllOf(HasSubstr("\"Login 5\""), HasSubstr("title"))));
    EXPECT_THAT(repair.Done, Contains(AllOf(HasSubstr("\"Login 6\""), HasSubstr("out of the Trash"))));
    EXPECT_THAT(repair.Done, Contains(AllOf(HasSubstr("\"Login 7\""), HasSubstr("twice"))));
    EXPECT_THAT(repair.Done, Contains(AllOf(HasSubstr("\"Gone\""), HasSubstr("removed"))));

    Login(7)->SetTitle(u"Once");
    EXPECT_EQ(Disagreements(), "");
    const TKeychainRepairResult again = Repair();
    EXPECT_FALSE(again.Changed);
    EXPECT_TRUE(again.Done.empty()) << again.Done.front();

    // After an emptied index, many rows are said in one line with their count.
    constexpr int kMany = 15;
    for (int i = kLogins; i < kMany; ++i)
        WriteLogin(i, "Login " + std::to_string(i));
    WriteFile(Contents(), "");
    const TKeychainRepairResult rebuilt = Repair();
    EXPECT_EQ(Disagreements(), "");
    EXPECT_THAT(rebuilt.Done,
                Contains(AllOf(HasSubstr("rows of " + std::to_string(kMany) + " items"), HasSubstr("missing"),
                               HasSubstr("\"Login 0\""), HasSubstr("more"))));
}

// A folder delete or an Empty Trash that cannot write the index (a full disk)
// deletes nothing, and says which folder or item; without the fault it goes.
TEST_F(ContentsRows, DeletesThatCannotWriteTheIndexLeaveEverythingWhole) {
    TQlCategories categories(m_vault);
    TQlFolderFactory made(m_vault, "", u"Taxes", categories);
    ASSERT_TRUE(made.Folder() && made.SaveContents()) << made.Error();
    const std::string folderFile = Data(made.Uuid() + ".quillet");
    Login(8)->SetTrashed(true);
    const std::string index = ReadFile(Contents());
    TQlTrash& trash = categories.GetTrash();
    {
        const auto full = m_disk.FilesHold(0);
        try {
            made.Folder()->DeleteFolder();
            ADD_FAILURE() << "the folder was deleted on a full disk";
        } catch (const EQuillet& e) {
            EXPECT_THAT(e.what(), AllOf(HasSubstr("\"Taxes\""), HasSubstr("No space left on device")));
        }
        try {
            trash.EmptyTrash();
            ADD_FAILURE() << "the trash was emptied on a full disk";
        } catch (const EQuillet& e) {
            EXPECT_THAT(e.what(), AllOf(HasSubstr("\"Login 8\""), HasSubstr("No space left on device")));
        }
    }
    EXPECT_TRUE(fs::exists(folderFile));
    EXPECT_TRUE(fs::exists(Data(LoginUuid(8) + ".quillet")));
    EXPECT_EQ(ReadFile(Contents()), index);

    made.Folder()->DeleteFolder();
    trash.EmptyTrash();
    EXPECT_FALSE(fs::exists(folderFile));
    EXPECT_FALSE(fs::exists(Data(LoginUuid(8) + ".quillet")));
    EXPECT_EQ(Disagreements(), "");
    // Only those rows went; the others are as they were, byte for byte.
    std::string expected = index;
    for (const std::string& uuid : {LoginUuid(8), made.Uuid()}) {
        const std::size_t at = expected.find("[\"" + uuid + "\"");
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = expected.find(']', at) + 1;
        const bool last = expected[end] == ']';
        expected.erase(last ? at - 1 : at, end - at + 1);
    }
    EXPECT_EQ(ReadFile(Contents()), expected);
}

// A title holding a NUL or a line or paragraph separator reads back from the
// index as it reads from the item file and the list.
TEST_F(ContentsRows, TitlesReadBackAsTheyWereWritten) {
    for (const std::u16string& title : {std::u16string(u"a\0b", 3), std::u16string(u"line\u2028par\u2029end"),
                                        std::u16string(u"tab\tnl\n")}) {
        TQlLoginFactory factory(m_vault, "", "example.org", title);
        ASSERT_TRUE(factory.Item() && factory.SaveContents()) << factory.Error();
        auto item = QlLoginClass.Create(m_vault, factory.Uuid());
        item->AssignIndexRow();
        const std::u16string fromIndex = item->GetTitle();
        EXPECT_EQ(fromIndex, title.find(u'\0') == std::u16string::npos ? title : u"ab");
        const std::string fromFile = Python("__import__('json').loads(a[0].decode('utf-8'))['title']",
                                            {Data(factory.Uuid() + ".quillet")});
        EXPECT_EQ(platform::Utf8ToUtf16(fromFile), fromIndex);

        item->SetTitle(title + std::u16string(u"\0x", 2));
        item->AssignIndexRow();
        EXPECT_EQ(item->GetTitle().find(u'\0'), std::u16string::npos);
        EXPECT_EQ(Disagreements(), "");
    }
}

// A repair that meets the same problem in many files (a synced peer's
// thousands of hard-linked markers) says it once, with the count and the
// first names.
TEST_F(ContentsRows, ManyFilesOfOneProblemMakeOneLine) {
    constexpr int kMarkers = 40;
    for (int i = 0; i < kMarkers; ++i) {
        const std::string outside = m_dir / ("outside" + std::to_string(i));
        WriteFile(outside, "x");
        fs::permissions(outside, fs::perms(0644));
        ASSERT_EQ(::link(outside.c_str(), Data(".marker" + std::to_string(i)).c_str()), 0);
    }
    const TKeychainRepairResult repair = Repair();
    ASSERT_EQ(repair.Problems.size(), 1u) << repair.Problems.front();
    EXPECT_THAT(repair.Problems.front(), AllOf(HasSubstr(std::to_string(kMarkers) + " files"),
                                               HasSubstr(".marker0"), HasSubstr("hard links")));
    EXPECT_EQ(fs::status(m_dir / "outside0").permissions(), fs::perms(0644));
}

// Rows cut out of the printed text leave the text that printing the rest gives.
TEST(ContentsTextRemove, LeavesThePrintedFormOfTheRest) {
    struct Case {
        std::vector<int> rows;
        const char* left;
    };
    for (const Case& c : std::vector<Case>{{{0}, R"([["B",1],["C"]])"},
                                           {{1}, R"([["A"],["C"]])"},
                                           {{2}, R"([["A"],["B",1]])"},
                                           {{2, 0, 2}, R"([["B",1]])"},
                                           {{0, 1, 2}, "[]"},
                                           {{3, -1}, R"([["A"],["B",1],["C"]])"}}) {
        std::optional<TQlContentsText> index = TQlContentsText::Parse(R"([["A"],["B",1],["C"]])");
        ASSERT_TRUE(index);
        index->Remove(c.rows);
        EXPECT_EQ(index->Text(), c.left);
        ASSERT_TRUE(TQlContentsText::Parse(index->Text()));
        EXPECT_EQ(index->Count(), TQlContentsText::Parse(index->Text())->Count());
        // What is left is still spliced where it lies.
        if (index->Count() > 0) {
            EXPECT_EQ(index->RowId(index->Count() - 1),
                      TQlContentsText::Parse(c.left)->RowId(index->Count() - 1));
            ASSERT_TRUE(index->SetColumns(0, {{1, std::int64_t{7}}}));
            EXPECT_TRUE(TQlContentsText::Parse(index->Text()));
        }
    }
}

}  // namespace
}  // namespace quillet
