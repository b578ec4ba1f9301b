/*
 * Tests the registry layer. Each hive is kept in an INI file in the config folder. Values keep
 * their type and their exact bytes, names match ignoring case, and key paths split only at
 * backslashes. Every test runs in a fresh ScopedUserEnvironment, so the hive file starts missing.
 * A second Registry object, or a forked process, reads what the first one wrote through the same
 * file.
 */
#include "platform/registry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using namespace quillet::platform;

namespace {

// Key paths use backslashes as level separators.
const char kKey[] = "Software\\Tamberworks\\Quillet";

// Takes the vector by value and returns it sorted, so name lists can be compared without relying
// on enumeration order.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(Registry, StringsComeBackByteForByte) {
    test::ScopedUserEnvironment env;
    Registry reg;
    // The strings hold characters and patterns that look like INI syntax, escapes or type markers,
    // plus line breaks, multi-byte UTF-8 and a long value. Each one must come back unchanged.
    const std::vector<std::string> texts = {
        "",
        "plain",
        " leading and trailing ",
        "a, b, c",
        "quote \" semicolon ; hash # equals = at @ percent %25 %",
        "back\\slash/and/slash",
        "line\r\nbreak\ttab",
        "@ByteArray(x)",
        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91",
        "sz:dword:00000001",
        std::string(5000, 'x'),
    };
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_TRUE(reg.WriteString(kKey, "v" + std::to_string(i), texts[i]));
    // A fresh object holds no earlier state, so these reads must come from the file.
    Registry again;
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(again.ReadString(kKey, "v" + std::to_string(i)), texts[i]) << i;
}

TEST(Registry, ValuesKeepTheirType) {
    test::ScopedUserEnvironment env;
    Registry reg;
    // Zero, the signs and both int32 extremes must round-trip exactly.
    for (std::int32_t n : {0, 1, -1, 20, INT_MIN, INT_MAX}) {
        ASSERT_TRUE(reg.WriteInteger(kKey, "Int", n));
        EXPECT_EQ(reg.ReadInteger(kKey, "Int"), n);
    }
    std::vector<std::uint8_t> all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<std::uint8_t>(b));
    // Both an empty block and all 256 byte values are written, so no byte is lost or escaped away.
    for (const auto& bytes : {std::vector<std::uint8_t>{}, all}) {
        ASSERT_TRUE(reg.WriteBinary(kKey, "Bin", bytes));
        EXPECT_EQ(reg.ReadBinary(kKey, "Bin"), bytes);
    }
    // The doubles are compared with exact equality, so 5e-324, the smallest subnormal, and -1e300
    // must keep every bit.
    for (double d : {0.0, 45000.515625, -1e300, 5e-324}) {
        ASSERT_TRUE(reg.WriteFloat(kKey, "BackupLastCheck", d));
        EXPECT_EQ(reg.ReadFloat(kKey, "BackupLastCheck"), d);
    }
    // A float is stored as 8 bytes of binary, so it can also be read as binary data.
    EXPECT_EQ(reg.ReadBinary(kKey, "BackupLastCheck")->size(), 8u);

    ASSERT_TRUE(reg.WriteString(kKey, "Str", "20"));
    EXPECT_EQ(reg.GetDataType(kKey, "Str"), RegDataType::String);
    EXPECT_EQ(reg.GetDataType(kKey, "Int"), RegDataType::Integer);
    EXPECT_EQ(reg.GetDataType(kKey, "Bin"), RegDataType::Binary);
    EXPECT_EQ(reg.GetDataType(kKey, "Missing"), RegDataType::None);
    // A read of another type fails the way a typed registry read does.
    EXPECT_EQ(reg.ReadInteger(kKey, "Str"), std::nullopt);
    EXPECT_EQ(reg.ReadString(kKey, "Int"), std::nullopt);
    EXPECT_EQ(reg.ReadFloat(kKey, "Int"), std::nullopt);
    // A binary value of 256 bytes is not 8 bytes long, so it cannot be read as a float.
    EXPECT_EQ(reg.ReadFloat(kKey, "Bin"), std::nullopt);  // not 8 bytes
    EXPECT_EQ(reg.ReadString("Software\\Nowhere", "Str"), std::nullopt);
}

TEST(Registry, SlashesInNamesNeverMakeLevels) {
    test::ScopedUserEnvironment env;
    Registry reg;
    // In a value name, slashes and backslashes are part of the name and never make levels.
    ASSERT_TRUE(reg.WriteString(kKey + std::string("\\Ignore"), "https://example.com/login\\x*", ""));
    // A slash inside a key segment stays part of the key name "a/b".
    ASSERT_TRUE(reg.WriteInteger(kKey + std::string("\\Categories\\a/b"), "SortColumn", 2));
    // An empty value name is a value of its own, which is read back below.
    ASSERT_TRUE(reg.WriteString(kKey, "", "default value"));
    ASSERT_TRUE(reg.WriteString(kKey, "%2F%25", "escape look-alike"));

    EXPECT_EQ(reg.GetValueNames(kKey + std::string("\\Ignore")),
              std::vector<std::string>{"https://example.com/login\\x*"});
    EXPECT_TRUE(reg.GetKeyNames(kKey + std::string("\\Ignore")).empty());
    EXPECT_EQ(reg.GetKeyNames(kKey + std::string("\\Categories")), std::vector<std::string>{"a/b"});
    EXPECT_EQ(reg.ReadInteger(kKey + std::string("\\Categories\\a/b"), "SortColumn"), 2);
    // Because "a/b" is one key, there is no key "a".
    EXPECT_FALSE(reg.KeyExists(kKey + std::string("\\Categories\\a")));
    EXPECT_EQ(reg.ReadString(kKey, ""), "default value");
    EXPECT_EQ(reg.ReadString(kKey, "%2F%25"), "escape look-alike");
    EXPECT_EQ(Sorted(reg.GetValueNames(kKey)), (std::vector<std::string>{"", "%2F%25"}));
    EXPECT_EQ(Sorted(reg.GetKeyNames(kKey)), (std::vector<std::string>{"Categories", "Ignore"}));
}

TEST(Registry, NamesMatchIgnoringCaseAndKeepTheirFirstSpelling) {
    test::ScopedUserEnvironment env;
    Registry reg;
    ASSERT_TRUE(reg.WriteString("Software\\Tamberworks\\Quillet", "Location", "/a"));
    ASSERT_TRUE(reg.WriteString("SOFTWARE\\tamberworks\\QUILLET", "LOCATION", "/b"));
    // Writes under another casing reach the same key and value, so the last write wins.
    EXPECT_EQ(reg.ReadString("software\\TAMBERWORKS\\quillet", "location"), "/b");
    // The value keeps the casing of its first write.
    EXPECT_EQ(reg.GetValueNames(kKey), std::vector<std::string>{"Location"});
    EXPECT_EQ(reg.GetKeyNames("Software\\Tamberworks"), std::vector<std::string>{"Quillet"});
    // Leading, doubled and trailing backslashes give no empty segments.
    EXPECT_EQ(reg.GetKeyNames("\\Software\\\\Tamberworks\\"), std::vector<std::string>{"Quillet"});
}

TEST(Registry, KeysAreCreatedEnumeratedAndDeletedWithTheirSubkeys) {
    test::ScopedUserEnvironment env;
    Registry reg;
    const std::string ignore = kKey + std::string("\\Ignore");
    EXPECT_FALSE(reg.KeyExists(ignore));
    ASSERT_TRUE(reg.CreateKey(ignore));
    EXPECT_TRUE(reg.KeyExists(ignore));
    EXPECT_TRUE(reg.GetValueNames(ignore).empty());

    ASSERT_TRUE(reg.WriteStrings(ignore, {{"example.com", ""}, {"*.example.org", ""}}));
    // Writing under a path that does not exist creates each missing level.
    ASSERT_TRUE(reg.WriteInteger(ignore + "\\Deeper\\Still", "n", 1));
    EXPECT_EQ(Sorted(reg.GetValueNames(ignore)), (std::vector<std::string>{"*.example.org", "example.com"}));
    EXPECT_EQ(reg.ReadString(ignore, "example.com"), "");

    // Deleting a key removes its subkeys with it.
    EXPECT_TRUE(reg.DeleteKey(ignore));
    EXPECT_FALSE(reg.KeyExists(ignore));
    EXPECT_FALSE(reg.KeyExists(ignore + "\\Deeper"));
    // Deleting a key that does not exist returns false.
    EXPECT_FALSE(reg.DeleteKey(ignore));
    // The parent stays although the deleted key was all it held.
    EXPECT_TRUE(reg.KeyExists(kKey));
    EXPECT_TRUE(reg.GetKeyNames(kKey).empty());
    // An empty path names no key that can be deleted.
    EXPECT_FALSE(reg.DeleteKey(""));

    ASSERT_TRUE(reg.WriteInteger(kKey, "a", 1));
    // Value names match ignoring case when deleting, and the key stays after its last value goes.
    EXPECT_TRUE(reg.DeleteValue(kKey, "A"));
    EXPECT_FALSE(reg.DeleteValue(kKey, "a"));
    EXPECT_TRUE(reg.KeyExists(kKey));
}

TEST(Registry, HiveIsAPrivateIniFileInTheConfigFolder) {
    test::ScopedUserEnvironment env;
    ::umask(022);
    Registry reg;
    ASSERT_TRUE(reg.WriteInteger(kKey, "Sounds", 1));
    ASSERT_TRUE(reg.WriteInteger(kKey, "Sounds", 0));
    const fs::path file = env.Root() / "config" / "Tamberworks" / "HKCU.ini";
    EXPECT_EQ(reg.FileName(), file.string());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(test::ReadFile(file).find("Sounds"), std::string::npos);
    // The LocalMachine hive is separate, so it does not see the current user's value.
    EXPECT_EQ(Registry(RegHive::LocalMachine).ReadInteger(kKey, "Sounds"), std::nullopt);
}

TEST(Registry, AWriteThatCannotReachTheFileFailsAndReadsGiveNothing) {
    test::ScopedUserEnvironment env;
    Registry reg;
    // A folder sits at the hive's path, so every write fails and reads give nothing.
    fs::create_directory(reg.FileName());  // the hive's name is taken by a folder
    EXPECT_FALSE(reg.WriteString(kKey, "Location", "/v"));
    EXPECT_FALSE(reg.WriteInteger(kKey, "Sounds", 1));
    EXPECT_FALSE(reg.CreateKey(kKey));
    EXPECT_EQ(reg.ReadString(kKey, "Location"), std::nullopt);
    EXPECT_FALSE(reg.KeyExists(kKey));
}

TEST(Registry, ProcessesWritingAtOnceLoseNothing) {
    test::ScopedUserEnvironment env;
    Registry reg;
    ASSERT_TRUE(reg.WriteInteger(kKey, "Shared", 0));
    constexpr int kWrites = 60;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        // Two children each make 60 new values and 60 rewrites of one value, all at the same time
        // as each other.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Registry child;
            bool ok = true;
            for (int i = 0; i < kWrites; ++i) {
                // New values, and rewrites of one value of the same length (a
                // file of the same size is the case a stale cache would miss).
                ok &= child.WriteInteger(kKey, "P" + std::to_string(p) + "-" + std::to_string(i), i);
                // Each rewrite is read back at once, so the child sees its own latest value rather
                // than a cached copy.
                ok &= child.WriteInteger(kKey, "Same" + std::to_string(p), i);
                ok &= child.ReadInteger(kKey, "Same" + std::to_string(p)) == i;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(reg.ReadInteger(kKey, "P" + std::to_string(p) + "-" + std::to_string(i)), i);
        // Each child's last rewrite used i = 59, which is kWrites - 1.
        EXPECT_EQ(reg.ReadInteger(kKey, "Same" + std::to_string(p)), kWrites - 1);
    }
    // Neither child touched the value written before the fork, so it stays 0.
    EXPECT_EQ(reg.ReadInteger(kKey, "Shared"), 0);
}
