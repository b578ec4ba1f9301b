#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <utility>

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

// A disk for the atomic writers (platform::Disk) that a test breaks or watches
// on the way: files that hold only so many bytes, a file set's renames that
// fail, each change on disk told. The disk outlives every writer handed Disk().
class FaultyDisk {
public:
    // A fault of the disk, lasting while it lives.
    class Fault {
    public:
        explicit Fault(std::atomic<long long>& limit) : m_limit(limit) {}
        ~Fault() { m_limit = -1; }
        Fault(const Fault&) = delete;
        Fault& operator=(const Fault&) = delete;

    private:
        std::atomic<long long>& m_limit;
    };

    // Each file written holds at most `bytes`: a write past that takes what
    // still fits, and the next fails with ENOSPC, as on a full disk.
    [[nodiscard]] Fault FilesHold(std::size_t bytes) {
        m_fileRoom = static_cast<long long>(bytes);
        return Fault(m_fileRoom);
    }
    // After `renames` renames of the file sets, the next fail with EIO.
    [[nodiscard]] Fault RenamesFailAfter(std::size_t renames) {
        m_renamesLeft = static_cast<long long>(renames);
        return Fault(m_renamesLeft);
    }
    // From now on each change on disk of a single-file write (a synced temporary
    // file, a rename) is told to `step`, counting from 1.
    void OnWriteSteps(std::function<void(int step)> step) {
        m_writeSteps = 0;
        m_writeStep = std::move(step);
    }
    // The same for the changes of a file set (a temporary file or copy of an old
    // file written, a rename, a copy removed).
    void OnSetSteps(std::function<void(int step)> step) {
        m_setSteps = 0;
        m_setStep = std::move(step);
    }

    platform::Disk Disk() {
        return {.Write = [this](int fd, const void* bytes, std::size_t size) -> ssize_t {
                    const long long room = m_fileRoom.load();
                    if (room >= 0) {
                        // The file's offset is what this write has put in it so far.
                        const off_t written = ::lseek(fd, 0, SEEK_CUR);
                        if (written < 0)
                            return -1;
                        if (written >= room) {
                            errno = ENOSPC;
                            return -1;
                        }
                        size = std::min(size, static_cast<std::size_t>(room - written));
                    }
                    return ::write(fd, bytes, size);
                },
                .SetRename =
                    [this](const char* from, const char* to) {
                        long long left = m_renamesLeft.load();
                        while (left > 0 && !m_renamesLeft.compare_exchange_weak(left, left - 1)) {
                        }
                        if (left == 0) {
                            errno = EIO;
                            return -1;
                        }
                        return std::rename(from, to);
                    },
                .WriteStep =
                    [this] {
                        if (m_writeStep)
                            m_writeStep(++m_writeSteps);
                    },
                .SetStep =
                    [this] {
                        if (m_setStep)
                            m_setStep(++m_setSteps);
                    }};
    }

private:
    std::atomic<long long> m_fileRoom{-1};     // -1: no limit
    std::atomic<long long> m_renamesLeft{-1};  // -1: none fails
    std::function<void(int)> m_writeStep, m_setStep;
    std::atomic<int> m_writeSteps{0}, m_setSteps{0};
};

}  // namespace quillet::test
