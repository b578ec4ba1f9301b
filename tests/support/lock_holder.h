#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace quillet::test {

// Another process that takes the exclusive lock of a lock file (as another
// program writing the vault does), tells the parent it holds it, and keeps it
// until the parent tells it to let go. When given a mark file it writes it just
// before letting go, so a test can see that a waiter did not go on too early.
class OtherProcessLock : public ChildProcess {
public:
    explicit OtherProcessLock(const std::string& lockFile, const std::string& mark = {})
        : ChildProcess([lockFile, mark](const Channel& channel) {
              const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CREAT, 0644);
              if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                  return 1;
              channel.Ready();
              channel.WaitForParent();
              if (!mark.empty())
                  WriteFile(mark, "released");
              return 0;
          }) {}
};

}  // namespace quillet::test
