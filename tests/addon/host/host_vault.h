#pragma once

// A vault with a few logins for the browser host's tests, named by the
// Location setting of a private user environment.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "addon/addon_items.h"
#include "tests/support/peer_tools.h"
#include "tests/support/quiet_keychain.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/vault_keys.h"
#include "vault/scan/vault_caches.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/message_beep.h"

namespace quillet::addon::test {

using quillet::test::FileOf;
using quillet::test::Python;
using quillet::test::RunPeer;
using quillet::test::TempDir;

class HostVault : public ::testing::Test {
protected:
    void SetUp() override {
        m_settings.Set(setting::DownloadThumbs, false);
        m_path = CreateKeychainFromTemplate(m_dir / "Vault", u"right");
        m_settings.Set(setting::Location, m_path);
        ASSERT_TRUE(m_vault.Open(m_path));
        ASSERT_TRUE(m_vault.Unlock(u"right"));
    }
    void TearDown() override { m_factories.clear(); }

    TQlLogin& MakeLogin(const std::u16string& title, const std::string& locationKey,
                        const std::u16string& user, const std::u16string& password,
                        const std::string& folder = {}) {
        auto factory = std::make_unique<TQlLoginFactory>(m_vault, folder, locationKey, title);
        if (!factory->Item() || !factory->SaveContents())
            throw std::runtime_error("login not made: " + factory->Error());
        auto& login = static_cast<TQlLogin&>(*factory->Item());
        AssignCapturedFields(login, {{u"user", user, 1}, {u"pass", password, 2}});
        m_factories.push_back(std::move(factory));
        return login;
    }

    std::string ItemFile(const std::string& uuid) const {
        return m_path + "/data/default/" + uuid + ".quillet";
    }

    // A Python expression over an item file's secure part as openssl decrypts
    // it under the SL5 key (the secure object is "s", the item file "f").
    std::string PeerSecure(const std::string& uuid, const std::string& expression) {
        const std::string file = ItemFile(uuid);
        return quillet::test::PeerOverSecure(
            file, quillet::test::PeerDecryptSecure(file, GetCurrentKeySL5(m_vault).Key, m_dir), expression,
            m_dir);
    }

    quillet::test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;   // fresh for each test
    TQlVaultCaches m_caches;  // cold for each test
    TQlDesktopBeep m_beep;    // the host windows' error sound
    // The host windows' message boxes.
    TQlQtDialogs m_qtDialogs;
    TQlClipboard m_clipboard;  // the host's own, for the connections the tests make
    TempDir m_dir;
    std::string m_path;
    TKeychain m_vault{quillet::test::QuietKeychain(m_settings, &m_caches)};
    std::vector<std::unique_ptr<TQlLoginFactory>> m_factories;
};

}  // namespace quillet::addon::test
