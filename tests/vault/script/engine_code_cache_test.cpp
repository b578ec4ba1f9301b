/*
 * Tests TEngineCodeCache, which saves an engine's compiled library code to a file keyed by a build
 * id and gives it back only when the file is intact, private and written by the same build. The
 * first tests drive the cache directly. One checks a save-then-load round trip. A parameterised
 * table spoils the file in several ways, after which Load must return empty and a fresh Save must
 * work again. The EngineStart fixture instead points XDG_CACHE_HOME at a temporary folder and
 * starts real engines on new threads, checking that the first start writes the file, a later start
 * reuses it, and a refused or unusable cache never stops an engine.
 */
#include "vault/script/engine_code_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/test_env.h"
#include "vault/script/script_engine.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Turns text into the byte vector Save takes; together with Text below it lets the tests compare
// cache contents as plain strings.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string Text(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

const std::string kCode = "compiled code of the engine's own library";

// One way to spoil a saved cache file: name becomes the test-name suffix, and damage edits the
// file at the given path in place.
struct DamageCase {
    const char* name;
    std::function<void(const std::string& file)> damage;
};

class DamagedEngineCode : public ::testing::TestWithParam<DamageCase> {};

TEST(EngineCodeCache, SavedCodeLoadsBackFromAPrivateFile) {
    TempDir dir;
    // Saving through a temporary and loading through a second object shows the code comes back
    // from disk, not from state kept in one object.
    TEngineCodeCache("build1", dir.Path().string()).Save(Bytes(kCode));
    TEngineCodeCache cache("build1", dir.Path().string());
    EXPECT_EQ(Text(cache.Load()), kCode);
    struct stat st {};
    ASSERT_EQ(::stat(cache.FilePath().c_str(), &st), 0);
    // Only owner read and write: masking with 0777 drops the file-type bits that stat also puts in
    // st_mode, leaving 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    // Another build of the engine never takes it, and replaces it.
    TEngineCodeCache other("build2", dir.Path().string());
    EXPECT_TRUE(other.Load().empty());
    other.Save(Bytes(kCode));
    // The two builds use different file names, and saving under build2 removed build1's file
    // rather than leaving it beside the new one.
    EXPECT_FALSE(fs::exists(cache.FilePath()));
    EXPECT_EQ(Text(TEngineCodeCache("build2", dir.Path().string()).Load()), kCode);
}

TEST_P(DamagedEngineCode, IsNotUsedAndIsWrittenAfresh) {
    TempDir dir;
    TEngineCodeCache first("build1", dir.Path().string());
    first.Save(Bytes(kCode));
    // The damage is applied after a real Save, so every case starts from a valid file and differs
    // from it in one way only.
    GetParam().damage(first.FilePath());

    TEngineCodeCache cache("build1", dir.Path().string());
    // A new object must treat the spoiled file as absent and return empty rather than fail.
    EXPECT_TRUE(cache.Load().empty());
    cache.Save(Bytes(kCode));
    EXPECT_EQ(Text(TEngineCodeCache("build1", dir.Path().string()).Load()), kCode);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedEngineCode,
    ::testing::Values(DamageCase{"Truncated",
                                 [](const std::string& f) { fs::resize_file(f, fs::file_size(f) - 1); }},
                      DamageCase{"CodeChanged",
                                 [](const std::string& f) {
                                     std::string bytes = ReadFile(f);
                                     // Flipping the low bit of the last byte keeps the size, so
                                     // only a check on the content itself can catch this case.
                                     bytes.back() ^= 1;
                                     WriteFile(f, bytes);
                                 }},
                      DamageCase{"Empty", [](const std::string& f) { WriteFile(f, ""); }},
                      DamageCase{"OtherBuildsFile",
                                 [](const std::string& f) {
                                     // Makes a file that is intact in itself but written by
                                     // build2, then moves it to build1's path so only the build
                                     // check can reject it.
                                     TEngineCodeCache other("build2", fs::path(f).parent_path().string());
                                     other.Save(Bytes(kCode));
                                     fs::rename(other.FilePath(), f);
                                 }},
                      DamageCase{"WritableByOthers", [](const std::string& f) { ::chmod(f.c_str(), 0666); }},
                      DamageCase{"SymbolicLink",
                                 [](const std::string& f) {
                                     // The target stays intact and private; only the link standing
                                     // in build1's place must make Load refuse it.
                                     fs::rename(f, f + ".elsewhere");
                                     fs::create_symlink(f + ".elsewhere", f);
                                 }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Each thread's first engine starts the engine's own code; here on fresh
// threads with the cache in a private folder.
class EngineStart : public ::testing::Test {
protected:
    // XDG_CACHE_HOME is redirected before ForThisEngine is asked for the cache, so its file lands
    // inside the temporary folder; the old value is kept for TearDown.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CACHE_HOME"))
            m_old = old;
        ::setenv("XDG_CACHE_HOME", m_dir.Path().c_str(), 1);
        m_cache = TEngineCodeCache::ForThisEngine();
        // ForThisEngine returns null when the library has no build id, and without one there is no
        // cache to test.
        if (!m_cache)
            GTEST_SKIP() << "the engine library has no build id";
    }
    void TearDown() override {
        // An unset variable before the test is restored as unset, not as an empty value.
        if (m_old.empty())
            ::unsetenv("XDG_CACHE_HOME");
        else
            ::setenv("XDG_CACHE_HOME", m_old.c_str(), 1);
    }

    // Whether an engine made on a new thread runs a script.
    static bool EngineRunsOnANewThread() {
        // The script runs on a fresh thread because each thread's first engine is what loads or
        // compiles the library code; join makes reading ok afterwards well defined. Expected
        // value: [1,2,3] maps to [2,4,6], 4 sits at index 1, and 1 + 40 gives 41.
        bool ok = false;
        std::thread([&] {
            TQlScriptEngine engine;
            int value = 0;
            ok = engine.EvalInteger("[3, 1, 2].sort().map(x => x * 2).indexOf(4) + 40", value) && value == 41;
        }).join();
        return ok;
    }

    std::string File() const { return m_cache->FilePath(); }

    TempDir m_dir;
    std::string m_old;
    // Null until SetUp; tests are skipped when it stays null, so the tests can use it freely.
    TEngineCodeCache* m_cache = nullptr;
};

TEST_F(EngineStart, CompiledCodeIsCachedThenUsed) {
    ASSERT_TRUE(EngineRunsOnANewThread());
    ASSERT_TRUE(fs::exists(File()));
    // The cache folder is created under XDG_CACHE_HOME with owner-only access, 0700.
    EXPECT_EQ(fs::status(m_dir.Path() / "quillet").permissions(), fs::perms::owner_all);
    EXPECT_FALSE(TEngineCodeCache(m_cache->BuildId(), (m_dir.Path() / "quillet").string()).Load().empty());

    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(File().c_str(), &before), 0);
    ASSERT_TRUE(EngineRunsOnANewThread());
    ASSERT_EQ(::stat(File().c_str(), &after), 0);
    // An unchanged inode shows the second start read the file instead of writing a new one in its
    // place.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the cached code was compiled again";
}

TEST_F(EngineStart, CodeTheEngineRefusesIsReplaced) {
    // Intact as a file, but not code this engine wrote.
    TEngineCodeCache(m_cache->BuildId(), (m_dir.Path() / "quillet").string())
        .Save(Bytes(std::string(4096, '\x7f')));
    const std::string refused = ReadFile(File());
    ASSERT_TRUE(EngineRunsOnANewThread());
    ASSERT_TRUE(fs::exists(File()));
    // The engine replaced the refused bytes with freshly compiled code, which the cache then
    // loads.
    EXPECT_NE(ReadFile(File()), refused);
    EXPECT_FALSE(TEngineCodeCache(m_cache->BuildId(), (m_dir.Path() / "quillet").string()).Load().empty());
}

TEST_F(EngineStart, UnusableCacheFolderOnlyMeansNoCache) {
    // A plain file at the folder's path blocks both reading and writing the cache; the engine must
    // still run without it.
    WriteFile(m_dir.Path() / "quillet", "a file where the folder belongs");
    EXPECT_TRUE(EngineRunsOnANewThread());
}

}  // namespace
}  // namespace quillet
