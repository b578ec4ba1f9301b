// A vault kept on a FUSE mount (bindfs, built on the libfuse family that
// refuses the no-replace rename): every step a person takes works there, and
// another program reads everything it holds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/errors.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/second_process.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/lock_holder.h"
#include "tests/support/quiet_keychain.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/test_env.h"
#include "vault/files/file_procs.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_repair.h"
#include "vault/keychain/vault_keys.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

bool IsMountPoint(const fs::path& path) {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (fields >> id >> parent >> device >> root >> point && point == path.string())
            return true;
    }
    return false;
}

// A bindfs mount of a folder of its own, unmounted when it goes, also when
// the test fails. Raises, saying what is missing, where FUSE or bindfs is not
// there: the test fails then, it never passes without the mount.
class BindfsMount {
public:
    explicit BindfsMount(const fs::path& under, const QStringList& options = {})
        : m_source(under / "disk"), m_point(under / "mount") {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            throw std::runtime_error(
                "/dev/fuse is missing or not usable: this test needs FUSE (the fuse3 package and a "
                "system that offers /dev/fuse).");
        const QString bindfs = QStandardPaths::findExecutable("bindfs");
        if (bindfs.isEmpty())
            throw std::runtime_error("bindfs is not installed: this test needs it (apt-get install bindfs).");
        fs::create_directories(m_source);
        fs::create_directories(m_point);
        QProcess mount;
        mount.start(bindfs, QStringList(options) << QString::fromStdString(m_source.string())
                                                 << QString::fromStdString(m_point.string()));
        if (!mount.waitForFinished(60000) || mount.exitCode() != 0 || !IsMountPoint(m_point))
            throw std::runtime_error("bindfs could not mount " + m_point.string() + ": " +
                                     mount.readAllStandardError().toStdString());
    }
    ~BindfsMount() {
        for (const char* program : {"fusermount", "fusermount3"}) {
            if (!IsMountPoint(m_point))
                break;
            QProcess::execute(QStandardPaths::findExecutable(program),
                              {"-u", QString::fromStdString(m_point.string())});
        }
        if (IsMountPoint(m_point))
            QProcess::execute(QStandardPaths::findExecutable("fusermount"),
                              {"-uz", QString::fromStdString(m_point.string())});
    }
    BindfsMount(const BindfsMount&) = delete;
    BindfsMount& operator=(const BindfsMount&) = delete;

    const fs::path& Point() const { return m_point; }
    const fs::path& Source() const { return m_source; }

private:
    fs::path m_source, m_point;
};

// Adds QUILLET_TEST_COUNT logins titled "<QUILLET_TEST_PREFIX> <n>" with the
// password "pw of <title>" to the vault, each on its own, and prints their ids, one a line: one of several
// programs adding items at the same time.
QUILLET_SECOND_PROCESS_STEP(AddsLogins) {
    TQlSettings settings;
    TKeychain keychain(test::QuietKeychain(settings));
    if (!keychain.Open(test::EnvValue("QUILLET_TEST_VAULT")) ||
        !keychain.Unlock(test::TFixtureVault::kPassword))
        return 2;
    TQlCategories categories(keychain);
    const int count = std::atoi(test::EnvValue("QUILLET_TEST_COUNT").c_str());
    for (int i = 0; i < count; ++i) {
        const std::string title = test::EnvValue("QUILLET_TEST_PREFIX") + " " + std::to_string(i);
        TQlLoginFactory login(keychain, "", "example.org", QString::fromStdString(title).toStdU16String(),
                              categories.GetLogins());
        if (!login.SaveContents()) {
            std::fprintf(stderr, "%s\n", login.Error().c_str());
            return 3;
        }
        // And its password, in a save of its own.
        std::unique_ptr<TQlItem> item = QlLoginClass.Create(keychain, login.Uuid());
        item->AssignIndexRow();
        TQlFields& fields = dynamic_cast<TQlLogin&>(*item).GetFields();
        fields.Load();
        if (fields.GetCount() == 0)
            fields.CreateDefaultFields();
        fields.SetPassword(QString::fromStdString("pw of " + title).toStdU16String());
        fields.Save();
        std::printf("%s\n", login.Uuid().c_str());
    }
    return 0;
}

class FuseVault : public test::DesktopTest {
protected:
    void SetUp() override {
        try {
            m_mount.emplace(m_dir.Path());
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }
    void TearDown() override {
        m_vault.reset();
        m_mount.reset();
    }

    // The ids each of `programs` programs printed, adding `count` logins each at once.
    std::vector<std::string> AddFromPrograms(int programs, int count) {
        std::vector<std::unique_ptr<QProcess>> running;
        for (int p = 0; p < programs; ++p) {
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QUILLET_TEST_VAULT", QString::fromStdString(m_vault->Path()));
            env.insert("QUILLET_TEST_PREFIX", QString("Program %1").arg(p));
            env.insert("QUILLET_TEST_COUNT", QString::number(count));
            process->setProcessEnvironment(env);
            process->start(QCoreApplication::applicationFilePath(),
                           {QString(test::kSecondProcessOption) + "AddsLogins"});
            running.push_back(std::move(process));
        }
        std::vector<std::string> ids;
        for (auto& process : running) {
            EXPECT_TRUE(process->waitForFinished(300000));
            EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
            std::istringstream lines(process->readAllStandardOutput().toStdString());
            for (std::string line; std::getline(lines, line);)
                if (!line.empty())
                    ids.push_back(line);
        }
        return ids;
    }

    std::string Data(const std::string& name = {}) const { return m_vault->Path() + "/data/default/" + name; }

    test::TempDir m_dir;
    std::optional<BindfsMount> m_mount;
    std::unique_ptr<test::TFixtureVault> m_vault;
};

TEST_F(FuseVault, EveryStepWorksAndAnotherProgramReadsEveryItem) {
    ASSERT_TRUE(m_mount);
    // Making the vault adds its first items: a folder, a login, a note, a password.
    try {
        m_vault = std::make_unique<test::TFixtureVault>(m_mount->Point(), Settings());
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }

    // Three programs add logins at the same time.
    const std::vector<std::string> added = AddFromPrograms(3, 4);
    ASSERT_EQ(added.size(), 12u);

    // The master password changes.
    constexpr char16_t kNew[] = u"the new master password";
    ChangeMasterPassword(m_vault->Keychain(), test::TFixtureVault::kPassword, kNew);
    ASSERT_TRUE(m_vault->Keychain().Unlock(kNew));

    // A restored copy of an item file under a temporary name: Repair renames it.
    const std::string restored = added[5];
    fs::rename(Data(restored + ".quillet"), Data("restored0777"));
    const TKeychainRepairResult repair =
        RepairKeychainFolder(m_vault->Keychain(), GetKeychainTemplateFolder());
    EXPECT_TRUE(repair.Changed);
    EXPECT_TRUE(repair.Problems.empty()) << repair.Problems.front();
    EXPECT_TRUE(fs::exists(Data(restored + ".quillet")));
    EXPECT_FALSE(fs::exists(Data("restored0777")));

    // One login goes to the Trash, and the Trash is emptied.
    const std::string deleted = added[0];
    {
        std::unique_ptr<TQlItem> item = QlLoginClass.Create(m_vault->Keychain(), deleted);
        item->AssignIndexRow();
        item->SetTrashed(true);
    }
    TQlCategories categories(m_vault->Keychain());
    categories.GetTrash().Reload();
    ASSERT_EQ(categories.GetTrash().Count(), 1);
    categories.GetTrash().EmptyTrash();
    EXPECT_FALSE(fs::exists(Data(deleted + ".quillet")));

    // Another program, with the new password, finds every other item with its title.
    std::set<std::string> titles;
    for (const std::string& uuid : added) {
        if (uuid == deleted)
            continue;
        try {
            const QJsonObject peer = test::PeerReadItem(m_vault->Path(), kNew, uuid);
            EXPECT_EQ(peer["row"].toArray().at(0).toString().toStdString(), uuid);
            const std::string title = peer["item"]["title"].toString().toStdString();
            titles.insert(title);
            std::string password;
            for (const QJsonValue field : peer["secure"].toObject()["fields"].toArray())
                if (field["designation"].toString() == "password")
                    password = field["value"].toString().toStdString();
            EXPECT_EQ(password, "pw of " + title);
        } catch (const std::exception& e) {
            ADD_FAILURE() << uuid << " does not read: " << e.what();
        }
    }
    EXPECT_EQ(titles.size(), 11u);
    EXPECT_TRUE(titles.count("Program 2 3"));
    // The vault's first items too.
    EXPECT_EQ(
        test::PeerReadItem(m_vault->Path(), kNew, m_vault->PasswordUuid())["secure"].toObject()["password"],
        "Correct-Horse-7");
}

// A file read through the mount after another program cut it short or
// emptied it underneath, where the mount may still tell its old size, or made
// it longer or cut it short through the mount: read exactly as it now is, on
// each way bindfs may treat modes. (A file made longer underneath is seen
// whole only once the mount asks its size again, as FUSE caches it.)
TEST(FuseReads, AFileChangedUnderneathOrThroughTheMountIsReadAsItNowIs) {
    for (const QStringList& options :
         {QStringList{}, QStringList{"--chmod-deny"}, QStringList{"--chmod-ignore"}}) {
        SCOPED_TRACE(options.join(' ').toStdString());
        test::TempDir dir;
        std::optional<BindfsMount> mount;
        try {
            mount.emplace(dir.Path(), options);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        const std::string under = (mount->Source() / "contents.js").string();
        const std::string through = (mount->Point() / "contents.js").string();
        std::string rows = "[";
        while (rows.size() < 200'000)
            rows += "[\"" + std::to_string(rows.size()) + "\",\"Login\"],";
        const std::string whole = rows + "[]]";
        test::WriteFile(through, whole);
        ASSERT_EQ(ReadTextFile(through), whole);
        const struct {
            const char* what;
            const std::string& path;
            std::string text;
        } changes[] = {
            {"cut short half way underneath", under, whole.substr(0, whole.size() / 2)},
            {"emptied underneath", under, ""},
            {"made longer through the mount", through, whole + whole},
            {"cut short to a few bytes underneath", under, "[[\"a"},
            {"made longer again through the mount", through, whole},
        };
        for (const auto& change : changes) {
            test::WriteFile(change.path, change.text);
            const std::string read = ReadTextFile(through);
            EXPECT_EQ(read.size(), change.text.size()) << change.what;
            EXPECT_TRUE(read == change.text) << change.what;
        }
    }
}

// What a save says on a full or read-only disk, or while another program
// keeps the vault, names the item as the person knows it: never only a file,
// and never the hidden name of a new item's file.
class SaveMessages : public test::DesktopTest {};

TEST_F(SaveMessages, NameTheItemOnAFullOrReadOnlyDiskOrWhileTheVaultIsInUse) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    test::TempDir dir;
    test::SmallTmpfs disk(dir.Path(), "4m");
    ASSERT_TRUE(disk.Mounted()) << std::strerror(errno);
    test::InUseClock clock;
    std::optional<test::TFixtureVault> vault;
    vault.emplace(dir.Path(), Settings(), nullptr, nullptr, clock.Wait());
    TKeychain& keychain = vault->Keychain();
    TQlCategories categories(keychain);
    const auto edit = [&] {
        std::unique_ptr<TQlItem> item = QlLoginClass.Create(keychain, vault->LoginUuid());
        item->AssignIndexRow();
        try {
            item->SetLocation(u"https://example.net/");
        } catch (const EQuillet& e) {
            return std::string(e.what());
        }
        return std::string("saved");
    };
    const auto add = [&] {
        TQlLoginFactory login(keychain, "", "example.org", u"A new login", categories.GetLogins());
        return login.SaveContents() ? std::string("saved") : login.Error();
    };
    const auto namesItem = [](const char* title, const char* why) {
        return AllOf(HasSubstr(std::string("\"") + title + "\""), HasSubstr(why), Not(HasSubstr(".tmp")),
                     Not(HasSubstr("contents.js")));
    };

    // Another program keeps the vault while a new login is stored.
    {
        TQlLoginFactory login(keychain, "", "example.org", u"A new login", categories.GetLogins());
        test::OtherProcessLock holder(vault->Path() + "/data/default/.lock");
        ASSERT_TRUE(holder.WaitReady());
        EXPECT_FALSE(login.SaveContents());
        EXPECT_THAT(login.Error(), namesItem("A new login", "in use by another program"));
        holder.Tell();
        EXPECT_EQ(holder.Wait(), 0);
    }

    const std::string filler = (dir.Path() / "filler").string();
    test::FillDisk(filler);
    EXPECT_THAT(edit(), namesItem("Example & Co", std::strerror(ENOSPC)));
    EXPECT_THAT(add(), namesItem("A new login", std::strerror(ENOSPC)));
    fs::remove(filler);

    ASSERT_TRUE(disk.MakeReadOnly()) << std::strerror(errno);
    EXPECT_THAT(edit(), namesItem("Example & Co", std::strerror(EROFS)));
    EXPECT_THAT(add(), namesItem("A new login", std::strerror(EROFS)));
    vault.reset();
}

// Repair on a mount that keeps modes, one that refuses chmod and one that
// takes chmod and keeps the mode it had, beside the local disk.
struct ModesCase {
    const char* name;
    bool mounted;         // on bindfs, else on the local disk
    QStringList options;  // bindfs's
    bool keepsModes;      // chmod changes the mode
};

void PrintTo(const ModesCase& c, std::ostream* os) {
    *os << c.name;
}

class RepairModes : public test::DesktopTest, public ::testing::WithParamInterface<ModesCase> {
protected:
    // Each file's and folder's real mode, as the disk underneath keeps it, by its path in the vault.
    std::map<std::string, unsigned> RealModes(const fs::path& vault) {
        std::map<std::string, unsigned> modes{{"the vault folder", Mode(vault)}};
        for (const auto& entry : fs::recursive_directory_iterator(vault))
            if (!entry.is_symlink())
                modes[fs::relative(entry.path(), vault).string()] = Mode(entry.path());
        return modes;
    }
    static unsigned Mode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    test::TempDir m_dir;
};

TEST_P(RepairModes, TheItemComesBackAndOnlyRealChangesAreTold) {
    std::optional<BindfsMount> mount;
    fs::path point = m_dir.Path() / "disk", disk = point;
    if (GetParam().mounted) {
        try {
            mount.emplace(m_dir.Path(), GetParam().options);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        point = mount->Point();
        disk = mount->Source();
    }
    fs::create_directories(point);
    std::unique_ptr<test::TFixtureVault> vault;
    try {
        vault = std::make_unique<test::TFixtureVault>(point, Settings());
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    const fs::path under = disk / fs::relative(vault->Path(), point);
    const fs::path data = under / "data/default";
    const std::string restored = vault->PasswordUuid();

    // A sync tool's modes, set underneath, and an item under its temporary
    // name, open to all, whose row is gone too.
    fs::rename(data / (restored + ".quillet"), data / "restored0777");
    for (const auto& [path, mode] :
         std::vector<std::pair<fs::path, unsigned>>{{data / "restored0777", 0777},
                                                    {data / "contents.js", 0666},
                                                    {data / (vault->LoginUuid() + ".quillet"), 0644},
                                                    {data, 0755}})
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    {
        const QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray::fromStdString(test::ReadFile((data / "contents.js").string())));
        QJsonArray rows;
        for (const QJsonValue row : doc.array())
            if (row.toArray().at(0).toString().toStdString() != restored)
                rows.append(row);
        test::WriteFile((data / "contents.js").string(),
                        QJsonDocument(rows).toJson(QJsonDocument::Compact).toStdString());
    }
    std::map<std::string, unsigned> before = RealModes(under);
    before["data/default/" + restored + ".quillet"] = before.at("data/default/restored0777");
    before.erase("data/default/restored0777");

    const TKeychainRepairResult repair = RepairKeychainFolder(vault->Keychain(), GetKeychainTemplateFolder());
    EXPECT_TRUE(repair.Changed);
    // A FUSE mount may count one name for a hard-linked file: files there
    // that are not private are named and left as they are.
    const std::vector<std::string> leftFiles = {"data/default/" + vault->LoginUuid() + ".quillet",
                                                "data/default/" + restored + ".quillet"};
    if (GetParam().mounted) {
        ASSERT_EQ(repair.Problems.size(), leftFiles.size()) << ::testing::PrintToString(repair.Problems);
        for (std::size_t i = 0; i < leftFiles.size(); ++i)
            EXPECT_THAT(repair.Problems,
                        ::testing::Contains(::testing::AllOf(::testing::StartsWith(leftFiles[i]),
                                                             ::testing::HasSubstr("FUSE"))));
    } else {
        EXPECT_TRUE(repair.Problems.empty()) << repair.Problems.front();
    }

    // The item is back, listed again, and another program reads it.
    EXPECT_TRUE(fs::exists(data / (restored + ".quillet")));
    EXPECT_FALSE(fs::exists(data / "restored0777"));
    const QJsonObject peer = test::PeerReadItem(vault->Path(), test::TFixtureVault::kPassword, restored);
    EXPECT_EQ(peer["row"].toArray().at(0).toString().toStdString(), restored);
    EXPECT_EQ(peer["item"]["title"].toString(), "Router");
    EXPECT_THAT(repair.Done, ::testing::Contains(::testing::AllOf(::testing::HasSubstr("restored0777"),
                                                                  ::testing::HasSubstr("Router"))));

    // Each mode line says what the disk underneath now holds, and every real change has one.
    const std::map<std::string, unsigned> after = RealModes(under);
    std::map<std::string, std::pair<unsigned, unsigned>> told;
    static const std::regex modeLine(R"(^(.*): made private \(([0-7]{4})\); it was ([0-7]{4})\.$)");
    for (const std::string& line : repair.Done) {
        std::smatch m;
        if (std::regex_match(line, m, modeLine))
            told[m[1]] = {std::stoul(m[3], nullptr, 8), std::stoul(m[2], nullptr, 8)};
    }
    std::map<std::string, std::pair<unsigned, unsigned>> changed;
    for (const auto& [path, mode] : after)
        if (before.count(path) && before.at(path) != mode)
            changed[path] = {before.at(path), mode};
    EXPECT_EQ(told, changed);
    if (GetParam().keepsModes && GetParam().mounted) {
        for (const auto& [path, mode] : after) {
            if (std::find(leftFiles.begin(), leftFiles.end(), path) == leftFiles.end()) {
                EXPECT_EQ(mode, fs::is_directory(under / path) || path == "the vault folder" ? 0700u : 0600u)
                    << path;
            }
        }
        EXPECT_EQ(after.at(leftFiles[0]), 0644u);
        EXPECT_EQ(after.at(leftFiles[1]), 0777u);
    } else if (GetParam().keepsModes) {
        for (const auto& [path, mode] : after)
            EXPECT_EQ(mode, fs::is_directory(under / path) || path == "the vault folder" ? 0700u : 0600u)
                << path;
        EXPECT_EQ(changed.at("data/default/" + restored + ".quillet"), std::make_pair(0777u, 0600u));
    } else {
        // Only the index, written anew, is made private: by its creation, not chmod.
        EXPECT_EQ(changed, (std::map<std::string, std::pair<unsigned, unsigned>>{
                               {"data/default/contents.js", {0666u, 0600u}}}));
    }

    // Nothing is left to tell.
    const TKeychainRepairResult again = RepairKeychainFolder(vault->Keychain(), GetKeychainTemplateFolder());
    EXPECT_FALSE(again.Changed);
    EXPECT_TRUE(again.Done.empty()) << again.Done.front();
    EXPECT_THAT(again.Problems, ::testing::UnorderedElementsAreArray(
                                    GetParam().mounted ? repair.Problems : std::vector<std::string>{}));
    EXPECT_EQ(RealModes(under), after);
    vault.reset();
}

INSTANTIATE_TEST_SUITE_P(Mounts, RepairModes,
                         ::testing::Values(ModesCase{"LocalDisk", false, {}, true},
                                           ModesCase{"Bindfs", true, {}, true},
                                           ModesCase{"BindfsRefusingChmod", true, {"--chmod-deny"}, false},
                                           ModesCase{"BindfsIgnoringChmod", true, {"--chmod-ignore"}, false}),
                         [](const ::testing::TestParamInfo<ModesCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillet
