#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quillet {

// How a vault writer passes the time between its tries while another program
// holds the vault's lock (TVaultLock::LockWithInUseWait). Whoever makes the
// vault's services chooses it: the programs sleep, tests drive their own.
using TVaultLockWait = std::function<void(std::chrono::milliseconds span)>;

inline void VaultLockSleep(std::chrono::milliseconds span) {
    std::this_thread::sleep_for(span);
}

}  // namespace quillet
