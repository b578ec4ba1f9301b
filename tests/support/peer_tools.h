#pragma once

// Runs the real peers of the crypto tests (the openssl command line, Python's
// hashlib) by argument vector, never through a shell.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace quillet::test {

// In a forked child: becomes the program of the argument vector (no shell), or
// ends the child with 127 when it cannot run.
[[noreturn]] inline void ExecInChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// Standard output of the program; throws when it cannot run or fails.
inline std::string RunPeer(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out[1], 1);
        // openssl warns about the MD5 derivation on stderr; the format needs it.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, 2);
        ::close(out[0]);
        ::close(out[1]);
        ExecInChild(args);
    }
    ::close(out[1]);
    std::string result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("peer failed: " + args[0] + " " + (args.size() > 1 ? args[1] : ""));
    return result;
}

// The output of a Python expression over the bytes of the given files
// (a[0], a[1]...), printed as it is.
inline std::string Python(const std::string& expression, const std::vector<std::string>& files = {}) {
    // Debian's own interpreter (QUILLET_PYTHON): wrapper shims start slowly.
    const std::string python = QUILLET_PYTHON;
    std::vector<std::string> args = {python, "-c",
                                     "import sys, hashlib, base64\n"
                                     "a = [open(f, 'rb').read() for f in sys.argv[1:]]\n"
                                     "sys.stdout.write(" +
                                         expression + ")\n"};
    args.insert(args.end(), files.begin(), files.end());
    return RunPeer(args);
}

inline std::string FileOf(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir / name;
    WriteFile(path, bytes);
    return path;
}

// The secure part of an item file as the openssl command line decrypts it with
// the level's key: the file's "encrypted" value is Base64 of openssl's salted
// AES-128-CBC with the MD5 key derivation.
inline std::string PeerDecryptSecure(const std::string& itemFile, const std::string& key,
                                     const TempDir& scratch) {
    const std::string base64 =
        Python("__import__('json').loads(a[0].decode())['encrypted'].rstrip('\\0')", {itemFile});
    return RunPeer({"openssl", "enc", "-d", "-aes-128-cbc", "-a", "-A", "-md", "md5", "-pass", "pass:" + key,
                    "-in", FileOf(scratch, "enc", base64)});
}

// Python's value of the expression over the secure part ("s") and the item
// file ("f"), each as json reads it.
inline std::string PeerOverSecure(const std::string& itemFile, const std::string& secure,
                                  const std::string& expression, const TempDir& scratch) {
    return Python("(lambda s, f: " + expression +
                      ")(__import__('json').loads(a[0].decode('utf-8')), "
                      "__import__('json').loads(a[1].decode('utf-8')))",
                  {FileOf(scratch, "plain", secure), itemFile});
}

inline std::vector<std::uint8_t> BytesOf(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline std::string StringOf(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

}  // namespace quillet::test
