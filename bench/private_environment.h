#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vault/app/settings.h"
#include "vault/keychain/keychain.h"

namespace quillet::bench {

// What a benchmark gives a vault object: its settings, and the caches given
// (none: the vault's own, cold); no lock sound is timed.
inline TKeychainServices QuietKeychain(TQlSettings& settings, TQlVaultCaches* caches = nullptr) {
    return {.LockSound = [](const std::string&) {}, .Settings = &settings, .Caches = caches};
}

// A private home for a benchmark run, so settings and sounds never touch the
// user's, and the run's own settings; removed with everything in it at the end.
class PrivateEnvironment {
public:
    PrivateEnvironment() {
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / "quillet-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        m_root = tmpl;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            const fs::path folder = m_root / name;
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
            ::setenv(name, folder.c_str(), 1);
        }
    }
    ~PrivateEnvironment() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    PrivateEnvironment(const PrivateEnvironment&) = delete;
    PrivateEnvironment& operator=(const PrivateEnvironment&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    // The run's settings, for what the benchmark makes.
    TQlSettings& Settings() { return m_settings; }

private:
    std::filesystem::path m_root;
    TQlSettings m_settings;
};

}  // namespace quillet::bench
