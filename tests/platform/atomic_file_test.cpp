/*
 * Tests the atomic file writers: WriteFileAtomic for one file, AtomicFileSet for files replaced
 * together, and the Below functions that write, copy and delete only under a root folder.
 * FaultyDisk hands out a disk object whose guards make writes run out of space or renames fail
 * while they live. Its callbacks report each step, so a test can see the files after each step and
 * after a failure. EntriesIn shows that no temporary or backup file stays behind. The BelowRoot
 * tests plant symbolic links that lead outside the root and compare everything outside before and
 * after.
 */
#include "platform/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "tests/support/child_process.h"
#include "tests/support/full_disk.h"
#include "tests/support/test_env.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Counts only the folder's direct entries, without recursing.
size_t EntriesIn(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesContentsAndKeepsPermissionsAndLinks) {
    TempDir dir;
    const std::string file = dir / "index.js";
    WriteFile(file, "old contents that are longer");
    ::chmod(file.c_str(), 0640);
    // The length is passed because the text holds a NUL byte; read as a C string, only "new" would
    // be taken.
    const std::string bytes("new\0bytes", 9);
    WriteFileAtomic(file, bytes);
    EXPECT_EQ(ReadFile(file), bytes);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));

    // A link is written through, and stays a link.
    const std::string link = dir / "link.js";
    fs::create_symlink(file, link);
    WriteFileAtomic(link, "through the link");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(file), "through the link");

    // A new file follows the umask; no temporary file is left behind.
    const mode_t old = ::umask(027);
    WriteFileAtomic(dir / "new.js", "x");
    ::umask(old);
    // 0640 is 0666 with the umask bits 027 cleared.
    EXPECT_EQ(fs::status(dir / "new.js").permissions(), fs::perms(0640));
    // The three are index.js, link.js and new.js.
    EXPECT_EQ(EntriesIn(dir.Path()), 3u);
}

TEST(AtomicFile, WriteThatFailsPartWayRaisesAndLeavesOldFileWhole) {
    TempDir dir;
    const std::string file = dir / "item.quillet";
    WriteFile(file, "the old item");
    test::FaultyDisk disk;
    {
        // While diskFull lives, the write must fail with the system's out-of-space text and leave
        // neither a partial file nor a temporary one.
        const auto diskFull = disk.FilesHold(4);
        try {
            WriteFileAtomic(file, "a new item that does not fit", disk.Disk());
            FAIL() << "no error raised";
        } catch (const EQuillet& e) {
            EXPECT_NE(std::string(e.what()).find("No space left"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadFile(file), "the old item");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
    // A new file that fails is not created at all.
    {
        const auto diskFull = disk.FilesHold(0);
        EXPECT_THROW(WriteFileAtomic(dir / "fresh", "abc", disk.Disk()), EQuillet);
        // Only the writer handed the full disk sees it.
        WriteFileAtomic(dir / "elsewhere", "abc");
        EXPECT_EQ(ReadFile(dir / "elsewhere"), "abc");
    }
    EXPECT_FALSE(fs::exists(dir / "fresh"));
    // With both guards gone, the same disk object writes normally again.
    WriteFileAtomic(file, "a new item that fits now", disk.Disk());
    EXPECT_EQ(ReadFile(file), "a new item that fits now");
}

// What another process finds after each step on disk, where a crash may end the write.
TEST(AtomicFile, EachStepLeavesTheOldFileOrTheNewOne) {
    TempDir dir;
    const std::string file = dir / "item.quillet";
    WriteFile(file, "the old item");
    std::vector<std::pair<std::string, std::size_t>> seen;  // the file's text and the folder's entries
    test::FaultyDisk disk;
    disk.OnWriteSteps([&](int) { seen.emplace_back(ReadFile(file), EntriesIn(dir.Path())); });
    WriteFileAtomic(file, "the new item", disk.Disk());
    using Seen = std::pair<std::string, std::size_t>;
    // The synced temporary file beside the old one, then the rename over it.
    EXPECT_THAT(seen, ::testing::ElementsAre(Seen{"the old item", 2u}, Seen{"the new item", 1u}));

    seen.clear();
    int setSteps = 0;
    // setSteps keeps the last step number reported, so 4 means the commit took four steps.
    disk.OnSetSteps([&](int step) { setSteps = step; });
    AtomicFileSet set(disk.Disk());
    set.Add(file, "the third item");
    set.Commit();
    EXPECT_EQ(ReadFile(file), "the third item");
    // The new text and a copy of the old one written, the rename, the copy removed;
    // a file set is no single-file write.
    EXPECT_EQ(setSteps, 4);
    // Only OnSetSteps hears the set's commit; the single-file callback stays silent.
    EXPECT_THAT(seen, ::testing::IsEmpty());
}

TEST(AtomicFile, WriteIntoReadOnlyFolderRaisesAndLeavesOldFileWhole) {
    TempDir dir;
    const fs::path folder = dir.Path() / "ro";
    fs::create_directory(folder);
    const std::string file = (folder / "keys.js").string();
    WriteFile(file, "old keys");
    ::chmod(folder.c_str(), 0555);

    // The superuser may write anywhere; try as an ordinary user then.
    const bool root = ::geteuid() == 0;
    // Root ignores folder permissions, so the folder and file are given to uid 65534 and the child
    // drops to that uid; 0711 on the temporary folder lets that uid reach them.
    if (root) {
        ::chmod(dir.Path().c_str(), 0711);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    // Exit 0 means the write raised, 1 that it went through, and 2 that setuid failed.
    ChildProcess child([&](const ChildProcess::Channel&) {
        if (root && ::setuid(65534) != 0)
            return 2;
        try {
            WriteFileAtomic(file, "new keys");
        } catch (const EQuillet&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(ReadFile(file), "old keys");
    EXPECT_EQ(EntriesIn(folder), 1u);
}

TEST(AtomicFile, ReaderInAnotherProcessNeverSeesAMissingOrPartialFile) {
    TempDir dir;
    const std::string file = dir / "contents.js";
    // The sizes differ so that a truncated or half-written file matches neither text.
    const std::string a(200000, 'a');
    const std::string b(300000, 'b');
    WriteFileAtomic(file, a);

    // Ready is signalled before the loop, so writing starts only while reads are running. The loop
    // ends only once the parent has spoken and at least 50 reads were made; any other content
    // exits with 1.
    ChildProcess reader([&](const ChildProcess::Channel& channel) {
        channel.Ready();
        int reads = 0;
        while (!channel.ParentSpoke() || reads < 50) {
            const std::string seen = ReadFile(file);
            if (seen != a && seen != b)
                return 1;
            ++reads;
        }
        return 0;
    });
    ASSERT_TRUE(reader.WaitReady());
    // Even passes write b and odd ones write a, 200 replacements in all.
    for (int i = 0; i < 200; ++i)
        WriteFileAtomic(file, i % 2 ? a : b);
    reader.Tell();
    EXPECT_EQ(reader.Wait(), 0);
}

TEST(AtomicFileSet, ReplacesAllOrNothing) {
    TempDir dir;
    WriteFile(dir / "a", "old a");
    WriteFile(dir / "b", "old b");
    {
        // The second rename fails: "a" gets its old text back, the new "c" goes again.
        test::FaultyDisk disk;
        const auto failure = disk.RenamesFailAfter(2);
        AtomicFileSet set(disk.Disk());
        set.Add(dir / "a", "new a");
        set.Add(dir / "c", "new c");
        set.Add(dir / "b", "new b");
        EXPECT_THROW(set.Commit(), EQuillet);
    }
    EXPECT_EQ(ReadFile(dir / "a"), "old a");
    EXPECT_EQ(ReadFile(dir / "b"), "old b");
    EXPECT_FALSE(fs::exists(dir / "c"));
    // Two entries mean the failed commit left no temporary or backup file.
    EXPECT_EQ(EntriesIn(dir.Path()), 2u);

    {
        // A set destroyed without Commit writes nothing and leaves no file.
        AtomicFileSet uncommitted;
        uncommitted.Add(dir / "a", "never");
    }
    EXPECT_EQ(ReadFile(dir / "a"), "old a");
    EXPECT_EQ(EntriesIn(dir.Path()), 2u);

    AtomicFileSet set;
    set.Add(dir / "a", "new a");
    set.Add(dir / "b", "new b");
    set.Commit();
    EXPECT_EQ(ReadFile(dir / "a"), "new a");
    EXPECT_EQ(ReadFile(dir / "b"), "new b");
    EXPECT_EQ(EntriesIn(dir.Path()), 2u);
}

TEST(AtomicFileSet, RefusesALinkInPlaceOfAFile) {
    TempDir dir;
    fs::create_directories(dir.Path() / "vault");
    WriteFile(dir / "outside", "keep");
    fs::create_symlink(dir / "outside", dir / "vault/keys.js");
    AtomicFileSet set;
    set.Add(dir / "vault/other.js", "new");
    try {
        // Add raises already, before any Commit, and the message names the file.
        set.Add(dir / "vault/keys.js", "planted");
        FAIL() << "no error raised";
    } catch (const EQuillet& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("keys.js: it is a symbolic link"));
    }
    EXPECT_EQ(ReadFile(dir / "outside"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "vault/keys.js"));
}

// --- Files below a root: planted links never lead out

// A root folder with data/default/item, and outside it a file that must stay as it is.
class BelowRoot : public ::testing::Test {
protected:
    BelowRoot() {
        fs::create_directories(m_root + "/data/default");
        WriteFile(m_root + "/data/default/item", "the vault's item");
        fs::create_directories(m_outside);
        WriteFile(m_outside + "/authorized_keys", "ssh-ed25519 AAAA mine\n");
    }
    // Every entry outside with its contents, to see that nothing there changed.
    std::map<std::string, std::string> Outside() const {
        std::map<std::string, std::string> entries;
        // Folders map to "<folder>", so a folder created outside also shows as a change.
        for (const auto& e : fs::recursive_directory_iterator(m_outside))
            entries[e.path().string()] = e.is_regular_file() ? ReadFile(e.path()) : "<folder>";
        return entries;
    }

    // m_dir is declared first, so it exists when the initializers of m_root and m_outside use it.
    TempDir m_dir;
    const std::string m_root = m_dir / "V.tamberkeychain";
    const std::string m_outside = m_dir / "outside";
};

// Each case plants one link and writes one path; when link and write are the same, the file itself
// is the link.
struct PlantedLinkCase {
    const char* name;
    const char* link;    // below the root
    const char* target;  // below the outside folder
    const char* write;   // the file written, below the root
    const char* error;   // what the error says, the root standing for "{ROOT}"
};
void PrintTo(const PlantedLinkCase& c, std::ostream* os) {
    *os << c.name;
}
class PlantedLinkTest : public BelowRoot, public ::testing::WithParamInterface<PlantedLinkCase> {
protected:
    // Replaces the first "{ROOT}", six characters long, with the root path.
    std::string Expected() const {
        std::string error = GetParam().error;
        if (const auto at = error.find("{ROOT}"); at != std::string::npos)
            error.replace(at, 6, m_root);
        return error;
    }
};

TEST_P(PlantedLinkTest, WriteRefusesAndChangesNothingOutside) {
    const auto& c = GetParam();
    fs::remove_all(m_root + "/" + c.link);
    fs::create_directories(fs::path(m_root + "/" + c.link).parent_path());
    // An empty target links to the outside folder itself; "new" names no file there, giving a
    // dangling link.
    fs::create_symlink(m_outside + "/" + c.target, m_root + "/" + c.link);
    const auto before = Outside();
    try {
        // Because missing folders are to be created, only the link checks can stop this write.
        WriteFileAtomicBelow(m_root, m_root + "/" + c.write, "ssh-rsa AAAA planted\n", true);
        FAIL() << "no error raised";
    } catch (const EQuillet& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(Expected()));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("Cannot write " + m_root + "/" + c.write));
    }
    EXPECT_EQ(Outside(), before);
    EXPECT_TRUE(fs::is_symlink(m_root + "/" + c.link));  // the link is left for the user to see
    // A delete does not go through the link either: a link as the file goes itself.
    const bool fileIsLink = std::string(c.link) == c.write;
    // Removal succeeds only when the link is the file itself, and then takes the link away; a link
    // elsewhere on the path stays.
    EXPECT_EQ(RemoveFileBelow(m_root, m_root + "/" + c.write), fileIsLink);
    EXPECT_EQ(fs::exists(fs::symlink_status(m_root + "/" + c.link)), !fileIsLink);
    EXPECT_EQ(Outside(), before);
}

// In parentFolderLeadsOut, root/data/default/../../.. climbs to the folder holding the root, so
// the path ends at outside/authorized_keys. data/x is an unrelated link, so the later delete finds
// no file and the link stays.
INSTANTIATE_TEST_SUITE_P(
    Links, PlantedLinkTest,
    ::testing::Values(PlantedLinkCase{"fileIsLinkToOutsideFile", "data/default/thumb/s/id", "authorized_keys",
                                      "data/default/thumb/s/id", "it is a symbolic link"},
                      PlantedLinkCase{"fileIsDanglingLink", "data/default/new", "new", "data/default/new",
                                      "it is a symbolic link"},
                      PlantedLinkCase{"middleFolderIsLink", "data/default/thumb", "",
                                      "data/default/thumb/s/id",
                                      "{ROOT}/data/default/thumb is a symbolic link"},
                      PlantedLinkCase{"folderRightBelowRootIsLink", "a", "", "a/default/thumb/s/id",
                                      "{ROOT}/a is a symbolic link"},
                      PlantedLinkCase{"parentFolderLeadsOut", "data/x", "",
                                      "data/default/../../../outside/authorized_keys",
                                      "\"..\" may not lead out of {ROOT}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BelowRoot, WritesCopiesAndDeletesBelowARootReachedThroughALink) {
    // Links at or above the root are the user's own choice and are followed.
    const std::string alias = m_dir / "alias";
    fs::create_directory_symlink(m_root, alias);
    // A rewritten file keeps its owner's bits and loses those of others.
    ::chmod((m_root + "/data/default/item").c_str(), 0440);
    WriteFileAtomicBelow(alias, alias + "/data/default/item", "new item");
    EXPECT_EQ(ReadFile(m_root + "/data/default/item"), "new item");
    EXPECT_EQ(fs::status(m_root + "/data/default/item").permissions(), fs::perms(0400));
    ::chmod((m_root + "/data/default/item").c_str(), 0640);

    // The "." component is accepted, and the folders a/default/thumb/s are made.
    WriteFileAtomicBelow(alias, alias + "/./a/default/thumb/s/id", "icon", true);
    EXPECT_EQ(ReadFile(m_root + "/a/default/thumb/s/id"), "icon");
    // The copy also makes the missing folders a/default/files/x below the root.
    CopyFileAtomic(m_root + "/data/default/item", alias + "/a/default/files/x/copy", alias);
    EXPECT_EQ(ReadFile(m_root + "/a/default/files/x/copy"), "new item");
    EXPECT_TRUE(RemoveFileBelow(alias, alias + "/a/default/thumb/s/id"));
    EXPECT_FALSE(fs::exists(m_root + "/a/default/thumb/s/id"));
    EXPECT_FALSE(RemoveFileBelow(alias, alias + "/a/default/thumb/s"));  // a folder stays
    EXPECT_EQ(EntriesIn(m_root + "/data/default"), 1u);                  // no temporary file left

    // Without createFolders a missing folder is an error, and nothing outside the root counts.
    EXPECT_THROW(WriteFileAtomicBelow(m_root, m_root + "/missing/f", "x"), EQuillet);
    EXPECT_FALSE(fs::exists(m_root + "/missing"));
    // A file outside the root and the root itself are refused as well.
    EXPECT_THROW(WriteFileAtomicBelow(m_root, m_outside + "/authorized_keys", "x"), EQuillet);
    EXPECT_THROW(WriteFileAtomicBelow(m_root, m_root, "x"), EQuillet);
    EXPECT_EQ(ReadFile(m_outside + "/authorized_keys"), "ssh-ed25519 AAAA mine\n");
}

TEST_F(BelowRoot, CopyReplacesALinkedTargetAndRefusesALinkedFolder) {
    const std::string source = m_dir / "source";
    WriteFile(source, "copied");
    const auto before = Outside();
    fs::create_symlink(m_outside + "/authorized_keys", m_root + "/data/default/linked");
    // Unlike a write below the root, a copy onto a link in the file's place replaces the link with
    // a regular file and leaves its target as it was. The link lies inside the root, so it is not
    // part of before.
    CopyFileAtomic(source, m_root + "/data/default/linked", m_root);
    EXPECT_FALSE(fs::is_symlink(m_root + "/data/default/linked"));
    EXPECT_EQ(ReadFile(m_root + "/data/default/linked"), "copied");

    // A linked folder on the path is still refused, and the error names that folder.
    fs::create_directory_symlink(m_outside, m_root + "/data/default/files");
    try {
        CopyFileAtomic(source, m_root + "/data/default/files/x/authorized_keys", m_root);
        FAIL() << "no error raised";
    } catch (const EQuillet& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(m_root + "/data/default/files is a symbolic link"));
    }
    EXPECT_EQ(Outside(), before);
}

TEST_F(BelowRoot, FailedCopyLeavesTheOldTargetWhole) {
    const std::string source = m_dir / "source";
    WriteFile(source, "a longer new item that does not fit");
    {
        test::FaultyDisk disk;
        const auto diskFull = disk.FilesHold(4);
        // A copy with a root and one with an empty root both fail on the full disk.
        EXPECT_THROW(CopyFileAtomic(source, m_root + "/data/default/item", m_root, disk.Disk()), EQuillet);
        EXPECT_THROW(CopyFileAtomic(source, m_root + "/data/default/item", {}, disk.Disk()), EQuillet);
    }
    EXPECT_EQ(ReadFile(m_root + "/data/default/item"), "the vault's item");
    EXPECT_EQ(EntriesIn(m_root + "/data/default"), 1u);
    // A missing source and a folder as source also raise, leaving the target as it was.
    EXPECT_THROW(CopyFileAtomic(m_dir / "missing", m_root + "/data/default/item", m_root), EQuillet);
    EXPECT_THROW(CopyFileAtomic(m_root + "/data", m_root + "/data/default/item", m_root), EQuillet);
    EXPECT_EQ(ReadFile(m_root + "/data/default/item"), "the vault's item");
}

}  // namespace
}  // namespace quillet::platform
