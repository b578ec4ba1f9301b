#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/private_environment.h"
#include "vault/crypt/crypt.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet::bench {

// A new vault in a private home holding generated logins: titles from a few
// words, each on its own site, with spread-out times and strengths. The item
// files are written directly, so making 10,000 of them takes seconds. With
// withIndex the contents index lists them too, as the program's writers leave it.
class LoginVault {
public:
    static constexpr char16_t kPassword[] = u"bench password";

    explicit LoginVault(int count, bool withIndex = false) {
        m_path = CreateKeychainFromTemplate((m_environment.Root() / "Bench").string(), kPassword);
        TKeychain keychain{QuietKeychain(m_environment.Settings())};
        std::string keyID;
        if (!keychain.Open(m_path) || !keychain.Unlock(kPassword) ||
            !keychain.GetEngine().EvalString("keychain.keyIDs.SL5;", keyID))
            std::abort();
        static const char* const words[] = {"Bank", "mail",  "Shop",  "forum",
                                            "News", "cloud", "Games", "work"};
        const auto folder = std::filesystem::path(m_path) / "data/default";
        // A vault that is browsed needs contents that decrypt; the scans read none.
        const std::string encrypted =
            withIndex
                ? EncodeBase64(ByteListToChars(keychain.GetCrypt().EncryptItem(
                      R"({"fields":[{"name":"username","value":"someone","type":"T","designation":"username"}]})",
                      keychain.GetSL5KeyID()))) +
                      R"(\u0000)"
                : std::string(600, 'A');
        std::string rows = "[";
        for (int i = 0; i < count; ++i) {
            const std::string uuid = NewGuidString();
            const std::string title = std::string(words[i % 8]) + ' ' + std::to_string((i * 7919) % count);
            const std::string site = "site" + std::to_string(i) + ".example";
            const int updatedAt = 1600000000 + (i * 104729) % 100000000;
            std::ofstream(folder / (uuid + ".quillet"))
                << R"({"uuid":")" << uuid << R"(","typeName":"webforms.WebForm","title":")" << title
                << R"(","location":"https://)" << site << R"(/login","locationKey":")" << site
                << R"(","updatedAt":)" << updatedAt << R"(,"createdAt":1600000000,"keyID":")" << keyID
                << R"(","encrypted":")" << encrypted << R"(","openContents":{"passwordStrength":)" << i % 101
                << R"(},"trashed":false})";
            rows += std::string(i ? "," : "") + "[\"" + uuid + "\",\"webforms.WebForm\",\"" + title +
                    "\",\"" + site + "\"," + std::to_string(updatedAt) + ",\"\",0,\"N\"]";
        }
        if (withIndex)
            std::ofstream(keychain.GetContentsFileName(), std::ios::binary) << rows + "]";
    }

    const std::string& Path() const { return m_path; }
    // The settings of the private environment, for what is made on the vault.
    TQlSettings& Settings() { return m_environment.Settings(); }

private:
    PrivateEnvironment m_environment;  // first: the vault lives in it
    std::string m_path;
};

// A login vault as above, open and unlocked, with its categories.
struct UnlockedLoginVault {
    LoginVault Files;
    TKeychain Keychain{QuietKeychain(Files.Settings())};
    std::unique_ptr<TQlCategories> Categories;

    explicit UnlockedLoginVault(int count) : Files(count) {
        if (!Keychain.Open(Files.Path()) || !Keychain.Unlock(LoginVault::kPassword))
            std::abort();
        Categories = std::make_unique<TQlCategories>(Keychain);
    }
};

}  // namespace quillet::bench
