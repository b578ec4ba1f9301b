/*
 * Runs test programs on a private X display. XSession starts a virtual X server, then openbox in a
 * forked child, and waits until the window manager has claimed the screen; each failure becomes a
 * skip reason rather than an error. PeerProgram starts the test peer on that display with pipes on
 * its standard input and output and reads its line messages: a ready signal, window ids by index,
 * and hex-encoded text each window received. All its waits go through Pump, which reads and parses
 * until a condition holds or a deadline passes.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/die_with_parent.h"
#include "tests/support/stop_process.h"
#include "tests/support/xvfb.h"

namespace quillet::test {

// A private X session with a window manager (openbox), so activation and focus
// behave as on a desktop. SkipReason() is non-empty where it cannot run.
class XSession {
public:
    // A missing server or openbox returns early with m_skip set and m_wm still -1, so the
    // destructor stops nothing.
    explicit XSession(const char* screen = "640x480x24") : m_x(screen) {
        if (!m_x.Started()) {
            m_skip = "Xvfb is not installed";
            return;
        }
        if (::access("/usr/bin/openbox", X_OK) != 0) {
            m_skip = "openbox is not installed";
            return;
        }
        // The pid is read before fork, since in the child getpid would give the child's own.
        const pid_t parent = ::getpid();
        m_wm = ::fork();
        // The child silences openbox's output and exits with 127 through _exit if exec fails, so
        // it runs no exit handlers and flushes no stdio buffers copied from the test process.
        if (m_wm == 0) {
            DieWithParent(parent);
            ::setenv("DISPLAY", m_x.Display().c_str(), 1);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once it has claimed the screen; a generous ceiling for a busy machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // A running EWMH window manager sets _NET_SUPPORTING_WM_CHECK on the root window, so
            // its presence marks readiness.
            if (m_x.Run("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'") == 0)
                return;
            // An openbox that already exited is reaped here, and m_wm is cleared so the destructor
            // signals no pid.
            if (::waitpid(m_wm, nullptr, WNOHANG) == m_wm) {
                m_wm = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_skip = "openbox did not start";
    }
    // The body runs before members are destroyed, so openbox stops before the X server held in
    // m_x.
    ~XSession() {
        if (m_wm > 0) {
            StopChildProcess(m_wm);
        }
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const std::string& SkipReason() const { return m_skip; }
    const std::string& Display() const { return m_x.Display(); }
    int Run(const std::string& command) const { return m_x.Run(command); }

private:
    XvfbServer m_x;
    pid_t m_wm = -1;
    std::string m_skip;
};

#ifdef QUILLET_AUTOTYPE_TARGET
// The test peer autotype_target on a display: its windows, and the keys each received.
class PeerProgram {
public:
    // If a pipe cannot be made, pid and descriptors stay -1 and WaitReady returns false at once.
    // QT_QPA_PLATFORM=xcb has Qt use X11 on the given display.
    PeerProgram(const std::string& display, const std::vector<std::string>& titles) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            DieWithParent(parent);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            std::vector<char*> argv{const_cast<char*>(QUILLET_AUTOTYPE_TARGET)};
            for (const auto& t : titles)
                argv.push_back(const_cast<char*>(t.c_str()));
            argv.push_back(nullptr);
            ::execv(QUILLET_AUTOTYPE_TARGET, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent closed the child's ends just before, so a read sees end of file once the peer
        // exits, and the peer sees end of input when m_toPeer closes.
        m_toPeer = in[1];
        m_fromPeer = out[0];
    }
    // After its input closes, the peer gets up to 100 × 20 ms = 2 s to exit; if it was reaped in
    // that time, kill fails, so there is no second wait.
    ~PeerProgram() {
        if (m_toPeer >= 0)
            ::close(m_toPeer);  // the peer quits when its input closes
        if (m_pid > 0) {
            for (int i = 0; i < 100 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (::kill(m_pid, SIGKILL) == 0)
                ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fromPeer >= 0)
            ::close(m_fromPeer);
    }
    PeerProgram(const PeerProgram&) = delete;
    PeerProgram& operator=(const PeerProgram&) = delete;

    // Waits until the peer showed its windows; false when it did not within
    // two minutes (a busy machine is slow to start it).
    bool WaitReady() {
        return Pump([this] { return m_ready; }, 120000);
    }
    std::uint64_t Window(int index) const {
        auto it = m_windows.find(index);
        return it == m_windows.end() ? 0 : it->second;
    }
    // What window index received, once it holds at least `bytes` bytes or a
    // minute passed.
    std::string Received(int index, size_t bytes) {
        // Returns what arrived even after a timeout, so a short text shows as a mismatch in the
        // caller.
        Pump([&] { return m_keys[index].size() >= bytes; }, 60000);
        return m_keys[index];
    }

private:
    // done is checked before each read, so lines parsed by earlier calls count at once. Returns
    // false on a passed deadline, a poll error or timeout, or end of file; a partial line stays in
    // m_pending until its newline arrives.
    template <typename Done>
    bool Pump(Done done, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_fromPeer < 0)
                return false;
            pollfd p{m_fromPeer, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[512];
            const ssize_t n = ::read(m_fromPeer, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            m_pending.append(buffer, static_cast<size_t>(n));
            for (size_t eol; (eol = m_pending.find('\n')) != std::string::npos;) {
                Parse(m_pending.substr(0, eol));
                m_pending.erase(0, eol + 1);
            }
        }
        return true;
    }

    // rfind(prefix, 0) == 0 tests for a prefix. A KEY line appends one byte per pair of hex digits
    // to its window's text, so "KEY 0 c3a9" adds é to window 0; a lone last digit is dropped, and
    // %255s keeps the token inside hex.
    void Parse(const std::string& line) {
        if (line == "READY") {
            m_ready = true;
        } else if (line.rfind("WIN ", 0) == 0) {
            int index = 0;
            unsigned long long id = 0;
            if (std::sscanf(line.c_str(), "WIN %d %llu", &index, &id) == 2)
                m_windows[index] = id;
        } else if (line.rfind("KEY ", 0) == 0) {
            int index = 0;
            char hex[256] = {};
            if (std::sscanf(line.c_str(), "KEY %d %255s", &index, hex) == 2)
                for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
                    m_keys[index] += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
        }
    }

    pid_t m_pid = -1;
    int m_toPeer = -1;
    int m_fromPeer = -1;
    std::string m_pending;
    bool m_ready = false;
    std::map<int, std::uint64_t> m_windows;
    std::map<int, std::string> m_keys;
};
#endif

}  // namespace quillet::test
