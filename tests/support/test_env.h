#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace quillet::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Points HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and TMPDIR at a
// private folder for the life of the object, so a test never touches the real
// user's files nor another test's (crash reports and the runtime folder's record
// live in the cache folder). The engine's compiled code is carried over by a
// hard link, so each test does not compile it again.
class ScopedUserEnvironment {
public:
    ScopedUserEnvironment() {
        for (const char* sub : {"home", "config", "cache/quillet", "runtime", "tmp"})
            std::filesystem::create_directories(m_root.Path() / sub);
        std::filesystem::permissions(m_root.Path() / "runtime", std::filesystem::perms::owner_all);
        std::filesystem::permissions(m_root.Path() / "cache" / "quillet", std::filesystem::perms::owner_all);
        LinkEngineCode();
        Set("HOME", "home");
        Set("XDG_CONFIG_HOME", "config");
        Set("XDG_CACHE_HOME", "cache");
        Set("XDG_RUNTIME_DIR", "runtime");
        Set("TMPDIR", "tmp");
    }
    ~ScopedUserEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value.second)
                ::setenv(name.c_str(), value.first.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedUserEnvironment(const ScopedUserEnvironment&) = delete;
    ScopedUserEnvironment& operator=(const ScopedUserEnvironment&) = delete;

    std::filesystem::path Root() const { return m_root.Path(); }
    std::filesystem::path Home() const { return m_root.Path() / "home"; }

private:
    void LinkEngineCode() {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        if (!cache || !*cache)
            return;
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(cache) / "quillet", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("engine-") && name.ends_with(".code"))
                ::link(entry.path().c_str(), (m_root.Path() / "cache" / "quillet" / name).c_str());
        }
    }
    void Set(const char* name, const char* sub) {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, std::make_pair(old ? std::string(old) : std::string(), old != nullptr));
        ::setenv(name, (m_root.Path() / sub).c_str(), 1);
    }

    TempDir m_root;
    std::vector<std::pair<std::string, std::pair<std::string, bool>>> m_saved;
};

// Puts the given environment variables back as they were when it goes, for a
// test that changes them.
class ScopedEnvironmentVariables {
public:
    explicit ScopedEnvironmentVariables(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~ScopedEnvironmentVariables() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedEnvironmentVariables(const ScopedEnvironmentVariables&) = delete;
    ScopedEnvironmentVariables& operator=(const ScopedEnvironmentVariables&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quillet::test
