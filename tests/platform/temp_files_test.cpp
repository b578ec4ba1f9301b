/*
 * Checks that CreateTempFile puts each new file in a folder of this process, which
 * PrivateTempFolder returns and PrivateTempFolders lists. That folder must sit in the
 * environment's tmp under a name made by mkdtemp from quillet-tmp-<euid>-. It must also be a real
 * directory owned by the user with mode 0700. The tests remove the folder, or plant a link, a file
 * or another user's folder under the fixed name, then check that files still appear and that
 * nothing lands in what was planted.
 */
#include "platform/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/errors.h"
#include "tests/support/file_mode.h"
#include "tests/support/test_env.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;

using test::ModeOf;

// Gives the unsuffixed name, for example root/tmp/quillet-tmp-1000 for euid 1000, which is where
// the tests plant things.
std::string FixedName(const test::ScopedUserEnvironment& env) {
    return (env.Root() / "tmp" / ("quillet-tmp-" + std::to_string(::geteuid()))).string();
}

// The folder is this process's own, made by mkdtemp beside the names others could take.
void ExpectOwnFolder(const test::ScopedUserEnvironment& env, const std::string& folder) {
    const fs::path path(folder);
    EXPECT_EQ(path.parent_path(), env.Root() / "tmp");
    const std::string prefix = "quillet-tmp-" + std::to_string(::geteuid()) + "-";
    EXPECT_TRUE(path.filename().string().starts_with(prefix)) << folder;
    // mkdtemp fills six characters, so for euid 1000 the 17-character prefix gives a 23-character
    // name.
    EXPECT_EQ(path.filename().string().size(), prefix.size() + 6) << folder;
    // lstat is used so that a symbolic link in the folder's place is seen as a link and fails the
    // directory check.
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(CreateTempFile, MakesFreshPrivateFilesInAFolderOfThisProcess) {
    test::ScopedUserEnvironment env;
    const std::string a = CreateTempFile(".tar");
    const std::string b = CreateTempFile();
    EXPECT_NE(a, b);
    const std::string folder = PrivateTempFolder();
    ExpectOwnFolder(env, folder);
    for (const auto& path : {a, b}) {
        EXPECT_EQ(fs::path(path).parent_path().string(), folder);
        EXPECT_TRUE(fs::path(path).filename().string().starts_with("TMP")) << path;
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_EQ(ModeOf(path), 0600u);
    }
    EXPECT_EQ(fs::path(a).extension(), ".tar");
    EXPECT_EQ(fs::path(b).extension(), "");
    // Two files still give only one recorded folder.
    EXPECT_EQ(PrivateTempFolders(), std::vector<std::string>{folder});
}

TEST(CreateTempFile, AFolderThatWentIsMadeAgainUnderANewName) {
    test::ScopedUserEnvironment env;
    const std::string first = PrivateTempFolder();
    fs::remove_all(first);
    // Someone plants a link where the folder was: it is never used.
    fs::create_directory(env.Root() / "elsewhere");
    // The link sits at the old folder's exact path, so the next call has to notice that the path
    // is no longer its own folder.
    fs::create_directory_symlink(env.Root() / "elsewhere", first);
    const std::string file = CreateTempFile();
    EXPECT_NE(fs::path(file).parent_path().string(), first);
    ExpectOwnFolder(env, fs::path(file).parent_path().string());
    EXPECT_TRUE(fs::is_empty(env.Root() / "elsewhere"));
}

struct TakenCase {
    const char* name;
    enum { Link, File, OtherUsersFolder } what;
};

// Makes gtest show the case name instead of the struct's bytes.
void PrintTo(const TakenCase& c, std::ostream* os) {
    *os << c.name;
}

class TakenName : public ::testing::TestWithParam<TakenCase> {};

// Whatever another user put under the names a temporary folder once had, the
// temporary files are made, and never in what was planted.
TEST_P(TakenName, StopsNoTemporaryFile) {
    test::ScopedUserEnvironment env;
    const fs::path elsewhere = env.Root() / "elsewhere";
    fs::create_directory(elsewhere);
    switch (GetParam().what) {
        case TakenCase::Link:
            fs::create_directory_symlink(elsewhere, FixedName(env));
            break;
        case TakenCase::File:
            test::WriteFile(FixedName(env), "a file");
            break;
        case TakenCase::OtherUsersFolder:
            // Giving a folder to another user needs root, so other users skip this case.
            if (::geteuid() != 0)
                GTEST_SKIP() << "only root can give a folder to another user";
            fs::create_directory(FixedName(env));
            // Mode 0777 leaves the planted folder open to writing by everyone.
            fs::permissions(FixedName(env), fs::perms::all);
            ASSERT_EQ(::chown(FixedName(env).c_str(), 65534, 65534), 0);
            break;
    }
    const std::string file = CreateTempFile();
    ExpectOwnFolder(env, fs::path(file).parent_path().string());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Only the planted folder is a real directory here, and it must stay empty.
    if (fs::is_directory(FixedName(env)) && !fs::is_symlink(FixedName(env))) {
        EXPECT_TRUE(fs::is_empty(FixedName(env)));
    }
    // Another user's folder of the new form is never taken for one of ours.
    if (GetParam().what == TakenCase::OtherUsersFolder) {
        // This name has the same prefix and length as a mkdtemp name but is owned by another user.
        const std::string theirs = FixedName(env) + "-AAAAAA";
        fs::create_directory(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        for (const std::string& f : PrivateTempFolders())
            EXPECT_NE(f, theirs);
    }
}

INSTANTIATE_TEST_SUITE_P(Planted, TakenName,
                         ::testing::Values(TakenCase{"SymbolicLink", TakenCase::Link},
                                           TakenCase{"File", TakenCase::File},
                                           TakenCase{"OtherUsersFolder", TakenCase::OtherUsersFolder}),
                         [](const ::testing::TestParamInfo<TakenCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CreateTempFile, RefusesAnExtensionThatLeavesTheFolder) {
    test::ScopedUserEnvironment env;
    // An extension with path steps or an embedded NUL throws EQuillet instead of creating a file.
    EXPECT_THROW(CreateTempFile("/../../x"), EQuillet);
    EXPECT_THROW(CreateTempFile(std::string_view("a\0b", 3)), EQuillet);
}

}  // namespace
}  // namespace quillet::platform
