#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace quillet::test {

// Ends a child process: asks it to stop and, when it has not ended after the
// grace time, kills it. A child that caught the signal and then hung (openbox
// has done so) never holds a test up.
inline void StopChildProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (const auto end = std::chrono::steady_clock::now() + grace; std::chrono::steady_clock::now() < end;) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace quillet::test
