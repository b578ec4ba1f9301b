#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/child_process.h"
#include "vault/files/vault_lock.h"

namespace quillet::test {

// Runs the body while another process holds the vault-wide lock of the vault
// the file lies in, for longer than any write waits for it.
inline void WhileAnotherProcessHoldsTheVault(const std::string& vaultFile,
                                             const std::function<void()>& body) {
    ChildProcess holder([&](const ChildProcess::Channel& channel) {
        TVaultLock lock(vaultFile);
        lock.Lock();
        channel.Ready();
        channel.WaitForParent();
        return 0;
    });
    ASSERT_TRUE(holder.WaitReady());
    body();
    holder.Tell();
    EXPECT_EQ(holder.Wait(), 0);
}

}  // namespace quillet::test
