/*
 * Checks FolderChanges, which watches a folder for changes to files with one suffix. Each query is
 * given the folder's current open descriptor. Changed and Changes answer only for events since the
 * previous query, and Changes also lists the names touched. The parameterized cases make one
 * change each and expect it to be reported only when it touches a .quillet name. The other tests
 * cover names that left the listing, a folder replaced under the watch, an overflow of events, and
 * a forked child that must not take the parent's pending events.
 */
#include "platform/folder_changes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using platform::FolderChanges;
using test::TempDir;
using test::WriteFile;

// Describes one file-system change, whether a watch for the suffix must report it, and a name that
// labels the instantiated test.
struct ChangeCase {
    const char* name;
    bool seen;  // by a watch for ".quillet" files
    std::function<void(const fs::path& folder)> change;
};

// SetUp gives every case one .quillet file and one other file, so each case can touch either.
class FolderChangesTest : public ::testing::TestWithParam<ChangeCase> {
protected:
    void SetUp() override {
        WriteFile(m_dir.Path() / "A.quillet", "{\"title\":\"a\"}");
        WriteFile(m_dir.Path() / "contents.js", "[]");
    }
    // O_DIRECTORY makes the open fail unless the path is a folder, and O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    int Open() const { return ::open(m_dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

    TempDir m_dir;
};

TEST_P(FolderChangesTest, SeesEveryChangeOfTheWatchedFilesOnly) {
    const int fd = Open();
    FolderChanges changes(fd, m_dir.Path().string(), ".quillet");
    ASSERT_TRUE(changes.Watching()) << "the test folder is on a local file system";
    // Nothing has happened since the watch began, so the first answer is false.
    EXPECT_FALSE(changes.Changed(fd));
    GetParam().change(m_dir.Path());
    EXPECT_EQ(changes.Changed(fd), GetParam().seen);
    EXPECT_FALSE(changes.Changed(fd)) << "each answer starts afresh";
    ::close(fd);
}

// The last argument names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Changes, FolderChangesTest,
    ::testing::Values(
        ChangeCase{"WrittenInPlace", true,
                   [](const fs::path& f) {
                       // Same size, same file: only the write itself tells.
                       const int fd = ::open((f / "A.quillet").c_str(), O_WRONLY);
                       // Overwrites one byte at offset 11 of the 13-byte file, keeping both size
                       // and inode, so only the write event can show it.
                       ASSERT_EQ(::pwrite(fd, "b", 1, 11), 1);
                       ::close(fd);
                   }},
        ChangeCase{"ReplacedByRename", true,
                   [](const fs::path& f) {
                       WriteFile(f / "new.tmp", "{}");
                       // The rename replaces A.quillet without any write to it under that name.
                       fs::rename(f / "new.tmp", f / "A.quillet");
                   }},
        ChangeCase{"Created", true, [](const fs::path& f) { WriteFile(f / "B.quillet", "{}"); }},
        ChangeCase{"Deleted", true, [](const fs::path& f) { fs::remove(f / "A.quillet"); }},
        ChangeCase{"RenamedAway", true, [](const fs::path& f) { fs::rename(f / "A.quillet", f / "A.old"); }},
        ChangeCase{"PermissionsChanged", true,
                   [](const fs::path& f) { fs::permissions(f / "A.quillet", fs::perms::owner_read); }},
        ChangeCase{"FolderOfThatNameMade", true,
                   [](const fs::path& f) { fs::create_directory(f / "C.quillet"); }},
        ChangeCase{"OtherFileWritten", false, [](const fs::path& f) { WriteFile(f / "contents.js", "[1]"); }},
        ChangeCase{"TemporaryFileWritten", false,
                   [](const fs::path& f) { WriteFile(f / "A.quillet.tmp12", "{}"); }},
        ChangeCase{"FileOnlyRead", false, [](const fs::path& f) { test::ReadFile(f / "A.quillet"); }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// Whether a name went from the folder's listing: only a file deleted or
// renamed away tells so, never one written, replaced in place or made.
TEST_F(FolderChangesTest, TellsWhenANameWent) {
    const int fd = Open();
    FolderChanges changes(fd, m_dir.Path().string(), ".quillet");
    ASSERT_TRUE(changes.Watching());
    const fs::path a = m_dir.Path() / "A.quillet";
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"written", [&] { WriteFile(a, "{\"title\":\"b\"}"); }},
        {"replaced by a rename",
         [&] { WriteFile(m_dir.Path() / "n.tmp", "{}"), fs::rename(m_dir.Path() / "n.tmp", a); }},
        {"deleted and made again", [&] { fs::remove(a), WriteFile(a, "{}"); }},
        {"made", [&] { WriteFile(m_dir.Path() / "B.quillet", "{}"); }},
        {"renamed away", [&] { fs::rename(m_dir.Path() / "B.quillet", m_dir.Path() / "B.old"); }},
    };
    // Deleting A and making it again counts as a name that went, even though A exists afterwards;
    // a rename over A does not.
    const bool went[] = {false, false, true, false, true};
    std::vector<std::string> names;
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].second();
        // Every step touches a .quillet name, so each answer is Named; NamesWent says only whether
        // a name left.
        EXPECT_EQ(changes.Changes(fd, names), FolderChanges::TChange::Named) << steps[i].first;
        EXPECT_EQ(changes.NamesWent(), went[i]) << steps[i].first;
    }
    ::close(fd);
}

TEST_F(FolderChangesTest, AFolderPutInThePlaceOfTheWatchedOneIsAChange) {
    const int fd = Open();
    FolderChanges changes(fd, m_dir.Path().string(), ".quillet");
    ASSERT_TRUE(changes.Watching());
    // The watched folder is moved away and a new, empty folder is made at its path.
    fs::rename(m_dir.Path(), m_dir.Path().string() + ".moved");
    fs::create_directory(m_dir.Path());
    const int newFd = Open();
    // The new descriptor does not match the watched folder, so a change is reported, the watch
    // ends, and later queries keep reporting a change.
    EXPECT_TRUE(changes.Changed(newFd));
    EXPECT_FALSE(changes.Watching()) << "the watch follows the old folder";
    EXPECT_TRUE(changes.Changed(newFd));
    ::close(fd);
    ::close(newFd);
    fs::remove_all(m_dir.Path().string() + ".moved");
}

TEST_F(FolderChangesTest, NamesEachChangedFileUntilTheChangesAreTooMany) {
    const int fd = Open();
    FolderChanges changes(fd, m_dir.Path().string(), ".quillet");
    ASSERT_TRUE(changes.Watching());
    // A stale entry checks that Changes clears the list even when nothing changed.
    std::vector<std::string> names{"stale.quillet"};
    EXPECT_EQ(changes.Changes(fd, names), FolderChanges::TChange::None);
    EXPECT_TRUE(names.empty());

    WriteFile(m_dir.Path() / "B.quillet", "{}");
    // Truncation counts as a change, while contents.js is written but not named.
    fs::resize_file(m_dir.Path() / "A.quillet", 0);  // emptied, as a write cut short leaves it
    WriteFile(m_dir.Path() / "contents.js", "[2]");
    ASSERT_EQ(changes.Changes(fd, names), FolderChanges::TChange::Named);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"A.quillet", "B.quillet"}));
    EXPECT_EQ(changes.Changes(fd, names), FolderChanges::TChange::None) << "each answer starts afresh";

    // A flood is not listed name by name, and its names are not half given.
    for (int i = 0; i < 600; ++i)
        WriteFile(m_dir.Path() / ("N" + std::to_string(i) + ".quillet"), "{}");
    // 600 creations are too many to list by name, so the answer is Unknown with the list empty;
    // the watch survives and is quiet on the next call.
    EXPECT_EQ(changes.Changes(fd, names), FolderChanges::TChange::Unknown);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(changes.Watching());
    EXPECT_EQ(changes.Changes(fd, names), FolderChanges::TChange::None);
    ::close(fd);
}

TEST_F(FolderChangesTest, AForkedProcessLeavesTheEventsToItsParent) {
    const int fd = Open();
    FolderChanges changes(fd, m_dir.Path().string(), ".quillet");
    ASSERT_TRUE(changes.Watching());
    WriteFile(m_dir.Path() / "B.quillet", "{}");
    // The child shares the watch but must not take the pending events: it answers changed and no
    // longer watching, and the parent still sees the event exactly once.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(changes.Changed(fd) && !changes.Watching() ? 0 : 1);  // may have changed: unknown here
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(changes.Changed(fd));
    EXPECT_FALSE(changes.Changed(fd));
    ::close(fd);
}

}  // namespace
}  // namespace quillet
