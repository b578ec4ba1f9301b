#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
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

// Another program that holds the vault's lock and keeps saving under it: it
// replaces the index in data/default as a save does, again and again, until
// the parent tells it to let go, so a writer of ours keeps waiting for it.
// The child makes no allocation: the parent may have threads.
class SavingProcessLock : public ChildProcess {
public:
    // The lock file of a vault, data/default/.lock.
    explicit SavingProcessLock(const std::string& lockFile)
        : SavingProcessLock(lockFile, lockFile.substr(0, lockFile.rfind('/')) + "/contents.js") {}

private:
    SavingProcessLock(const std::string& lockFile, const std::string& index)
        : ChildProcess([lockFile, index, staged = index + ".new"](const Channel& channel) {
              const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CREAT, 0644);
              if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                  return 1;
              channel.Ready();
              for (int save = 0; !channel.ParentSpoke(); ++save) {
                  char text[32];
                  const int size = std::snprintf(text, sizeof text, "[%d]", save);
                  const int out = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                  if (out < 0 || ::write(out, text, std::size_t(size)) != size || ::close(out) != 0 ||
                      std::rename(staged.c_str(), index.c_str()) != 0)
                      return 2;
                  // A busy writer's pace; the parent's writer waits on the saves, not on this.
                  const timespec pause{0, 20 * 1000 * 1000};
                  ::nanosleep(&pause, nullptr);
              }
              return 0;
          }) {}
};

}  // namespace quillet::test
