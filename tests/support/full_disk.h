#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "platform/file_write.h"

namespace quillet::test {

// A disk that fills up, for the writers a test hands Write(): room for all
// until LeaveRoom, then for that many more bytes, after which a write takes
// what still fits and the next fails with ENOSPC, as on a full disk.
class FillingDisk {
public:
    void LeaveRoom(std::size_t bytes) { m_room = static_cast<long long>(bytes); }

    // Outlived by the disk.
    platform::FileWrite Write() {
        return [this](int fd, const void* bytes, std::size_t size) -> ssize_t {
            const long long room = m_room.load();
            if (room >= 0) {
                if (room == 0) {
                    errno = ENOSPC;
                    return -1;
                }
                size = std::min(size, static_cast<std::size_t>(room));
            }
            const ssize_t written = ::write(fd, bytes, size);
            if (written > 0 && room >= 0)
                m_room -= written;
            return written;
        };
    }

private:
    std::atomic<long long> m_room{-1};  // -1: no limit
};

}  // namespace quillet::test
