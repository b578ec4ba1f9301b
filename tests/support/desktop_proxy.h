#pragma once

// Desktop (GNOME) proxy options for a test: GIO's key-file settings back-end in a
// private folder. GIO picks its back-end and schema folders once per process, so
// tests that use this run their body in a fresh process (a "threadsafe" death test).

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace quillet::test {

// Points GIO at a key file in XDG_CONFIG_HOME holding the given text.
inline void UseDesktopProxyKeyFile(const std::string& keyFileText) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!config)
        throw std::runtime_error("XDG_CONFIG_HOME is not set");
    const std::filesystem::path folder = std::filesystem::path(config) / "glib-2.0" / "settings";
    std::filesystem::create_directories(folder);
    WriteFile(folder / "keyfile", keyFileText);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
}

inline std::string ManualDesktopProxy() {
    return "[system/proxy]\n"
           "mode='manual'\n"
           "autoconfig-url='http://127.0.0.1:9/proxy.pac'\n"
           "ignore-hosts=['localhost', '127.0.0.0/8', '*.intranet.example']\n"
           "\n[system/proxy/http]\nhost='proxy.example'\nport=3128\n"
           "\n[system/proxy/https]\nhost='secure-proxy.example'\nport=3129\n"
           "\n[system/proxy/ftp]\nhost='ftp-proxy.example'\nport=0\n";
}

}  // namespace quillet::test
