#include "vault/keychain/attachment_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/errors.h"
#include "tests/support/peer_tools.h"
#include "tests/support/test_env.h"
#include "tests/vault/note_vault.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::FileOf;
using test::ReadFile;
using test::RunPeer;
using test::TempDir;
using test::WriteFile;
using ::testing::HasSubstr;

// The descriptor of a fixed key id and name, as vaults hold it.
constexpr char kFixtureKeyID[] = "0123456789ABCDEF0123456789ABCDEF";

std::string Fixture() {
    return ReadFile(std::string(QUILLET_FIXTURES_DIR) + "/attachments/descriptor.def");
}

std::string Text(const TQlChars& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// An unlocked vault with one note; no widgets anywhere.
class AttachmentFileTest : public test::NoteVault {
protected:
    void SetUp() override {
        NoteVault::SetUp();
        if (HasFatalFailure())
            return;
        folder = AttachmentFolder(vault, item->GetUuid());
    }

    static std::string Openssl(const std::string& mode, const std::string& file, const std::string& key) {
        return RunPeer(
            {"openssl", "enc", mode, "-aes-128-cbc", "-md", "md5", "-pass", "pass:" + key, "-in", file});
    }
    static bool OpensslDecrypts(const std::string& file, const std::string& key) {
        try {
            Openssl("-d", file, key);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    // Stores an attachment as another installation would: openssl encrypts,
    // the descriptor is the fixture's with this vault's key id.
    TQlAttachment StoreByPeer(const std::string& name, const std::string& content) {
        fs::create_directories(folder);
        const std::string id = NewGuidString();
        const std::string plain = FileOf(dir, "plain-" + id, content);
        WriteFile(folder + "/" + id, Openssl("-e", plain, levelKey));
        std::string def = Fixture();
        def.replace(def.find(kFixtureKeyID), 32, keyID);
        def.replace(def.find("R&D <plan>.txt"), 14, name);
        WriteFile(folder + "/" + id + ".def", def);
        return {keyID, folder + "/" + id, name};
    }

    std::string folder;
};

TEST_F(AttachmentFileTest, DescriptorIsWrittenByteForByteAsVaultsHoldIt) {
    EXPECT_EQ(MakeAttachmentDescriptor(kFixtureKeyID, "R&D <plan>.txt"), Fixture());
    std::string key;
    std::string name;
    ASSERT_TRUE(ReadAttachmentDescriptor(Fixture(), key, name));
    EXPECT_EQ(key, kFixtureKeyID);
    EXPECT_EQ(name, "R&D <plan>.txt");
}

TEST_F(AttachmentFileTest, AttachmentsWrittenByOpensslAreListedAndDecrypt) {
    std::string binary;
    for (int i = 0; i < 3000; ++i)
        binary += static_cast<char>(i * 13 % 256);  // NUL bytes included
    const std::pair<std::string, std::string> cases[] = {
        {"empty.txt", ""}, {"short.txt", "abc"}, {"block.txt", std::string(16, 'b')}, {"data.bin", binary}};
    for (const auto& [name, content] : cases)
        StoreByPeer(name, content);
    const TQlAttachments listed = GetItemAttachments(*item);
    ASSERT_EQ(listed.size(), std::size(cases));
    for (const TQlAttachment& a : listed) {
        const auto c = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const auto& p) { return p.first == a.FileName; });
        ASSERT_NE(c, std::end(cases)) << a.FileName;
        EXPECT_EQ(a.EncryptionKey, keyID);
        EXPECT_EQ(Text(DecryptAttachment(keychain, a)), c->second) << a.FileName;
    }
    // Reading changed nothing, and left no key behind in the engine.
    std::string value = "unset";
    ASSERT_TRUE(keychain.GetCrypt().GetVariable("attachmentEncryptionKey", value));
    EXPECT_EQ(value, "unset");
}

TEST_F(AttachmentFileTest, StoredFilesAreOpensslsFormatWithTheIconHandedIn) {
    std::vector<std::string> asked;
    const TAttachmentIconSource icon = [&](const std::string& name) {
        asked.push_back(name);
        return name == "with icon.txt" ? std::string("\x89PNG fake\0icon", 14) : std::string();
    };
    fs::create_directories(dir / "in");
    const std::string withIcon = FileOf(dir, "in/with icon.txt", "first");
    const std::string without = FileOf(dir, "in/plain.txt", std::string("second\0", 7));
    ASSERT_EQ(AddAttachmentFiles({withIcon, without}, keychain, *item, icon), 2);
    EXPECT_EQ(asked, (std::vector<std::string>{"with icon.txt", "plain.txt"}));
    // No icon source: no icon file, the attachment all the same.
    ASSERT_EQ(AddAttachmentFiles({FileOf(dir, "bare.txt", "third")}, keychain, *item), 1);

    const TQlAttachments stored = GetItemAttachments(*item);
    ASSERT_EQ(stored.size(), 3u);
    for (const TQlAttachment& a : stored) {
        const std::string want = a.FileName == "with icon.txt" ? "first"
                                 : a.FileName == "plain.txt"   ? std::string("second\0", 7)
                                                               : "third";
        EXPECT_EQ(Openssl("-d", a.Path, levelKey), want) << a.FileName;
        EXPECT_EQ(ReadFile(a.Path + ".def"), MakeAttachmentDescriptor(keyID, a.FileName));
        if (a.FileName == "with icon.txt")
            EXPECT_EQ(Openssl("-d", a.Path + ".icn", levelKey), std::string("\x89PNG fake\0icon", 14));
        else
            EXPECT_FALSE(fs::exists(a.Path + ".icn")) << a.FileName;
    }
}

TEST_F(AttachmentFileTest, DamageOrAnotherKeyIsAClearErrorAndChangesNothing) {
    const std::string sl3Key = keychain.GetCrypt().GetLevelKey("SL3");
    const TQlAttachment a = StoreByPeer("notes.txt", std::string(100, 'n'));
    const std::string original = ReadFile(a.Path);
    const std::string probe = dir / "probe";
    // Bytes the peer itself refuses under the vault's key. A padding check is
    // all the format has: about one wrong key in 256 passes it, so those are
    // made again.
    const auto refused = [&](const std::function<std::string(int)>& make) {
        for (int round = 0;; ++round) {
            WriteFile(probe, make(round));
            if (!OpensslDecrypts(probe, levelKey))
                return ReadFile(probe);
        }
    };
    struct Case {
        const char* what;
        std::string bytes;
        const char* says;
    };
    const Case cases[] = {
        {"truncated", original.substr(0, original.size() - 5), "damaged"},
        {"garbage", "garbage", "damaged"},
        {"header only", original.substr(0, 16), "damaged"},
        {"empty", "", "empty"},
        // A short file is one block: it used to pass for an empty attachment.
        {"one damaged block", refused([](int round) {
             return "Salted__" + std::string(8, 's') + std::string(16, char('a' + round));
         }),
         "damaged"},
        {"another level's key",
         refused([&](int) { return Openssl("-e", FileOf(dir, "abc", "abc"), sl3Key); }), "another key"},
    };
    for (const Case& c : cases) {
        WriteFile(a.Path, c.bytes);
        const std::string def = ReadFile(a.Path + ".def");
        try {
            DecryptAttachment(keychain, a);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EQuillet& e) {
            EXPECT_THAT(e.what(), HasSubstr("notes.txt")) << c.what;
            EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.what;
            EXPECT_THAT(e.what(), ::testing::Not(HasSubstr(levelKey.substr(0, 16)))) << c.what;
        }
        EXPECT_EQ(ReadFile(a.Path), c.bytes) << c.what;
        EXPECT_EQ(ReadFile(a.Path + ".def"), def) << c.what;
    }

    // A key this vault does not have, and a missing data file.
    TQlAttachment foreign = a;
    foreign.EncryptionKey = "00000000000000000000000000000000";
    WriteFile(a.Path, original);
    EXPECT_THROW(DecryptAttachment(keychain, foreign), EQuillet);
    EXPECT_EQ(ReadFile(a.Path), original);
    fs::remove(a.Path);
    try {
        DecryptAttachment(keychain, a);
        ADD_FAILURE() << "no error";
    } catch (const EQuillet& e) {
        EXPECT_THAT(e.what(), HasSubstr("missing"));
    }
    EXPECT_EQ(GetItemAttachments(*item).size(), 1u);
}

TEST_F(AttachmentFileTest, DeleteRemovesTheThreeFilesAndNothingElse) {
    const TQlAttachment noIcon = StoreByPeer("no icon.txt", "no icon");
    const TQlAttachment gone = StoreByPeer("gone.txt", "gone");
    WriteFile(gone.Path + ".icn", "icon");
    EXPECT_TRUE(DeleteAttachmentFiles(gone));
    ASSERT_EQ(GetItemAttachments(*item).size(), 1u);
    EXPECT_EQ(ReadFile(noIcon.Path + ".def"), MakeAttachmentDescriptor(keyID, "no icon.txt"));
    for (const char* ext : {"", ".def", ".icn"})
        EXPECT_FALSE(fs::exists(gone.Path + ext)) << ext;
    // A missing icon is no error.
    EXPECT_TRUE(DeleteAttachmentFiles(noIcon));
    EXPECT_TRUE(GetItemAttachments(*item).empty());
}

}  // namespace
}  // namespace quillet
