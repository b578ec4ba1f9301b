/*
 * Checks the per-user folders: the config and runtime folders follow the XDG variables set up by
 * ScopedUserEnvironment and are made mode 0700. Without XDG_RUNTIME_DIR, the runtime folder falls
 * back to the fixed name quillet-<euid> under tmp. When that name is a link, a file or another
 * user's folder, a fresh quillet-<euid>- folder is used instead and recorded in a pointer file
 * under the cache folder. RuntimeFolderOfAnotherProcess asks a forked child, so the tests check
 * that other processes of the user agree on the folder.
 */
#include "platform/user_dirs.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/errors.h"
#include "tests/support/file_mode.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using namespace quillet::platform;

namespace {

using test::ModeOf;

}  // namespace

TEST(UserDirs, FoldersFollowTheEnvironmentAndArePrivate) {
    test::ScopedUserEnvironment env;
    EXPECT_EQ(ConfigFolder(), (env.Root() / "config" / "Tamberworks").string());
    EXPECT_EQ(RuntimeFolder(), (env.Root() / "runtime" / "quillet").string());
    EXPECT_EQ(RuntimeSubFolder("windows"), (env.Root() / "runtime" / "quillet" / "windows").string());
    EXPECT_EQ(ModeOf(ConfigFolder()), 0700u);
    EXPECT_EQ(ModeOf(RuntimeFolder()), 0700u);
    EXPECT_EQ(ModeOf(RuntimeSubFolder("windows")), 0700u);
    // A subfolder name that climbs out of the runtime folder throws.
    EXPECT_THROW(RuntimeSubFolder("../x"), EQuillet);

    ::unsetenv("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME, the config folder moves under the home's .config.
    EXPECT_EQ(ConfigFolder(), (env.Home() / ".config" / "Tamberworks").string());
}

// RuntimeFolder as a separate process of the same user sees it.
std::string RuntimeFolderOfAnotherProcess() {
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    // The child writes the folder, or the error text, into the pipe and leaves with _exit, so the
    // test framework's teardown does not run in the child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string folder;
        try {
            folder = RuntimeFolder();
        } catch (const std::exception& e) {
            folder = std::string("error: ") + e.what();
        }
        (void)!::write(fds[1], folder.data(), folder.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent closed its write end first; otherwise read would never see end of file.
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

TEST(UserDirs, RuntimeFallbackIsCheckedBeforeUse) {
    test::ScopedUserEnvironment env;
    // The tag is taken while XDG_RUNTIME_DIR is still set, to show that it changes along with the
    // folder.
    const std::string tag = SessionTag();
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string expected = (env.Root() / "tmp" / ("quillet-" + std::to_string(::geteuid()))).string();

    // A folder left open to others is closed again.
    fs::create_directory(expected);
    // With mode 0777 the folder is still accepted, but only after being closed to 0700.
    fs::permissions(expected, fs::perms::all);
    EXPECT_EQ(RuntimeFolder(), expected);
    EXPECT_EQ(ModeOf(expected), 0700u);
    EXPECT_NE(SessionTag(), tag);
    EXPECT_EQ(RuntimeFolderOfAnotherProcess(), expected);
}

struct TakenRuntime {
    const char* name;
    enum { Link, File, OtherUsersFolder } what;
};

// Makes gtest show the case name instead of the struct's bytes.
void PrintTo(const TakenRuntime& c, std::ostream* os) {
    *os << c.name;
}

class TakenRuntimeName : public ::testing::TestWithParam<TakenRuntime> {};

// Whatever took the shared name, this user's processes get one private folder
// they all find, and nothing goes into what was planted.
TEST_P(TakenRuntimeName, LeadsToOneCheckedFolderForAllOurProcesses) {
    test::ScopedUserEnvironment env;
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string fixed = (env.Root() / "tmp" / ("quillet-" + std::to_string(::geteuid()))).string();
    const fs::path elsewhere = env.Root() / "elsewhere";
    fs::create_directory(elsewhere);
    switch (GetParam().what) {
        case TakenRuntime::Link:
            fs::create_directory_symlink(elsewhere, fixed);
            break;
        case TakenRuntime::File:
            test::WriteFile(fixed, "taken");
            break;
        case TakenRuntime::OtherUsersFolder:
            // Handing the folder to another user needs root.
            if (::geteuid() != 0)
                GTEST_SKIP() << "only root can give a folder to another user";
            fs::create_directory(fixed);
            fs::permissions(fixed, fs::perms::all);
            ASSERT_EQ(::chown(fixed.c_str(), 65534, 65534), 0);
            break;
    }
    const std::string folder = RuntimeFolder();
    EXPECT_EQ(fs::path(folder).parent_path(), env.Root() / "tmp");
    EXPECT_TRUE(
        fs::path(folder).filename().string().starts_with("quillet-" + std::to_string(::geteuid()) + "-"))
        << folder;
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(RuntimeFolderOfAnotherProcess(), folder);
    EXPECT_EQ(RuntimeSubFolder("windows"), folder + "/windows");
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // A pointer that names something else is not followed; a new folder replaces it.
    const fs::path pointer = env.Root() / "cache" / "quillet" / "runtime-folder";
    ASSERT_TRUE(fs::is_regular_file(pointer));
    EXPECT_EQ(ModeOf(pointer.string()), 0600u);
    // The pointer now names elsewhere, a directory of this user but not a folder of the expected
    // form, and that folder must not be used.
    test::WriteFile(pointer, elsewhere.string());
    const std::string again = RuntimeFolder();
    EXPECT_NE(again, elsewhere.string());
    // A new folder is made rather than the old one reused, and other processes follow the
    // rewritten pointer.
    EXPECT_NE(again, folder);
    EXPECT_EQ(RuntimeFolderOfAnotherProcess(), again);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // The name coming free again changes nothing for processes already running.
    fs::remove(fixed);
    // Freeing the fixed name does not pull the running process back to it, and nothing recreates
    // it.
    EXPECT_EQ(RuntimeFolder(), again);
    EXPECT_FALSE(fs::exists(fixed));
}

INSTANTIATE_TEST_SUITE_P(Planted, TakenRuntimeName,
                         ::testing::Values(TakenRuntime{"SymbolicLink", TakenRuntime::Link},
                                           TakenRuntime{"File", TakenRuntime::File},
                                           TakenRuntime{"OtherUsersFolder", TakenRuntime::OtherUsersFolder}),
                         [](const ::testing::TestParamInfo<TakenRuntime>& info) {
                             return std::string(info.param.name);
                         });
