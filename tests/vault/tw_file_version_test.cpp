#include "vault/files/tw_file_version.h"

#include <gtest/gtest.h>

#include <gnu/libc-version.h>

#include <regex>

#include "quillet_version.h"
#include "tests/support/test_env.h"

namespace quillet {
namespace {

// The four build numbers joined by dots, in the order major, minor, release, build.
const std::string kBuild =
    std::to_string(QUILLET_VERSION_MAJOR) + "." + std::to_string(QUILLET_VERSION_MINOR) + "." +
    std::to_string(QUILLET_VERSION_RELEASE) + "." + std::to_string(QUILLET_VERSION_BUILD);

TEST(Versions, OurOwnProgramCarriesTheBuildVersion) {
    EXPECT_EQ(GetAppVersion(), kBuild);
    EXPECT_EQ(GetAppBuildNumber(), unsigned(QUILLET_VERSION_BUILD));
    // A null address and the address of one of the program's own functions both resolve to the
    // program itself.
    EXPECT_EQ(GetModuleVersion(nullptr), kBuild);
    EXPECT_EQ(GetModuleVersion(reinterpret_cast<const void*>(&GetAppVersion)), kBuild);
    EXPECT_EQ(GetFileVersionString("/proc/self/exe"), kBuild);
    TFileVersion v;
    ASSERT_TRUE(GetFileVersionNumbers("/proc/self/exe", v));
    EXPECT_EQ(v.major, unsigned(QUILLET_VERSION_MAJOR));
    EXPECT_EQ(v.build, unsigned(QUILLET_VERSION_BUILD));
    EXPECT_EQ(GetFileVersionValue("/proc/self/exe", "ProductVersion"), kBuild);
    // A key the program carries no value for gives the empty string.
    EXPECT_EQ(GetFileVersionValue("/proc/self/exe", "Comments"), "");
}

TEST(Versions, OtherFilesHaveNone) {
    test::TempDir dir;
    test::WriteFile(dir / "other", "not a program of ours");
    // Covers a plain file, a missing path, another program and the empty path.
    for (const std::string& file : {dir / "other", dir / "missing", std::string("/bin/sh"), std::string()}) {
        TFileVersion v{9, 9, 9, 9};
        EXPECT_FALSE(GetFileVersionNumbers(file, v)) << file;
        EXPECT_EQ(GetFileVersionString(file), "0.0.0.0") << file;
        EXPECT_EQ(GetFileVersionValue(file, "FileVersion"), "") << file;
    }
    // A library loaded from elsewhere (the C library) is no module of ours. A
    // function no sanitizer wraps: a wrapper lives in the program itself.
    EXPECT_EQ(GetModuleVersion(reinterpret_cast<const void*>(&::gnu_get_libc_version)), "0.0.0.0");
}

}  // namespace
}  // namespace quillet
