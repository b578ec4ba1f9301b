#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/addon/host/host_vault.h"
#include "vault/app/settings.h"
#include "vault/keychain/unlock_throttle.h"

namespace quillet::addon::test {
namespace {

// The real host program, driven by a Python peer that speaks the browsers'
// framing; the vault is made here and read back independently.
class NativePeer : public HostVault {};

TEST_F(NativePeer, ServesOnlyTheExtensionAndEveryMethodOverTheFraming) {
    const std::string login = MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret").GetUuid();
    const std::string big =
        MakeLogin(u"Big", "bank.test", u"bob", std::u16string(2 * 1024 * 1024, u'x')).GetUuid();
    m_settings.Set(setting::ShortCut1, 0x604C);
    m_settings.Set(setting::AutoSave, false);
    m_vault.Lock();
    const std::string save = "00112233445566778899AABBCCDDEEFF";
    // Where every host keeps the vault's wrong-password wait, for the peer to read.
    const std::string throttle = TQlUnlockThrottle(m_path).StateFile();
    ASSERT_FALSE(throttle.empty());
    const std::string config = FileOf(m_dir, "config.json",
                                      R"({"login":")" + login + R"(","big":")" + big + R"(","save":")" +
                                          save + R"(","throttle":")" + throttle + R"("})");

    const std::string python = QUILLET_PYTHON;
    const std::string out = RunPeer({python, QUILLET_NATIVE_PEER, QUILLET_HOST_PROGRAM, config});
    EXPECT_EQ(out, "OK\n");

    // The item the peer saved decrypts with the vault's key; the one with a
    // path for a uuid went nowhere.
    ASSERT_TRUE(m_vault.Unlock(u"right"));
    EXPECT_EQ(PeerSecure(save, "s['fields'][0]['value'] + '|' + f['title']"), "zoe|From page");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "escape.quillet"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_path) / "data" / "escape.quillet"));
    EXPECT_TRUE(m_settings.Get(setting::AutoSubmit));
}

}  // namespace
}  // namespace quillet::addon::test
