#pragma once

#include <string>

#include "platform/atomic_file.h"

namespace quillet {

// A file this program still needs, held so that other processes can see it: a
// shared advisory lock (flock) on the file, kept while the hold lives. The
// repair of any process leaves a held file alone (see TryTakeFileAt).
//
// The lock belongs to the file, not to its name: a file replaced by an atomic
// write is a new file, which Follow holds in its place.
class TFileHold {
public:
    TFileHold() = default;
    TFileHold(const TFileHold&) = delete;
    TFileHold& operator=(const TFileHold&) = delete;

    // Holds the file at path (never through a link), letting go of the one
    // held before; false, holding nothing, when it cannot be opened.
    bool Hold(const std::string& path);
    // Holds what stands at the path now, when that is not the file held.
    bool Follow();
    void Release();
    bool Held() const { return m_fd.Get() >= 0; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    platform::UniqueFd m_fd;
};

// The regular file `name` of the open folder, locked for this process alone
// when no process holds it: the descriptor that keeps the lock until it is
// closed (remove the file while it is open), or -1 when the file is held, is
// gone, or is no regular file. Never follows a link.
platform::UniqueFd TryTakeFileAt(int dirFd, const std::string& name);

}  // namespace quillet
