// What a vault leaves on disk: who may read it, and what a failed write says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/errors.h"
#include "tests/support/full_disk.h"
#include "tests/support/peer_tools.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/vault_keys.h"
#include "vault/text/ql_consts.h"
#include "vault/ui/attachments.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::FileOf;
using test::TempDir;
using ::testing::AllOf;
using ::testing::HasSubstr;

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

// Every folder and file below the vault whose mode differs from the private one.
std::vector<std::string> NotPrivate(const std::string& vault) {
    std::vector<std::string> found;
    const auto check = [&](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            found.push_back(path.string() + " cannot be examined");
            return;
        }
        const mode_t want = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((st.st_mode & 07777) != want) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
            found.push_back(path.string() + " " + mode);
        }
    };
    check(vault);
    for (const auto& entry : fs::recursive_directory_iterator(vault))
        check(entry.path());
    return found;
}

std::size_t CountEntries(const std::string& vault) {
    std::size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(vault); it != fs::recursive_directory_iterator(); ++it)
        ++n;
    return n;
}

// A new note with one attachment in the open, unlocked vault.
void AddNoteWithAttachment(TKeychain& keychain, const TempDir& dir) {
    TQlItemFactory factory(keychain, "", "", u"Note", "securenotes.SecureNote", QlNoteClass);
    ASSERT_NE(factory.Item(), nullptr) << factory.Error();
    ASSERT_TRUE(factory.SaveContents()) << factory.Error();
    ASSERT_EQ(AddAttachments({FileOf(dir, "plan.txt", "the plan")}, keychain, *factory.Item()), 1);
}

class VaultModes : public ::testing::TestWithParam<mode_t> {
protected:
    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
    TempDir m_dir;
};

TEST_P(VaultModes, OnlyTheOwnerCanReadAnythingOfTheVault) {
    ScopedUmask mask(GetParam());
    const std::string vault = CreateKeychainFromTemplate(m_dir / "Private", u"first");
    EXPECT_THAT(NotPrivate(vault), ::testing::IsEmpty()) << "after creating it";

    TKeychain keychain{{.Settings = &m_settings}};
    ASSERT_TRUE(keychain.Open(vault));
    ASSERT_TRUE(keychain.Unlock(u"first"));
    AddNoteWithAttachment(keychain, m_dir);
    EXPECT_THAT(NotPrivate(vault), ::testing::IsEmpty()) << "after adding an item and an attachment";
    EXPECT_GT(CountEntries(vault), 10u);

    ChangeMasterPassword(keychain, u"first", u"second");
    EXPECT_THAT(NotPrivate(vault), ::testing::IsEmpty()) << "after changing the password";
    EXPECT_TRUE(VerifyMasterPassword(vault, u"second"));
}

INSTANTIATE_TEST_SUITE_P(Umasks, VaultModes, ::testing::Values(022, 077, 0),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Umask%03o", info.param);
                             return std::string(name);
                         });

// A vault made by an older build has files others can read; rewriting them
// leaves them readable by their owner alone, never wider.
TEST(VaultModesOfOlderVaults, RewrittenFilesLoseWhatOthersCouldDo) {
    test::ScopedUserEnvironment env;
    TQlSettings settings;
    TempDir dir;
    const std::string vault = CreateKeychainFromTemplate(dir / "Old", u"first");
    const std::string data = vault + "/data/default";
    for (const char* name : {"encryptionKeys.js", "quillet.keys", ".quillet.keys", "contents.js"})
        fs::permissions(data + "/" + name, fs::perms(0644));
    fs::permissions(data + "/quillet.keys", fs::perms(0400));
    TKeychain keychain{{.Settings = &settings}};
    ASSERT_TRUE(keychain.Open(vault));
    ASSERT_TRUE(keychain.Unlock(u"first"));
    AddNoteWithAttachment(keychain, dir);
    ChangeMasterPassword(keychain, u"first", u"second");
    const std::pair<const char*, mode_t> expected[] = {
        {"encryptionKeys.js", 0600}, {".quillet.keys", 0600}, {"contents.js", 0600}, {"quillet.keys", 0400}};
    for (const auto& [name, mode] : expected) {
        struct stat st {};
        ASSERT_EQ(::stat((data + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
}

// --- A password change that cannot be written

class FailedPasswordChange : public ::testing::Test {
protected:
    // Changes the password, which must fail; its message.
    std::string FailingChange(const std::string& vault) {
        TKeychain keychain{{.Settings = &m_settings, .Disk = m_disk.Disk()}};
        EXPECT_TRUE(keychain.Open(vault));
        EXPECT_TRUE(keychain.Unlock(u"first"));
        try {
            ChangeMasterPassword(keychain, u"first", u"second");
        } catch (const EQuillet& e) {
            return e.what();
        }
        ADD_FAILURE() << "the change did not fail";
        return {};
    }
    void ExpectOldPasswordWorks(const std::string& vault) {
        EXPECT_TRUE(VerifyMasterPassword(vault, u"first"));
        EXPECT_FALSE(VerifyMasterPassword(vault, u"second"));
        for (const auto& e : fs::directory_iterator(vault + "/data/default"))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
    TempDir m_dir;
    test::FaultyDisk m_disk;  // where the failing change writes
};

TEST_F(FailedPasswordChange, AFullDiskIsNamedAsTheCause) {
    const std::string vault = CreateKeychainFromTemplate(m_dir / "Full", u"first");
    std::string message;
    {
        const auto full = m_disk.FilesHold(10);
        message = FailingChange(vault);
    }
    EXPECT_THAT(message, AllOf(HasSubstr("Cannot overwrite " + vault + "/data/default/"),
                               HasSubstr("No space left on device")));
    ExpectOldPasswordWorks(vault);
}

// A small file system of its own, filled up or made read-only: the system's
// own answer must reach the message.
class SmallFileSystem : public FailedPasswordChange {
protected:
    void SetUp() override {
        FailedPasswordChange::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root; the seam test covers the message without it";
        m_mount = m_dir / "small";
        fs::create_directory(m_mount);
        if (::mount("tmpfs", m_mount.c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        m_mounted = true;
        m_vault = CreateKeychainFromTemplate(m_mount + "/Vault", u"first");
    }
    void TearDown() override {
        if (m_mounted) {
            ::mount(nullptr, m_mount.c_str(), nullptr, MS_REMOUNT, "size=2m");
            ::umount2(m_mount.c_str(), MNT_DETACH);
        }
        FailedPasswordChange::TearDown();
    }
    // Writes until the file system has no room left.
    void FillUp() {
        std::ofstream filler(m_mount + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()))
            ;
        filler.close();
        // Whatever room a partial block left.
        std::ofstream tail(m_mount + "/tail", std::ios::binary);
        while (tail.put('t'))
            ;
    }

    std::string m_mount;
    std::string m_vault;
    bool m_mounted = false;
};

TEST_F(SmallFileSystem, NoSpaceIsNamedAndTheOldPasswordStillWorks) {
    FillUp();
    const std::string message = FailingChange(m_vault);
    EXPECT_THAT(message, AllOf(HasSubstr("Cannot overwrite"), HasSubstr("No space left on device")));
    fs::remove(m_mount + "/filler");
    fs::remove(m_mount + "/tail");
    ExpectOldPasswordWorks(m_vault);
}

TEST_F(SmallFileSystem, ANewVaultOnAFullDiskSaysWhyAndLeavesNothing) {
    FillUp();
    std::string message;
    try {
        CreateKeychainFromTemplate(m_mount + "/Second", u"first");
    } catch (const EQuillet& e) {
        message = e.what();
    }
    EXPECT_THAT(message, HasSubstr("No space left on device"));
    EXPECT_FALSE(fs::exists(m_mount + "/Second.tamberkeychain"));
}

TEST_F(SmallFileSystem, AnAttachmentOnAFullDiskSaysWhy) {
    TKeychain keychain{{.Settings = &m_settings}};
    ASSERT_TRUE(keychain.Open(m_vault));
    ASSERT_TRUE(keychain.Unlock(u"first"));
    TQlItemFactory factory(keychain, "", "", u"Note", "securenotes.SecureNote", QlNoteClass);
    ASSERT_NE(factory.Item(), nullptr) << factory.Error();
    ASSERT_TRUE(factory.SaveContents()) << factory.Error();
    const std::string file = FileOf(m_dir, "plan.txt", std::string(20000, 'p'));
    FillUp();
    std::string message;
    try {
        AddAttachments({file}, keychain, *factory.Item());
    } catch (const EQuillet& e) {
        message = e.what();
    }
    EXPECT_THAT(message, HasSubstr("No space left on device"));
    EXPECT_TRUE(GetItemAttachments(*factory.Item()).empty());
}

TEST_F(SmallFileSystem, AReadOnlyFileSystemIsNamed) {
    ASSERT_EQ(::mount(nullptr, m_mount.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    // The change's own write test finds it before any key file is touched.
    std::string message;
    try {
        WriteKeyFiles(m_vault, TQlSL{}, 1000, u"second", TQlSL{});
    } catch (const EQuillet& e) {
        message = e.what();
    }
    EXPECT_THAT(message, HasSubstr("ead-only")) << message;
    ASSERT_EQ(::mount(nullptr, m_mount.c_str(), nullptr, MS_REMOUNT, "size=2m"), 0);
    ExpectOldPasswordWorks(m_vault);
}

}  // namespace
}  // namespace quillet
