#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/quiet_keychain.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"

namespace quillet::test {

// A small vault, made new in the given folder and unlocked: a folder "Work"
// with a login in it, and at the top level a secure note and a generated
// password. Forms under test get the keychain and the categories.
class TFixtureVault {
public:
    static constexpr char16_t kPassword[] = u"fixture password";

    // The vault object reads settings and keeps what it reads in caches (none:
    // its own); its writers wait with inUseWait while another program holds it,
    // and reach the disk through `disk`.
    TFixtureVault(const std::filesystem::path& folder, TQlSettings& settings,
                  TQlVaultCaches* caches = nullptr, TDirectoryWatch* watch = nullptr,
                  TVaultLockWait inUseWait = VaultLockSleep, platform::Disk disk = {})
        : m_keychain(test::QuietKeychain(settings, caches, watch, std::move(inUseWait), std::move(disk))) {
        m_path = CreateKeychainFromTemplate((folder / "Fixture").string(), kPassword);
        if (!m_keychain.Open(m_path) || !m_keychain.Unlock(kPassword))
            throw std::runtime_error("the fixture vault does not open");
        m_categories = std::make_unique<TQlCategories>(m_keychain);

        TQlFolderFactory work(m_keychain, "", u"Work", *m_categories);
        Keep(work, m_folderUuid);
        TQlLoginFactory login(m_keychain, m_folderUuid, "example.com", u"Example & Co",
                              m_categories->GetLogins());
        Keep(login, m_loginUuid);
        TQlItemFactory note(m_keychain, "", "", u"Door codes", "securenotes.SecureNote",
                            m_categories->GetSecureNotes());
        Keep(note, m_noteUuid);
        TQlItemFactory password(m_keychain, "", "", u"Router", "passwords.Password",
                                m_categories->GetGeneratedPasswords());
        Keep(password, m_passwordUuid);
        if (auto* item = dynamic_cast<TQlPassword*>(password.Item()))
            item->SetPassword("Correct-Horse-7");
        // Lists made while the items were added see them.
        m_categories->ClearAll();
        for (TQlSystemCategory* list : {&m_categories->GetLogins(), &m_categories->GetSecureNotes(),
                                        &m_categories->GetGeneratedPasswords()})
            list->Reload();
    }

    TKeychain& Keychain() { return m_keychain; }
    TQlCategories& Categories() { return *m_categories; }
    const std::string& Path() const { return m_path; }
    const std::string& FolderUuid() const { return m_folderUuid; }      // "Work"
    const std::string& LoginUuid() const { return m_loginUuid; }        // "Example & Co", in Work
    const std::string& NoteUuid() const { return m_noteUuid; }          // "Door codes"
    const std::string& PasswordUuid() const { return m_passwordUuid; }  // "Router"

private:
    static void Keep(TQlCustomFactory& factory, std::string& uuid) {
        if (!factory.SaveContents())
            throw std::runtime_error("the fixture vault's item was not made: " + factory.Error());
        uuid = factory.Uuid();
    }

    std::string m_path;
    TKeychain m_keychain;
    std::unique_ptr<TQlCategories> m_categories;
    std::string m_folderUuid, m_loginUuid, m_noteUuid, m_passwordUuid;
};

}  // namespace quillet::test
