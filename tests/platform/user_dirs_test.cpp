#include "platform/user_dirs.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using namespace quillet::platform;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace

TEST(UserDirs, FoldersFollowTheEnvironmentAndArePrivate) {
    test::ScopedUserEnvironment env;
    EXPECT_EQ(ConfigFolder(), (env.Root() / "config" / "Tamberworks").string());
    EXPECT_EQ(RuntimeFolder(), (env.Root() / "runtime" / "quillet").string());
    EXPECT_EQ(RuntimeSubFolder("windows"), (env.Root() / "runtime" / "quillet" / "windows").string());
    EXPECT_EQ(ModeOf(ConfigFolder()), 0700u);
    EXPECT_EQ(ModeOf(RuntimeFolder()), 0700u);
    EXPECT_EQ(ModeOf(RuntimeSubFolder("windows")), 0700u);
    EXPECT_THROW(RuntimeSubFolder("../x"), EQuillet);

    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ConfigFolder(), (env.Home() / ".config" / "Tamberworks").string());
}

TEST(UserDirs, RuntimeFallbackIsCheckedBeforeUse) {
    test::ScopedUserEnvironment env;
    const std::string tag = SessionTag();
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string expected = (env.Root() / "tmp" / ("quillet-" + std::to_string(::geteuid()))).string();

    // A folder left open to others is closed again.
    fs::create_directory(expected);
    fs::permissions(expected, fs::perms::all);
    EXPECT_EQ(RuntimeFolder(), expected);
    EXPECT_EQ(ModeOf(expected), 0700u);
    EXPECT_NE(SessionTag(), tag);

    // Someone else's symbolic link or folder under the shared name is refused.
    fs::remove(expected);
    fs::create_directory(env.Root() / "elsewhere");
    fs::create_directory_symlink(env.Root() / "elsewhere", expected);
    EXPECT_THROW(RuntimeFolder(), EQuillet);
    fs::remove(expected);
    if (::geteuid() == 0) {
        fs::create_directory(expected);
        ASSERT_EQ(::chown(expected.c_str(), 65534, 65534), 0);
        EXPECT_THROW(RuntimeFolder(), EQuillet);
    }
}
