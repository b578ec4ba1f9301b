#pragma once

#include <QDateTime>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/quiet_keychain.h"
#include "vault/crypt/password_generator.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"

namespace quillet::test {

// A vault to browse, made new in the given folder and unlocked (password
// kPassword): an item of every kind, logins of three strengths with known
// modification times, folders and a trashed login.
//
//   Logins:      "alpha" (weak, in Work), "Bravo" (fair), "charlie" (strong),
//                "Delta" (no password); "Old login" is in the Trash
//   Wallet:      "Visa card"          Accounts: "Mail account"
//   Software:    "Editor licence"     Secure Notes: "Door codes" (in Home)
//   Identities:  "Me"                 Generated Passwords: "Router"
//   Folders:     "Work", "Home"
class TBrowseVault {
public:
    static constexpr char16_t kPassword[] = u"browse password";

    struct TLogin {
        std::u16string Title;
        std::string Location;
        std::string Password;    // empty: the login has no password
        std::int64_t UpdatedAt;  // Unix seconds
        std::string Uuid;
        int Strength = 0;  // as the strength meter rates the password
    };

    // The vault object reads settings and keeps what it reads in caches (none: its own).
    TBrowseVault(const std::filesystem::path& folder, TQlSettings& settings, TQlVaultCaches* caches = nullptr)
        : m_keychain(test::QuietKeychain(settings, caches)) {
        m_path = CreateKeychainFromTemplate((folder / "Browse").string(), kPassword);
        if (!m_keychain.Open(m_path) || !m_keychain.Unlock(kPassword))
            throw std::runtime_error("the browse vault does not open");
        m_categories = std::make_unique<TQlCategories>(m_keychain);
        TQlCategories& c = *m_categories;

        TQlFolderFactory work(m_keychain, "", u"Work", c);
        Keep(work, m_workUuid);
        TQlFolderFactory home(m_keychain, "", u"Home", c);
        Keep(home, m_homeUuid);

        m_logins = {{u"alpha", "alpha.example", "abc", 1600000000, {}},
                    {u"Bravo", "bravo.example", "bravo12", 1500000000, {}},
                    {u"charlie", "charlie.example", "V9#qLm2$xT7!pRz4&Kw", 1700000000, {}},
                    {u"Delta", "delta.example", "", 1650000000, {}}};
        for (TLogin& login : m_logins)
            MakeLogin(login, &login == &m_logins.front() ? m_workUuid : std::string());
        TLogin old{u"Old login", "old.example", "old-password-1", 1400000000, {}};
        MakeLogin(old, "")->SetTrashed(true);
        m_trashedUuid = old.Uuid;

        m_walletUuid = MakeItem("wallet.financial.CreditCard", u"Visa card", c.GetWallet(), "");
        m_accountUuid = MakeItem("wallet.onlineservices.Email", u"Mail account", c.GetAccounts(), "");
        m_softwareUuid = MakeItem("wallet.computer.License", u"Editor licence", c.GetSoftware(), "");
        m_noteUuid = MakeItem("securenotes.SecureNote", u"Door codes", c.GetSecureNotes(), m_homeUuid);
        m_identityUuid = MakeItem("identities.Identity", u"Me", c.GetIdentities(), "");
        m_passwordUuid = MakeItem("passwords.Password", u"Router", c.GetGeneratedPasswords(), "");

        // Lists made while the items were added see them.
        c.ClearAll();
    }

    TKeychain& Keychain() { return m_keychain; }
    TQlCategories& Categories() { return *m_categories; }
    const std::string& Path() const { return m_path; }

    // The untrashed logins, in the order they were made.
    const std::vector<TLogin>& Logins() const { return m_logins; }
    const std::string& WorkUuid() const { return m_workUuid; }
    const std::string& HomeUuid() const { return m_homeUuid; }
    const std::string& TrashedUuid() const { return m_trashedUuid; }  // "Old login"
    const std::string& WalletUuid() const { return m_walletUuid; }
    const std::string& AccountUuid() const { return m_accountUuid; }
    const std::string& SoftwareUuid() const { return m_softwareUuid; }
    const std::string& NoteUuid() const { return m_noteUuid; }
    const std::string& IdentityUuid() const { return m_identityUuid; }
    const std::string& PasswordUuid() const { return m_passwordUuid; }

private:
    static void Keep(TQlCustomFactory& factory, std::string& uuid) {
        if (!factory.SaveContents())
            throw std::runtime_error("the browse vault's item was not made: " + factory.Error());
        uuid = factory.Uuid();
    }

    TQlLogin* MakeLogin(TLogin& login, const std::string& folderUuid) {
        auto factory = std::make_unique<TQlLoginFactory>(m_keychain, folderUuid, login.Location, login.Title,
                                                         m_categories->GetLogins());
        Keep(*factory, login.Uuid);
        auto* item = dynamic_cast<TQlLogin*>(factory->Item());
        if (!item)
            throw std::runtime_error("the browse vault's login was not made");
        if (!login.Password.empty()) {
            TQlFields& fields = item->GetFields();
            fields.Load();
            if (fields.GetCount() == 0)
                fields.CreateDefaultFields();
            fields.SetUsername(u"user");
            fields.SetPassword(std::u16string(login.Password.begin(), login.Password.end()));
            fields.Save();
            item->Save();
        }
        login.Strength = login.Password.empty() ? 0 : GetPasswordStrength(login.Password);
        item->SetUpdatedAt(QDateTime::fromSecsSinceEpoch(login.UpdatedAt));
        m_factories.push_back(std::move(factory));
        return item;
    }

    std::string MakeItem(const std::string& typeName, const std::u16string& title,
                         const TQlSystemCategory& category, const std::string& folderUuid) {
        auto factory =
            std::make_unique<TQlItemFactory>(m_keychain, folderUuid, "", title, typeName, category);
        std::string uuid;
        Keep(*factory, uuid);
        if (auto* password = dynamic_cast<TQlPassword*>(factory->Item()))
            password->SetPassword("Correct-Horse-7");
        m_factories.push_back(std::move(factory));
        return uuid;
    }

    std::string m_path;
    TKeychain m_keychain;
    std::unique_ptr<TQlCategories> m_categories;
    std::vector<std::unique_ptr<TQlCustomFactory>> m_factories;  // stored; kept for their items
    std::vector<TLogin> m_logins;
    std::string m_workUuid, m_homeUuid, m_trashedUuid, m_walletUuid, m_accountUuid, m_softwareUuid,
        m_noteUuid, m_identityUuid, m_passwordUuid;
};

}  // namespace quillet::test
