#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace quillet::test {

// Another process for tests of what processes share (locks, files, folder
// watches): runs a function in a forked child that ends with its result.
// The child tells the parent when it is ready, and the parent may tell the
// child to go on.
class ChildProcess {
public:
    struct Channel {
        int toParent;
        int fromParent;
        void Ready() const {
            const char c = 1;
            (void)!::write(toParent, &c, 1);
        }
        // Waits for the parent's word; false when the parent went away.
        bool WaitForParent() const {
            char c;
            return ::read(fromParent, &c, 1) == 1;
        }
        // Whether the parent has spoken, without waiting.
        bool ParentSpoke() const {
            pollfd p{fromParent, POLLIN, 0};
            return ::poll(&p, 1, 0) > 0;
        }
    };

    explicit ChildProcess(const std::function<int(const Channel&)>& body) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            int rc = 99;
            try {
                rc = body(Channel{up[1], down[0]});
            } catch (...) {
                rc = 98;
            }
            ::_exit(rc);
        }
        ::close(up[1]);
        ::close(down[0]);
        m_fromChild = up[0];
        m_toChild = down[1];
    }
    ~ChildProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_fromChild);
        ::close(m_toChild);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the child called Ready(); false when it ended first.
    bool WaitReady() {
        char c;
        return ::read(m_fromChild, &c, 1) == 1;
    }
    void Tell() {
        const char c = 1;
        (void)!::write(m_toChild, &c, 1);
    }
    // The child's exit code (-1 when it did not exit normally).
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_fromChild = -1;
    int m_toChild = -1;
};

}  // namespace quillet::test
