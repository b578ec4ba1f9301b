#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quillet {

// How a vault writer passes the time between its tries while another program
// holds the vault's lock (TVaultLock::LockWithInUseWait). Whoever makes the
// vault's services chooses it: a program with windows keeps them live
// meanwhile, tests drive their own. False: the writer gives up now (the person
// cancelled, or the vault was locked).
using TVaultLockWait = std::function<bool(std::chrono::milliseconds span)>;

inline bool VaultLockSleep(std::chrono::milliseconds span) {
    std::this_thread::sleep_for(span);
    return true;
}

}  // namespace quillet
