#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/peer_tools.h"
#include "tests/support/test_env.h"

namespace quillet::test {

// Runs a program with an argument vector (no shell) and gives its exit code,
// -1 when it could not run.
inline int RunProgram(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        ExecInChild(args);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The key-file tool that works with the openssl command line only.
inline std::string VaultOpensslTool() {
    return std::string(QUILLET_FIXTURES_DIR) + "/vault_openssl.py";
}

// A folder that passes validation: the name, data/default and a key file.
inline std::string MakeVaultFolder(const std::filesystem::path& path, const std::string& keys = "{}") {
    std::filesystem::create_directories(path / "data/default");
    WriteFile(path / "data/default/encryptionKeys.js", keys);
    return path.string();
}

}  // namespace quillet::test
