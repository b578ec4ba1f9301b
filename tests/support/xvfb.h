#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/die_with_parent.h"
#include "tests/support/stop_process.h"

namespace quillet::test {

// A private X server (Xvfb) on a display it picks itself; gone with the object.
// Started() is false where Xvfb is not installed: such tests skip.
class XvfbServer {
public:
    // screen: WIDTHxHEIGHTxDEPTH
    explicit XvfbServer(const char* screen = "640x480x24") {
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            DieWithParent(parent);
            ::close(fds[0]);
            // Xvfb tries displays from :0 up and reports each one another
            // server holds ("server already running"): that is how it finds a
            // free one, not a fault, and only misleads a reader of the log.
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            // Without key auto-repeat (-r): on a busy machine a key xdotool
            // holds past the repeat delay would be typed twice.
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-r",
                    "-screen", "0", screen, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (m_pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~XvfbServer() {
        if (m_pid > 0) {
            StopChildProcess(m_pid);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Started() const { return !m_display.empty(); }
    const std::string& Display() const { return m_display; }  // ":N"

    // Runs a command line against this display; its exit code.
    int Run(const std::string& command) const {
        return std::system(("DISPLAY=" + m_display + " " + command + " >/dev/null 2>&1").c_str());
    }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Sets DISPLAY (or unsets it, for null) for the life of the object.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const char* value) {
        if (const char* old = std::getenv("DISPLAY"))
            m_old = old;
        if (value)
            ::setenv("DISPLAY", value, 1);
        else
            ::unsetenv("DISPLAY");
    }
    ~ScopedDisplay() {
        if (m_old.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

}  // namespace quillet::test
