#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace quillet::test {

// In a forked child, before exec: the child is killed when the test program
// ends, however it ends. A test that crashes then leaves no server or X
// session behind holding CTest's output open, which would make CTest wait for
// the whole time limit. parent is the test program's pid, read before the fork.
inline void DieWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)  // it ended before the request took hold
        ::_exit(127);
}

}  // namespace quillet::test
