#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/child_process.h"
#include "vault/files/vault_lock.h"

namespace quillet::test {

// Another process that holds the vault-wide lock of the vault the file lies
// in until told to let go.
class VaultHolder {
public:
    explicit VaultHolder(const std::string& vaultFile)
        : m_child([vaultFile](const ChildProcess::Channel& channel) {
              TVaultLock lock(vaultFile);
              lock.Lock();
              channel.Ready();
              channel.WaitForParent();
              return 0;
          }) {}
    // Waits until it holds the lock; false when it ended first.
    bool WaitReady() { return m_child.WaitReady(); }
    // Tells it to let go and waits until it has ended, its lock gone with it.
    // Its exit code, 0 when it held the lock as asked.
    int LetGo() {
        m_child.Tell();
        return m_child.Wait();
    }

private:
    ChildProcess m_child;
};

// Runs the body while another process holds the vault-wide lock of the vault
// the file lies in, for longer than any write waits for it.
inline void WhileAnotherProcessHoldsTheVault(const std::string& vaultFile,
                                             const std::function<void()>& body) {
    VaultHolder holder(vaultFile);
    ASSERT_TRUE(holder.WaitReady());
    body();
    EXPECT_EQ(holder.LetGo(), 0);
}

}  // namespace quillet::test
