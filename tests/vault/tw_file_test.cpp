/*
 * Exercises the path and file helpers of tw_file.h on a real temporary folder: joining strings,
 * cutting off folders, creating folder trees, telling files from folders, removing and
 * force-copying files, wildcard deletion and private temporary file names. Each test makes its own
 * test::TempDir, so tests share nothing on disk and need no order. Many cases plant symbolic and
 * hard links to check that a helper acts on the link itself and never writes or deletes through
 * it, above all where a link leads out of a vault folder. Results are checked with
 * std::filesystem, not with the helpers under test.
 */
#include "vault/files/tw_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/support/test_env.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// One JoinPath case: both inputs and the exact string expected.
struct JoinCase {
    const char* first;
    const char* second;
    const char* want;
};
// Lets gtest name a failing case by its two inputs rather than by raw bytes.
void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << '"' << c.first << "\" + \"" << c.second << '"';
}
class JoinPathTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, JoinsWithOneSeparator) {
    const auto& c = GetParam();
    // The cases pin the rule: a separator ending first is not doubled, an empty second adds
    // nothing and drops that separator, and an empty first gives second unchanged. So "/a/" + "b"
    // gives "/a/b" and "/a/" + "" gives "/a", while "/" + "" stays "/", so the root is never
    // emptied.
    EXPECT_EQ(JoinPath(c.first, c.second), c.want);
}
INSTANTIATE_TEST_SUITE_P(Paths, JoinPathTest,
                         ::testing::Values(JoinCase{"/a", "b", "/a/b"}, JoinCase{"/a/", "b", "/a/b"},
                                           JoinCase{"/a/", "", "/a"}, JoinCase{"/a", "", "/a"},
                                           JoinCase{"", "b", "b"}, JoinCase{"", "", ""},
                                           JoinCase{"/", "b", "/b"}, JoinCase{"/", "", "/"},
                                           // A second that begins with the separator is taken as it is.
                                           JoinCase{"/a", "/b", "/a//b"}));

// The same join rule holds for a delimiter of several characters: one already ending first is not
// repeated, and with an empty second it is stripped.
TEST(JoinWithDelimiter, TakesAnyDelimiter) {
    EXPECT_EQ(JoinWithDelimiter("a, ", "b", ", "), "a, b");
    EXPECT_EQ(JoinWithDelimiter("a", "b", ", "), "a, b");
    EXPECT_EQ(JoinWithDelimiter("a, ", "", ", "), "a");
    EXPECT_EQ(JoinWithDelimiter("a,,", "", ","), "a,");  // only one trailing delimiter goes
    EXPECT_EQ(JoinWithDelimiter("", "b", ","), "b");
}

// The cut falls at the last separator. A trailing separator leaves an empty last component, so
// "/a/b/" gives "/a/b". A top-level name keeps the root "/", and a bare name gives "".
TEST(ExtractFolder, DropsTheLastComponent) {
    EXPECT_EQ(ExtractFolder("/a/b/c.txt"), "/a/b");
    EXPECT_EQ(ExtractFolder("/a/b/"), "/a/b");
    EXPECT_EQ(ExtractFolder("/a"), "/");
    EXPECT_EQ(ExtractFolder("a/b"), "a");
    EXPECT_EQ(ExtractFolder("b"), "");
}

// The trailing separator is accepted. Creating what already exists, the empty path and the root
// all count as success.
TEST(CreateFolderTree, MakesEveryMissingLevel) {
    test::TempDir dir;
    EXPECT_TRUE(CreateFolderTree(dir / "a/b/c/"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(CreateFolderTree(dir / "a/b/c"));  // present already
    EXPECT_TRUE(CreateFolderTree(""));
    EXPECT_TRUE(CreateFolderTree("/"));
}

// A regular file on the path fails the call, both as a middle level and as the last one, and it is
// neither replaced nor turned into a folder.
TEST(CreateFolderTree, FailsUnderAFileAndCreatesNothing) {
    test::TempDir dir;
    WriteFile(dir / "file", "x");
    EXPECT_FALSE(CreateFolderTree(dir / "file/sub/deeper"));
    EXPECT_FALSE(CreateFolderTree(dir / "file"));
    EXPECT_TRUE(fs::is_regular_file(dir / "file"));
}

// FileExistsQuiet follows links, so a link to a file counts and a dangling link does not. A folder
// never counts. IsDirectory answers false for a missing path.
TEST(FileTests, TellFilesFromFolders) {
    test::TempDir dir;
    WriteFile(dir / "f", "x");
    fs::create_directory(dir / "d");
    fs::create_symlink(dir / "f", dir / "link-to-f");
    fs::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_TRUE(FileExistsQuiet(dir / "f"));
    EXPECT_TRUE(FileExistsQuiet(dir / "link-to-f"));
    EXPECT_FALSE(FileExistsQuiet(dir / "d"));
    EXPECT_FALSE(FileExistsQuiet(dir / "dangling"));
    EXPECT_FALSE(FileExistsQuiet(""));
    EXPECT_TRUE(IsDirectory(dir / "d"));
    EXPECT_FALSE(IsDirectory(dir / "f"));
    EXPECT_FALSE(IsDirectory(dir / "missing"));
}

// On POSIX, removing an entry depends on its folder's permissions, not the file's, so a read-only
// file must still go.
TEST(RemoveFile, DeletesReadOnlyFilesAndLinksButNotTheirTargets) {
    test::TempDir dir;
    WriteFile(dir / "ro", "x");
    fs::permissions(dir / "ro", fs::perms::owner_read);
    EXPECT_TRUE(RemoveFile(dir / "ro"));
    EXPECT_FALSE(fs::exists(dir / "ro"));

    // Removing the link must leave the target's contents as they were.
    WriteFile(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_TRUE(RemoveFile(dir / "link"));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(ReadFile(dir / "target"), "keep");

    // A missing path and a folder both give false, and the folder is not removed.
    EXPECT_FALSE(RemoveFile(dir / "missing"));
    fs::create_directory(dir / "d");
    EXPECT_FALSE(RemoveFile(dir / "d"));
    EXPECT_TRUE(fs::is_directory(dir / "d"));
}

// The target's missing parent folders are created. A read-only target with longer old contents is
// replaced, and reading back exactly "new" shows that no tail of the old bytes is left.
TEST(CopyFileForced, OverwritesAndCreatesTheTargetFolder) {
    test::TempDir dir;
    WriteFile(dir / "src", "new");
    EXPECT_TRUE(CopyFileForced(dir / "src", dir / "x/y/dst"));
    EXPECT_EQ(ReadFile(dir / "x/y/dst"), "new");

    WriteFile(dir / "old", "old contents that are longer");
    fs::permissions(dir / "old", fs::perms::owner_read);
    EXPECT_TRUE(CopyFileForced(dir / "src", dir / "old"));
    EXPECT_EQ(ReadFile(dir / "old"), "new");

    // Case matters on this file system: these are two files.
    WriteFile(dir / "Src", "other");
    // "src" and "Src" are separate files, so this must not be refused as a copy of a file onto
    // itself.
    EXPECT_TRUE(CopyFileForced(dir / "src", dir / "Src"));
    EXPECT_EQ(ReadFile(dir / "Src"), "new");
}

// Each spelling in the list names the same file as d/file: through ".." or a doubled separator, a
// file link, a folder link, or a hard link sharing its inode. The copy must be refused in both
// directions, and the contents must survive every attempt.
TEST(CopyFileForced, NeverDeletesTheSourceUnderAnotherSpelling) {
    test::TempDir dir;
    fs::create_directory(dir / "d");
    WriteFile(dir / "d/file", "precious");
    fs::create_symlink(dir / "d/file", dir / "link");
    fs::create_directory_symlink(dir / "d", dir / "dlink");
    fs::create_hard_link(dir / "d/file", dir / "hard");
    for (const std::string& other : {dir / "d/file", dir / "d/../d/file", dir / "d//file", dir / "link",
                                     dir / "dlink/file", dir / "hard"}) {
        EXPECT_FALSE(CopyFileForced(dir / "d/file", other)) << other;
        EXPECT_FALSE(CopyFileForced(other, dir / "d/file")) << other;
        EXPECT_EQ(ReadFile(dir / "d/file"), "precious") << other;
    }
}

// A link at the target, live or dangling, is replaced by a regular file holding the copy. The file
// it pointed to is neither overwritten nor created.
TEST(CopyFileForced, ReplacesALinkedTargetWithoutWritingThroughIt) {
    test::TempDir dir;
    WriteFile(dir / "src", "new");
    WriteFile(dir / "victim", "untouched");
    fs::create_symlink(dir / "victim", dir / "dst");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(CopyFileForced(dir / "src", dir / "dst"));
    EXPECT_TRUE(CopyFileForced(dir / "src", dir / "dangling"));
    EXPECT_FALSE(fs::is_symlink(dir / "dst"));
    EXPECT_EQ(ReadFile(dir / "dst"), "new");
    EXPECT_EQ(ReadFile(dir / "dangling"), "new");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(ReadFile(dir / "victim"), "untouched");
}

// A missing or folder source fails before anything is created at the target. A folder target, or a
// target below a regular file, also fails, and the folder stays.
TEST(CopyFileForced, FailsWithoutASourceFileOrOverAFolder) {
    test::TempDir dir;
    fs::create_directory(dir / "folder");
    WriteFile(dir / "src", "x");
    EXPECT_FALSE(CopyFileForced(dir / "missing", dir / "dst"));
    EXPECT_FALSE(CopyFileForced(dir / "folder", dir / "dst"));
    EXPECT_FALSE(fs::exists(dir / "dst"));
    EXPECT_FALSE(CopyFileForced(dir / "src", dir / "folder"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    WriteFile(dir / "file", "x");
    EXPECT_FALSE(CopyFileForced(dir / "src", dir / "file/below"));
}

TEST(CopyFileForced, AFailedCopyLeavesTheOldTargetWhole) {
    test::TempDir dir;
    WriteFile(dir / "dst", "the old target");
    // Opens as a regular file, but reading it fails.
    EXPECT_FALSE(CopyFileForced("/proc/self/mem", dir / "dst"));
    EXPECT_EQ(ReadFile(dir / "dst"), "the old target");
    // A count of exactly one entry shows that no temporary or partial file is left beside dst.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// A vault with a link planted inside that leads out of it, to a folder holding a victim.
struct LinkedVaultCase {
    const char* name;
    // Receives the linked folder inside the vault and a source file. It must return false for the
    // test to pass.
    std::function<bool(const std::string& vault, const std::string& source)> change;
};
// Names each case by its name field.
void PrintTo(const LinkedVaultCase& c, std::ostream* os) {
    *os << c.name;
}
// Builds a vault folder whose a/default/thumb is a folder link to outside, where s/victim lives.
// Every parameter tries to change something through that link.
class LinkedVaultTest : public ::testing::TestWithParam<LinkedVaultCase> {
protected:
    void SetUp() override {
        fs::create_directories(m_vault + "/a/default");
        fs::create_directories(m_outside + "/s");
        WriteFile(m_outside + "/s/victim", "keep");
        WriteFile(m_source, "copied");
        fs::create_directory_symlink(m_outside, m_vault + "/a/default/thumb");
    }
    test::TempDir m_dir;
    // Members are set up in declaration order, so m_dir exists before these paths are built from
    // it.
    const std::string m_vault = m_dir / "V.tamberkeychain";
    const std::string m_outside = m_dir / "outside";
    const std::string m_source = m_dir / "source";
};

TEST_P(LinkedVaultTest, NothingOutsideTheVaultChanges) {
    // Every change goes through thumb, so every one must be refused.
    EXPECT_FALSE(GetParam().change(m_vault + "/a/default/thumb", m_source));
    EXPECT_EQ(ReadFile(m_outside + "/s/victim"), "keep");
    // outside holds exactly s and s/victim, so a count of 2 shows nothing was created or removed
    // there.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(m_outside), fs::recursive_directory_iterator()),
              2);
    // The link itself must also survive: a helper may not refuse by deleting it.
    EXPECT_TRUE(fs::is_symlink(m_vault + "/a/default/thumb"));
}

// The third argument turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Changes, LinkedVaultTest,
    ::testing::Values(
        LinkedVaultCase{"createFolder",
                        [](auto& thumb, auto&) { return CreateFolderTree(thumb + "/s/new"); }},
        LinkedVaultCase{"removeFile", [](auto& thumb, auto&) { return RemoveFile(thumb + "/s/victim"); }},
        LinkedVaultCase{"deleteFile",
                        [](auto& thumb, auto&) { return ShellDeleteFiles(thumb + "/s/victim"); }},
        LinkedVaultCase{"deleteFolder", [](auto& thumb, auto&) { return ShellDeleteFiles(thumb + "/s"); }},
        LinkedVaultCase{"deleteWildcard",
                        [](auto& thumb, auto&) { return ShellDeleteFiles(thumb + "/s/*"); }},
        LinkedVaultCase{"copyOver", [](auto& thumb,
                                       auto& source) { return CopyFileForced(source, thumb + "/s/victim"); }},
        LinkedVaultCase{"copyIntoNewFolder",
                        [](auto& thumb, auto& source) { return CopyFileForced(source, thumb + "/n/x"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Inside a vault without links, creating, copying into new folders, removing, and wildcard and
// folder deletion all succeed. This shows the refusals above come from the link, not from the
// vault's name.
TEST(FilesInsideAVault, AreMadeCopiedAndDeletedAsElsewhere) {
    test::TempDir dir;
    const std::string vault = dir / "V.tamberkeychain";
    fs::create_directories(vault);
    WriteFile(dir / "source", "copied");
    EXPECT_TRUE(CreateFolderTree(vault + "/a/default/files/x"));
    // thumb/s does not exist yet. The copy makes it.
    EXPECT_TRUE(CopyFileForced(dir / "source", vault + "/a/default/thumb/s/id"));
    EXPECT_EQ(ReadFile(vault + "/a/default/thumb/s/id"), "copied");
    EXPECT_TRUE(RemoveFile(vault + "/a/default/thumb/s/id"));
    WriteFile(vault + "/a/default/files/x/1", "1");
    EXPECT_TRUE(ShellDeleteFiles(vault + "/a/default/files/x/*"));
    EXPECT_TRUE(ShellDeleteFiles(vault + "/a/default/files"));
    // The file's folder stays behind, empty.
    EXPECT_TRUE(fs::is_empty(vault + "/a/default/thumb/s"));
    EXPECT_FALSE(fs::exists(vault + "/a/default/files"));
    // The vault folder itself is deleted like any folder.
    EXPECT_TRUE(ShellDeleteFiles(vault));
    EXPECT_FALSE(fs::exists(vault));
}

// A folder tree with a link inside that leads out of it, and a victim outside.
class ShellDeleteFilesTest : public ::testing::Test {
protected:
    // tree holds two top-level files, a nested file under a/b, and a folder named sub.txt that
    // *.txt matches. It also holds a folder link a/out and a file link link.txt, both leading to
    // outside. a/b is made readable and searchable but not writable, so deleting the whole tree
    // must still get three.txt out of it.
    void SetUp() override {
        fs::create_directories(dir.Path() / "outside/sub");
        WriteFile(dir / "outside/keep.txt", "keep");
        fs::create_directories(dir.Path() / "tree/a/b");
        WriteFile(dir / "tree/one.txt", "1");
        WriteFile(dir / "tree/two.log", "2");
        WriteFile(dir / "tree/a/b/three.txt", "3");
        fs::create_directory(dir.Path() / "tree/sub.txt");
        WriteFile(dir / "tree/sub.txt/inner.txt", "4");
        fs::create_directory_symlink(dir / "outside", dir / "tree/a/out");
        fs::create_symlink(dir / "outside/keep.txt", dir / "tree/link.txt");
        fs::permissions(dir.Path() / "tree/a/b", fs::perms::owner_read | fs::perms::owner_exec);
    }
    // Checks a file and a subfolder outside, so following either link during deletion would be
    // caught.
    void ExpectOutsideWhole() {
        EXPECT_EQ(ReadFile(dir / "outside/keep.txt"), "keep");
        EXPECT_TRUE(fs::is_directory(dir / "outside/sub"));
    }
    test::TempDir dir;
};

// The trailing separator must not stop the deletion. symlink_status shows that nothing, not even a
// link, is left under the name.
TEST_F(ShellDeleteFilesTest, DeletesAFolderWithoutFollowingLinks) {
    EXPECT_TRUE(ShellDeleteFiles(dir / "tree/"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    ExpectOutsideWhole();
}

TEST_F(ShellDeleteFilesTest, DeletesALinkItselfNotWhatItNames) {
    fs::create_directory_symlink(dir / "outside", dir / "dirlink");
    EXPECT_TRUE(ShellDeleteFiles(dir / "dirlink"));
    EXPECT_TRUE(ShellDeleteFiles(dir / "tree/link.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dirlink")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree/link.txt")));
    ExpectOutsideWhole();
}

// Only entries of tree itself that are not folders match. link.txt goes as a link. sub.txt is a
// folder and three.txt is two levels down, so both stay.
TEST_F(ShellDeleteFilesTest, WildcardDeletesMatchingFilesOnly) {
    EXPECT_TRUE(ShellDeleteFiles(dir / "tree/*.txt"));
    EXPECT_FALSE(fs::exists(dir / "tree/one.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree/link.txt")));
    EXPECT_TRUE(fs::exists(dir / "tree/two.log"));
    EXPECT_TRUE(fs::exists(dir / "tree/sub.txt/inner.txt"));  // a folder is no file
    EXPECT_TRUE(fs::exists(dir / "tree/a/b/three.txt"));
    ExpectOutsideWhole();

    // "?" matches exactly one character. A pattern that matches nothing counts as a failure.
    EXPECT_TRUE(ShellDeleteFiles(dir / "tree/tw?.log"));
    EXPECT_FALSE(fs::exists(dir / "tree/two.log"));
    EXPECT_FALSE(ShellDeleteFiles(dir / "tree/*.none"));
}

// A missing path or folder, a path ending in ".." or ".", the empty path and the root are all
// refused, and nothing in tree is lost.
TEST_F(ShellDeleteFilesTest, RefusesWhatCannotBeMeant) {
    EXPECT_FALSE(ShellDeleteFiles(dir / "missing"));
    EXPECT_FALSE(ShellDeleteFiles(dir / "missing/*.txt"));
    EXPECT_FALSE(ShellDeleteFiles(dir / "tree/a/.."));
    EXPECT_FALSE(ShellDeleteFiles(dir / "tree/."));
    EXPECT_FALSE(ShellDeleteFiles(""));
    EXPECT_FALSE(ShellDeleteFiles("/"));
    EXPECT_TRUE(fs::exists(dir / "tree/one.txt"));
    EXPECT_TRUE(fs::exists(dir / "tree/a/b/three.txt"));
}

// The name must already exist as a file, start with "TMP", carry the given extension and sit under
// env.Root()/tmp. Masking with 07777 keeps the permission bits only: 0600 for the file and 0700
// for its folder. A second call must give a different name.
TEST(MakeTempFileName, GivesAPrivateFreshFile) {
    test::ScopedUserEnvironment env;
    const std::string name = MakeTempFileName(".xul");
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(fs::path(name).filename().string().starts_with("TMP"));
    EXPECT_EQ(fs::path(name).extension(), ".xul");
    EXPECT_TRUE(fs::path(name).string().starts_with((env.Root() / "tmp").string()));
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(ExtractFolder(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_NE(MakeTempFileName(".xul"), name);
}

// A folder link under the name quillet-tmp-<euid> in tmp must be passed by. The file lands in a
// real folder directly under tmp, and the link's target, home, stays empty.
TEST(MakeTempFileName, ALinkUnderTheOldFixedNameIsPassedBy) {
    test::ScopedUserEnvironment env;
    fs::create_directory_symlink(env.Root() / "home",
                                 env.Root() / "tmp" / ("quillet-tmp-" + std::to_string(::geteuid())));
    const std::string name = MakeTempFileName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(fs::path(name).parent_path().parent_path(), env.Root() / "tmp");
    EXPECT_FALSE(fs::is_symlink(fs::path(name).parent_path()));
    EXPECT_TRUE(fs::is_empty(env.Home()));
}

// With TMPDIR naming a missing folder, the answer is the empty string.
TEST(MakeTempFileName, AnswersEmptyWhenNoPrivateFolderCanBeMade) {
    test::ScopedUserEnvironment env;
    ::setenv("TMPDIR", (env.Root() / "missing").c_str(), 1);
    EXPECT_EQ(MakeTempFileName(), "");
}

}  // namespace
}  // namespace quillet
