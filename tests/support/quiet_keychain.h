#pragma once

// What tests give a vault object: no lock sound reaches the sound service.

#include <string>

#include "vault/keychain/keychain.h"

namespace quillet::test {

inline TKeychainServices QuietKeychain() {
    return {.LockSound = [](const std::string&) {}};
}

}  // namespace quillet::test
