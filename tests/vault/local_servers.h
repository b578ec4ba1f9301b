/*
 * Helpers that start and stop processes for the network tests. ServerProcess forks and runs a
 * program with its standard output piped back, reads that output line by line, and kills the
 * program when the object ends. LocalWebServer starts the Python test server and learns its port
 * from the first output line. LocalProxy picks a free port, writes a tinyproxy configuration for
 * it, starts tinyproxy, and waits until the port accepts connections. ScopedEnv changes one
 * environment variable and restores it at scope end.
 */
#pragma once

// Servers that the network tests start for themselves, on 127.0.0.1 only: a web
// server (tests/fixtures/http_test_server.py) and a real proxy (tinyproxy).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/die_with_parent.h"
#include "tests/support/test_env.h"

namespace quillet::test {

// A child process that ends with the object; its standard output can be read.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& argv) {
        int fds[2];
        // With O_CLOEXEC the pipe ends do not leak into the program. dup2 gives the copy on
        // standard output without that flag, so the write end still reaches the child's output.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The parent's id is taken before fork, because inside the child getpid returns the
        // child's own id.
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            DieWithParent(parent);
            ::dup2(fds[1], STDOUT_FILENO);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_out = fds[0];
        // Write end closed first so a read sees end of file once the child exits; on a failed fork
        // the read end is closed as well before throwing.
        if (m_pid < 0) {
            ::close(m_out);
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ~ServerProcess() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_out);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The next line of output, or nothing when none comes within the time.
    std::optional<std::string> ReadLine(int timeoutMs = 60000) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char c;
            if (::read(m_out, &c, 1) != 1)
                return std::nullopt;
            if (c == '\n')
                return line;
            line += c;
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

inline bool CanConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

inline void WaitForPort(int port) {
    // 3000 tries with 20 ms pauses give the server about a minute to start listening.
    for (int i = 0; i < 3000; ++i) {
        if (CanConnect(port))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("nothing listens on port " + std::to_string(port));
}

// A loopback port that nothing listens on (at the moment of asking).
inline int FreePort() {
    // Binding to port 0 makes the kernel choose a free port, and getsockname reads it back. After
    // close, another process may take it before the caller uses it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class LocalWebServer {
public:
    // certAndKey: a certificate and key file to speak https with; files: a folder
    // whose files it serves under /files/.
    explicit LocalWebServer(const std::vector<std::string>& certAndKey = {}, const std::string& files = {}) {
        std::vector<std::string> argv{QUILLET_PYTHON,
                                      std::string(QUILLET_FIXTURES_DIR) + "/http_test_server.py"};
        if (!certAndKey.empty())
            argv.insert(argv.end(), {"--tls", certAndKey.at(0), certAndKey.at(1)});
        if (!files.empty())
            argv.insert(argv.end(), {"--files", files});
        m_process.emplace(argv);
        const auto line = m_process->ReadLine();
        if (!line)
            throw std::runtime_error("the test web server did not start");
        // The test server's first output line must be its port number; std::stoi throws if it is
        // not numeric.
        m_port = std::stoi(*line);
        m_scheme = certAndKey.empty() ? "http" : "https";
    }
    int Port() const { return m_port; }
    std::string Url(const std::string& path) const {
        return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    std::optional<ServerProcess> m_process;
    int m_port = 0;
    std::string m_scheme;
};

// tinyproxy on a loopback port, with its own configuration in a temporary folder;
// with a user name it asks for basic proxy authentication.
class LocalProxy {
public:
    // m_dir is declared before m_process, so at destruction the proxy is killed before its folder
    // is removed.
    explicit LocalProxy(const std::string& user = {}, const std::string& password = {}) {
        m_port = FreePort();
        std::string conf = "Port " + std::to_string(m_port) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                           "LogLevel Info\nLogFile \"" +
                           m_dir / "tinyproxy.log" +
                           "\"\n"
                           "PidFile \"" +
                           m_dir / "tinyproxy.pid" + "\"\n";
        if (!user.empty())
            conf += "BasicAuth " + user + " " + password + "\n";
        WriteFile(m_dir / "tinyproxy.conf", conf);
        // The -d option keeps tinyproxy in the foreground, so the killed process is the proxy
        // itself.
        m_process.emplace(std::vector<std::string>{"tinyproxy", "-d", "-c", m_dir / "tinyproxy.conf"});
        WaitForPort(m_port);
    }
    int Port() const { return m_port; }
    std::string Log() const { return ReadFile(m_dir / "tinyproxy.log"); }

private:
    TempDir m_dir;
    int m_port = 0;
    std::optional<ServerProcess> m_process;
};

// Sets (or with nullptr removes) one environment variable for the object's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied into a string before setenv or unsetenv can change what getenv
        // returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // Restores the saved value, or removes the variable if it was unset before.
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace quillet::test
