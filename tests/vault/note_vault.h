#pragma once

// An unlocked vault made from the template with one secure note saved in it,
// for the tests of what goes under an item (its attachments).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/full_disk.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/text/ql_consts.h"

namespace quillet::test {

class NoteVault : public ::testing::Test {
protected:
    void SetUp() override {
        vault = CreateKeychainFromTemplate(dir / "Test", u"secret");
        ASSERT_TRUE(keychain.Open(vault));
        ASSERT_TRUE(keychain.Unlock(u"secret"));
        levelKey = keychain.GetCrypt().GetLevelKey("SL5");
        keyID = keychain.GetSL5KeyID();
        factory = std::make_unique<TQlItemFactory>(keychain, "", "", u"Note", "securenotes.SecureNote",
                                                   QlNoteClass);
        ASSERT_NE(factory->Item(), nullptr) << factory->Error();
        ASSERT_TRUE(factory->SaveContents()) << factory->Error();
        item = factory->Item();
    }

    ScopedUserEnvironment env;
    TQlSettings settings;  // fresh for each test
    TempDir dir;
    std::string vault;
    FaultyDisk disk;  // where the vault writes
    TKeychain keychain{{.Settings = &settings, .Disk = disk.Disk()}};
    std::unique_ptr<TQlItemFactory> factory;
    TQlItem* item = nullptr;
    std::string levelKey;  // the note's level (SL5), whose key its attachments go under
    std::string keyID;
};

}  // namespace quillet::test
