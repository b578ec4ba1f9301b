/*
 * Tests file helpers: a find-first, find-next and close directory search with wildcard patterns
 * and an attribute mask, a DOS-format file timestamp, and delete, save, open by creation
 * disposition, make-folders and copy. Each test builds files in a temporary folder and compares
 * the helpers' results with what is on disk.
 */
#include "vault/files/broker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>

#include "platform/errors.h"
#include "tests/support/test_env.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Collects names while the search returns 0, then closes once; the record carries the search state
// from call to call, so the same record goes to every call.
std::set<std::string> FindAll(const std::string& pattern, int attr) {
    std::set<std::string> names;
    TSearchRec rec;
    for (int rc = BrokerFindFirst(pattern, attr, rec); rc == 0; rc = BrokerFindNext(GetBrokerWindow(), rec))
        names.insert(rec.Name);
    BrokerFindClose(rec);
    return names;
}

class BrokerFind : public ::testing::Test {
protected:
    void SetUp() override {
        // Each file holds its own name as text; ".lock" starts with a dot and sub.quillet is a
        // folder, so the attribute mask decides whether those two are found.
        for (const char* name : {"a.quillet", "b.quillet", "notes.txt", "[x].quillet", "x.quillet", ".lock"})
            WriteFile(m_dir / name, name);
        fs::create_directory(m_dir.Path() / "sub.quillet");
    }
    TempDir m_dir;
};

struct FindCase {
    const char* pattern;
    int attr;
    std::set<std::string> want;
};

TEST_F(BrokerFind, MatchesWildcardsAndAttributeMask) {
    // With mask 0, folders and dot files drop out; faDirectory adds folders and faHidden adds dot
    // files. "?" matches exactly one character, so "?.quillet" finds a, b and x but neither [x]
    // nor sub, and "*" with mask 0 leaves out both .lock and sub.quillet.
    const FindCase cases[] = {
        {"*.quillet", faAnyFile, {"a.quillet", "b.quillet", "[x].quillet", "x.quillet", "sub.quillet"}},
        {"*.quillet", 0, {"a.quillet", "b.quillet", "[x].quillet", "x.quillet"}},
        {"?.quillet", faDirectory, {"a.quillet", "b.quillet", "x.quillet"}},
        {"[x].quillet", faAnyFile, {"[x].quillet"}},  // brackets are part of the name
        {"*", 0, {"a.quillet", "b.quillet", "notes.txt", "[x].quillet", "x.quillet"}},
        {"*.*", faHidden, {"a.quillet", "b.quillet", "notes.txt", "[x].quillet", "x.quillet", ".lock"}},
        {"notes.txt", faAnyFile, {"notes.txt"}},
        {"*.none", faAnyFile, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindAll(m_dir / c.pattern, c.attr), c.want) << c.pattern << " attr " << c.attr;
    // A pattern in a missing folder finds nothing instead of failing.
    EXPECT_EQ(FindAll(m_dir / "missing/*", faAnyFile), std::set<std::string>());
}

TEST_F(BrokerFind, RecordCarriesAttributesSizeTimeAndInode) {
    const std::string file = m_dir / "notes.txt";
    // Only the modification time is set, to the nanosecond; the access time is left alone.
    const timespec times[2] = {{0, UTIME_OMIT}, {1301234709, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ::chmod(file.c_str(), 0444);
    struct stat st {};
    ::stat(file.c_str(), &st);

    TSearchRec rec;
    ASSERT_EQ(BrokerFindFirst(file, faAnyFile, rec), 0);
    EXPECT_EQ(rec.Name, "notes.txt");
    // Mode 0444 gives the read-only attribute and nothing else.
    EXPECT_EQ(rec.Attr, faReadOnly);
    // Nine bytes: the text "notes.txt" that SetUp wrote into the file.
    EXPECT_EQ(rec.Size, 9);
    // The time is seconds × 10^9 plus nanoseconds: 1301234709 s and 123456789 ns.
    EXPECT_EQ(rec.TimeNs, 1301234709123456789LL);
    EXPECT_EQ(rec.Inode, st.st_ino);
    // A pattern that names one file has no second match.
    EXPECT_NE(BrokerFindNext(0, rec), 0);
    BrokerFindClose(rec);
    EXPECT_FALSE(rec.FindHandle);

    ASSERT_EQ(BrokerFindFirst(m_dir / "sub.*", faDirectory, rec), 0);
    EXPECT_EQ(rec.Attr, faDirectory);
    ASSERT_EQ(BrokerFindFirst(m_dir / ".lock", faHidden, rec), 0);
    EXPECT_EQ(rec.Attr, faHidden);
}

// Fixes the zone to UTC so the local DOS time does not depend on the machine running the test.
TEST(BrokerFileAge, GivesLocalDosDateTimeOfFilesOnly) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    TempDir dir;
    const std::string file = dir / "keys.js";
    WriteFile(file, "{}");
    // 2011-03-27 14:05:09 UTC: the seconds round down to the two-second step.
    const timespec times[2] = {{0, UTIME_OMIT}, {1301234709, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(BrokerFileAge(file), 0x3E7B70A4u);
    // A missing path and a folder both give 0.
    EXPECT_EQ(BrokerFileAge(dir / "missing"), 0u);
    EXPECT_EQ(BrokerFileAge(dir.Path().string()), 0u);
    EXPECT_EQ(DosDateTimeFromNs(0), 0u);  // before 1980
}

TEST(BrokerFileOps, DeleteSaveOpenAndForceDirectories) {
    TempDir dir;
    const std::string file = dir / "deep/er/item.quillet";
    // Deleting a file that is not there reports false.
    EXPECT_FALSE(BrokerDeleteFile(file));
    EXPECT_TRUE(BrokerForceDirectories(dir / "deep/er"));
    EXPECT_TRUE(BrokerForceDirectories(dir / "deep/er"));  // present counts

    const std::string bytes("a\0b", 3);  // the direct write keeps every byte
    BrokerSaveText(file, bytes);
    EXPECT_EQ(ReadFile(file), bytes);
    // Fails because one component of the path is a regular file.
    EXPECT_FALSE(BrokerForceDirectories(file + "/under/a/file"));
    // Saving does not make missing folders, unlike copying below; it throws instead.
    EXPECT_THROW(BrokerSaveText(dir / "nofolder/x", "x"), EQuillet);

    EXPECT_FALSE(BrokerDeleteFile(dir / "deep"));  // a folder is not a file
    EXPECT_TRUE(BrokerDeleteFile(file));
    EXPECT_FALSE(fs::exists(file));
}

TEST(BrokerFileOps, OpenFollowsTheCreationDisposition) {
    TempDir dir;
    const std::string file = dir / "f";
    // OPEN_EXISTING and TRUNCATE_EXISTING need the file to exist, CREATE_NEW needs it absent,
    // OPEN_ALWAYS keeps the content and CREATE_ALWAYS empties it.
    EXPECT_FALSE(BrokerOpenFile(file, OPEN_EXISTING));
    EXPECT_FALSE(BrokerOpenFile(file, TRUNCATE_EXISTING));
    EXPECT_TRUE(BrokerOpenFile(file, CREATE_NEW));
    EXPECT_FALSE(BrokerOpenFile(file, CREATE_NEW));
    WriteFile(file, "data");
    EXPECT_TRUE(BrokerOpenFile(file, OPEN_EXISTING));
    EXPECT_TRUE(BrokerOpenFile(file, OPEN_ALWAYS));
    EXPECT_EQ(ReadFile(file), "data");
    EXPECT_TRUE(BrokerOpenFile(file, CREATE_ALWAYS));
    EXPECT_EQ(ReadFile(file), "");
    // 0 is not a disposition, so the open fails.
    EXPECT_FALSE(BrokerOpenFile(file, 0));
}

TEST(BrokerFileOps, CopyNeverDeletesTheSourceThroughAnotherSpelling) {
    TempDir dir;
    const std::string source = dir / "icon.png";
    WriteFile(source, "png");
    // alias is a link to the folder itself, so alias/icon.png reaches the source under another
    // path.
    fs::create_directory_symlink(dir.Path(), dir.Path() / "alias");
    EXPECT_FALSE(BrokerCopyFile(source, dir / "alias/icon.png"));
    // Copying onto the same path is refused too, and the source keeps its content.
    EXPECT_FALSE(BrokerCopyFile(source, source));
    EXPECT_EQ(ReadFile(source), "png");

    EXPECT_FALSE(BrokerCopyFile(dir / "missing", dir / "t"));
    // Missing target folders are made.
    EXPECT_TRUE(BrokerCopyFile(source, dir / "thumb/s/id"));  // target folder made
    EXPECT_EQ(ReadFile(dir / "thumb/s/id"), "png");
    WriteFile(source, "newer");
    EXPECT_TRUE(BrokerCopyFile(source, dir / "thumb/s/id"));  // overwrites
    EXPECT_EQ(ReadFile(dir / "thumb/s/id"), "newer");
}

}  // namespace
}  // namespace quillet
