#include "platform/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/errors.h"
#include "tests/support/test_env.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string ExpectedFolder(const test::ScopedUserEnvironment& env) {
    return (env.Root() / "tmp" / ("quillet-tmp-" + std::to_string(::geteuid()))).string();
}

TEST(CreateTempFile, MakesFreshPrivateFilesInAPrivateFolder) {
    test::ScopedUserEnvironment env;
    const std::string a = CreateTempFile(".tar");
    const std::string b = CreateTempFile();
    EXPECT_NE(a, b);
    for (const auto& path : {a, b}) {
        EXPECT_EQ(fs::path(path).parent_path().string(), ExpectedFolder(env));
        EXPECT_TRUE(fs::path(path).filename().string().starts_with("TMP")) << path;
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_EQ(ModeOf(path), 0600u);
    }
    EXPECT_EQ(fs::path(a).extension(), ".tar");
    EXPECT_EQ(fs::path(b).extension(), "");
    EXPECT_EQ(ModeOf(ExpectedFolder(env)), 0700u);
}

TEST(CreateTempFile, TightensALooseFolderOfOurs) {
    test::ScopedUserEnvironment env;
    fs::create_directory(ExpectedFolder(env));
    fs::permissions(ExpectedFolder(env), fs::perms::all);
    CreateTempFile();
    EXPECT_EQ(ModeOf(ExpectedFolder(env)), 0700u);
}

TEST(CreateTempFile, RefusesAFolderThatIsALinkOrNoFolder) {
    test::ScopedUserEnvironment env;
    const fs::path elsewhere = env.Root() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, ExpectedFolder(env));
    EXPECT_THROW(CreateTempFile(), EQuillet);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    fs::remove(ExpectedFolder(env));
    test::WriteFile(ExpectedFolder(env), "a file");
    EXPECT_THROW(CreateTempFile(), EQuillet);
}

TEST(CreateTempFile, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    test::ScopedUserEnvironment env;
    fs::create_directory(ExpectedFolder(env));
    ASSERT_EQ(::chown(ExpectedFolder(env).c_str(), 65534, 65534), 0);
    EXPECT_THROW(CreateTempFile(), EQuillet);
    EXPECT_TRUE(fs::is_empty(ExpectedFolder(env)));
}

TEST(CreateTempFile, RefusesAnExtensionThatLeavesTheFolder) {
    test::ScopedUserEnvironment env;
    EXPECT_THROW(CreateTempFile("/../../x"), EQuillet);
    EXPECT_THROW(CreateTempFile(std::string_view("a\0b", 3)), EQuillet);
}

}  // namespace
}  // namespace quillet::platform
