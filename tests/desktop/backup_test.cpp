/*
 * Tests vault backups. WriteBackup packs a vault folder into a gzip-compressed tar file whose
 * layout a separate Python reader checks. TQlBackups runs backups on a thread, reports to a
 * handler on the event loop and, after an automatic run, prunes the vault's oldest backups. A
 * FillingDisk supplies the write function to both the fixture's TQlBackups and the main window, so
 * a test can make the disk run out of room. Further cases cover which file names count as a
 * vault's backups, the path length limit CanBackup enforces, gzip detection and the main window's
 * backup and restore commands.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <ctime>
#include <future>

#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "desktop/action_updater.h"
#include "desktop/backup.h"
#include "desktop/forms/again_message_dlg.h"
#include "desktop/forms/main_backup.h"
#include "desktop/forms/main_form.h"
#include "desktop/forms/restore_form.h"
#include "desktop/hyperlink.h"
#include "desktop/tray.h"
#include "platform/errors.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/main_window_services.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/full_disk.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/peer_tools.h"
#include "tests/support/qt_print.h"
#include "tests/support/quiet_keychain.h"
#include "vault/app/auto_lock.h"
#include "vault/app/settings.h"
#include "vault/files/file_procs.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::Action;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

// A 32-character hex name used for the attachment folder and file and for an item file name.
const std::string kHex = "0123456789abcdef0123456789abcdef";
// Same form as BackupTimeStamp produces, as BackupBaseNameTest checks.
const std::string kStamp = "2011-03-27 140509";

// Lists a backup with the Python reader, one JSON object per non-empty output line: the first
// describes the archive's first header, the second the vault folder, and the rest the entries
// inside it.
std::vector<QJsonObject> PythonListing(const std::string& backup) {
    const std::string out = test::RunPeer({QUILLET_PYTHON, QUILLET_BACKUP_ARCHIVES, "list", backup});
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : QByteArray::fromStdString(out).split('\n'))
        if (!line.isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

// Hashes with Python, so a file's digest does not come from the code under test.
std::string Sha256Of(const std::string& path) {
    return test::Python("hashlib.sha256(a[0]).hexdigest()", {path});
}

// Names of the folder's direct entries, folders included, without recursing.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// An old backup: its name and an age that orders it.
void PlantBackup(const std::string& folder, const std::string& name, int ageHours) {
    const std::string path = (fs::path(folder) / name).string();
    test::WriteFile(path, "old backup");
    // An age of 10 hours sets both times 36000 seconds back from now, so larger ages sort as older
    // backups.
    const time_t when = ::time(nullptr) - ageHours * 3600;
    const struct utimbuf times = {when, when};
    ::utime(path.c_str(), &times);
}

class BackupTest : public test::DesktopTest {
protected:
    BackupTest() {
        // The folder is only named here and put into the settings; tests create it when they need
        // it, and some expect it still to be missing afterwards.
        m_backups = (Environment().Root() / "Backups").string();
        Settings().Set(setting::BackupPath, m_backups);
    }

    // The fixture vault with an attachment, whose archive path is over 100
    // characters, in a folder of its own.
    std::string VaultWithAttachment() {
        // Measured from the vault's parent, "Fixture.tamberkeychain/a/default/files/" is 39
        // characters, plus 33 for the folder and 32 for the file, so the attachment's path is 104
        // characters.
        const std::string vault = Vault().Path();
        const fs::path files = fs::path(vault) / "a/default/files" / kHex;
        fs::create_directories(files);
        // Random bytes do not compress: the archive is surely larger than they are.
        std::mt19937 random(7);
        // The fixed seed gives the same 20000 bytes on every run.
        std::string bytes(20000, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        test::WriteFile(files / kHex, bytes);
        test::WriteFile(files / (kHex + ".def"), "{\"name\":\"scan.png\"}");
        return vault;
    }

    // Runs a backup thread to its end; the result its handler got.
    TBackupResult RunBackup(bool automatic) {
        // Blocks on a local event loop until the handler has run or 60 seconds pass; a timeout
        // leaves the result empty and fails the expectation.
        TBackupResult got;
        QEventLoop loop;
        bool done = false;
        m_running.Start(Settings(), nullptr, Vault().Path(), automatic, [&](const TBackupResult& r) {
            got = r;
            done = true;
            loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        // A handler that already ran has called quit before exec, and exec would then wait the
        // whole timeout, so the loop is entered only while still waiting.
        if (!done)
            loop.exec();
        EXPECT_TRUE(done) << "the backup did not end";
        return got;
    }

    std::string m_backups;
    // Declared before m_running because m_running is built from m_disk.Write() and members are
    // built in declaration order.
    test::FillingDisk m_disk;  // where the backups write, the window's too
    TQlBackups m_running{m_disk.Write()};
};

TEST_F(BackupTest, PythonReadsTheBackupInTheStoredLayout) {
    const std::string vault = VaultWithAttachment();
    const std::string backup = WriteBackup(vault, m_backups, kStamp);
    // The archive is named after the vault, a space and the stamp, with the backup extension.
    EXPECT_EQ(fs::path(backup).filename().string(), "Fixture " + kStamp + ".tamberkeychain_backup");
    struct stat st {};
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    // Only the owner may read or write the backup.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(IsGzipFile(backup));

    const std::vector<QJsonObject> lines = PythonListing(backup);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0]["rawName"].toString(), "Fixture.tamberkeychain/");
    // The ustar magic with its trailing NUL and version "00" mark the POSIX tar format.
    EXPECT_EQ(lines[0]["magic"].toString(), QString::fromLatin1("ustar\0", 6));
    EXPECT_EQ(lines[0]["version"].toString(), "00");
    EXPECT_EQ(lines[1]["name"].toString(), "Fixture.tamberkeychain");
    // In tar, type "5" is a folder and "0" a regular file.
    EXPECT_EQ(lines[1]["type"].toString(), "5");

    // Every file and folder of the vault, folders before what they hold,
    // files with their bytes and times, folders with time 0.
    std::set<std::string> expected;
    const fs::path parent = fs::path(vault).parent_path();
    for (const auto& e : fs::recursive_directory_iterator(vault))
        expected.insert(e.path().lexically_relative(parent).generic_string());
    // Starts with the top folder, so entries directly below it pass the check that their folder
    // came first.
    std::set<std::string> seen = {"Fixture.tamberkeychain"};
    bool longName = false;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const QJsonObject& m = lines[i];
        const std::string name = m["name"].toString().toStdString();
        SCOPED_TRACE(name);
        // For "Fixture.tamberkeychain/a" the parent is "Fixture.tamberkeychain", which must
        // already be in seen.
        EXPECT_TRUE(seen.count(fs::path(name).parent_path().string())) << "listed before its folder";
        seen.insert(name);
        longName = longName || name.size() > 100;
        const fs::path source = parent / name;
        if (m["type"].toString() == "5") {
            EXPECT_TRUE(fs::is_directory(source));
            EXPECT_EQ(m["mtime"].toInt(), 0);
        } else {
            ASSERT_EQ(m["type"].toString(), "0");
            ASSERT_EQ(::stat(source.c_str(), &st), 0);
            // The stored time is the source file's modification time in whole seconds.
            EXPECT_EQ(m["mtime"].toInteger(), st.st_mtim.tv_sec);
            EXPECT_EQ(m["sha"].toString().toStdString(), Sha256Of(source.string()));
        }
    }
    // The recursive listing holds only what is inside the vault, so the top folder is taken out
    // before comparing.
    seen.erase("Fixture.tamberkeychain");
    EXPECT_EQ(seen, expected);
    // Makes sure the run really stored a path longer than tar's 100-character name field.
    EXPECT_TRUE(longName) << "the attachment's path is over 100 characters";
}

TEST_F(BackupTest, NameBeyondTheArchiveFormatRefusesTheBackupAndLeavesNothing) {
    const std::string vault = Vault().Path();
    // One path component of 124 characters cannot fit the archive format however the path is
    // split.
    test::WriteFile(fs::path(vault) / "data/default" / (std::string(120, 'n') + ".txt"), "x");
    fs::create_directories(m_backups);
    PlantBackup(m_backups, "Fixture 2011-01-01 000000.tamberkeychain_backup", 10);
    try {
        WriteBackup(vault, m_backups, kStamp);
        FAIL() << "a name the archive cannot hold was accepted";
    } catch (const EQuillet& e) {
        // The error names the offending file.
        EXPECT_NE(std::string(e.what()).find(std::string(120, 'n')), std::string::npos) << e.what();
    }
    // Only the planted backup is left; no partial archive remains.
    EXPECT_EQ(FilesIn(m_backups), std::set<std::string>{"Fixture 2011-01-01 000000.tamberkeychain_backup"});
}

TEST_F(BackupTest, FullDiskKeepsEveryOldBackupAndLeavesNoHalfFile) {
    VaultWithAttachment();
    fs::create_directories(m_backups);
    const std::set<std::string> old = {"Fixture 2011-01-01 000000.tamberkeychain_backup",
                                       "Fixture 2011-01-02 000000.tamberkeychain_backup"};
    int age = 10;
    for (const std::string& name : old)
        PlantBackup(m_backups, name, age--);

    {
        // 3000 bytes cannot hold the 20000 random bytes of the attachment, so the write fails
        // partway.
        m_disk.LeaveRoom(3000);
        EXPECT_THROW(WriteBackup(Vault().Path(), m_backups, kStamp, {}, m_disk.Write()), EQuillet);
        EXPECT_EQ(FilesIn(m_backups), old);

        // An automatic backup that keeps one prunes nothing when its own file failed.
        m_disk.LeaveRoom(3000);
        // Growth 1 keeps one backup, so a run that succeeded would have deleted both planted ones.
        Settings().Set(setting::BackupGrowth, 1);
        const TBackupResult result = RunBackup(true);
        EXPECT_TRUE(result.File.empty());
        // The disk's error text reaches the handler's result.
        EXPECT_NE(result.Error.find("No space left"), std::string::npos) << result.Error;
        EXPECT_EQ(FilesIn(m_backups), old);
    }
    // The thread no longer counts once its handler has run.
    EXPECT_FALSE(m_running.Running());
}

TEST_F(BackupTest, AutomaticBackupPrunesOnlyThisVaultsOldestBackups) {
    Vault();
    fs::create_directories(m_backups);
    // Five backups of this vault, oldest to newest; the second differs in letter case and the
    // third carries a " (2)" suffix, yet all count.
    const std::vector<std::string> own = {
        "Fixture 2011-01-01 000000.tamberkeychain_backup", "fixture 2011-01-02 000000.TAMBERKEYCHAIN_BACKUP",
        "Fixture 2011-01-03 000000 (2).tamberkeychain_backup",
        "Fixture 2011-01-04 000000.tamberkeychain_backup", "Fixture 2011-01-05 000000.tamberkeychain_backup"};
    // Names that only look alike: another vault's name, or an extra extension after the backup
    // one.
    const std::set<std::string> others = {"Fixture 2 2011-01-01 000000.tamberkeychain_backup",
                                          "Fixture Old 2011-01-01 000000.tamberkeychain_backup",
                                          "Other 2011-01-01 000000.tamberkeychain_backup",
                                          "Fixture 2011-01-01 000000.tamberkeychain_backup.txt"};
    int age = 100;
    for (const std::string& name : own)
        PlantBackup(m_backups, name, age--);
    for (const std::string& name : others)
        PlantBackup(m_backups, name, 200);
    // A folder with a backup's name is no backup.
    fs::create_directories(fs::path(m_backups) / "Fixture 2010-01-01 000000.tamberkeychain_backup");

    // The list holds exactly the five own backups, oldest first, leaving out the others and the
    // folder.
    ASSERT_EQ(ListBackupsIn(m_backups, Vault().Path()).size(), own.size());
    EXPECT_EQ(fs::path(ListBackupsIn(m_backups, Vault().Path()).front().Path).filename(), own.front());

    // A manual backup never deletes one.
    Settings().Set(setting::BackupGrowth, 3);
    // Growth 3 keeps three backups of this vault after an automatic run; this manual run adds a
    // sixth and deletes nothing.
    const TBackupResult manual = RunBackup(false);
    ASSERT_FALSE(manual.File.empty()) << manual.Error;
    EXPECT_EQ(ListBackupsIn(m_backups, Vault().Path()).size(), own.size() + 1);

    // Six own backups plus this one make seven; the four oldest go, leaving own[4], the manual one
    // and this one, while other vaults' files and the folder stay.
    const TBackupResult automatic = RunBackup(true);
    ASSERT_FALSE(automatic.File.empty()) << automatic.Error;
    std::set<std::string> expected = others;
    expected.insert({own[4], fs::path(manual.File).filename().string(),
                     fs::path(automatic.File).filename().string(),
                     "Fixture 2010-01-01 000000.tamberkeychain_backup"});
    EXPECT_EQ(FilesIn(m_backups), expected);

    // Keep forever.
    Settings().Set(setting::BackupGrowth, -1);
    // -1 keeps every backup: the three left plus one new make four.
    RunBackup(true);
    EXPECT_EQ(ListBackupsIn(m_backups, Vault().Path()).size(), 4u);
}

TEST_F(BackupTest, BackupsInTheSameSecondNeverShareAFile) {
    const std::string first = WriteBackup(Vault().Path(), m_backups, kStamp);
    const std::string second = WriteBackup(Vault().Path(), m_backups, kStamp);
    const std::string third = WriteBackup(Vault().Path(), m_backups, kStamp);
    // A second and third backup in the same second get " (2)" and " (3)" before the extension
    // instead of overwriting the first.
    EXPECT_EQ(fs::path(second).filename().string(), "Fixture " + kStamp + " (2).tamberkeychain_backup");
    EXPECT_EQ(fs::path(third).filename().string(), "Fixture " + kStamp + " (3).tamberkeychain_backup");
    for (const std::string& file : {first, second, third})
        EXPECT_GT(PythonListing(file).size(), 3u) << file;
    EXPECT_EQ(ListBackupsIn(m_backups, Vault().Path()).size(), 3u);
}

TEST_F(BackupTest, ThreadCountsItselfAndRecordsTheAutomaticTimeBeforeItStarts) {
    Vault();
    Settings().Set(setting::BackupLastCheck, 0.0);
    TBackupResult got;
    bool done = false;
    QEventLoop loop;
    m_running.Start(Settings(), nullptr, Vault().Path(), true, [&](const TBackupResult& r) {
        got = r;
        done = true;
        loop.quit();
    });
    // Start counts the thread before returning, and as an automatic run for this vault.
    EXPECT_TRUE(m_running.Running());
    EXPECT_TRUE(m_running.AutomaticRunning(Vault().Path()));
    // The automatic run's time is written at Start, before the backup has finished.
    EXPECT_GT(Settings().Get(setting::BackupLastCheck), 0);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    ASSERT_TRUE(done);
    EXPECT_TRUE(got.Automatic);
    EXPECT_TRUE(fs::exists(got.File)) << got.Error;
    EXPECT_FALSE(m_running.Running());

    // A manual backup leaves the schedule alone.
    Settings().Set(setting::BackupLastCheck, 1234.0);
    // A manual run leaves the preset 1234 untouched.
    RunBackup(false);
    EXPECT_EQ(Settings().Get(setting::BackupLastCheck), 1234);
}

// The running backups are their owner's: another owner's count stays its own,
// and an owner that goes stops its backup, which leaves no file and reports
// to nobody.
TEST_F(BackupTest, AnOwnerThatGoesStopsItsBackupAndHearsNothing) {
    VaultWithAttachment();
    // The first write waits until the owner is gone.
    auto writing = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The write function holds shared copies of the flag and the future, since it runs on the
    // backup thread and may outlive the owner.
    auto owner =
        std::make_unique<TQlBackups>([writing, released](int fd, const void* bytes, std::size_t size) {
            // exchange lets only the first write wait; later writes go straight through.
            if (!writing->exchange(true))
                released.wait();
            return ::write(fd, bytes, size);
        });
    bool reported = false;
    owner->Start(Settings(), nullptr, Vault().Path(), true, [&](const TBackupResult&) { reported = true; });
    ASSERT_TRUE(owner->AutomaticRunning(Vault().Path()));
    // The owner's runs are counted apart from the fixture's m_running.
    EXPECT_FALSE(m_running.Running());
    EXPECT_FALSE(m_running.AutomaticRunning(Vault().Path()));
    // Waits until the thread is inside its first write, so the owner goes mid-backup.
    ASSERT_TRUE(QTest::qWaitFor([&] { return writing->load(); }, 60000));

    // The owner is destroyed while the write is held, and only then is the write let go.
    owner.reset();
    release.set_value();
    // RunningBackgroundJobs counts backup threads of every owner, so zero means the stopped thread
    // has ended.
    ASSERT_TRUE(QTest::qWaitFor([] { return platform::RunningBackgroundJobs("backup") == 0; }, 60000));
    // Delivers anything the thread queued, so a report would show here.
    QCoreApplication::processEvents();
    EXPECT_FALSE(reported);
    // The backups folder may never have been made; if it was, it is empty.
    EXPECT_TRUE(!fs::exists(m_backups) || FilesIn(m_backups).empty());
}

TEST_F(BackupTest, StoppedBackupLeavesNoFile) {
    Vault();
    fs::create_directories(m_backups);
    // A stop callback that answers true stops the backup; WriteBackup throws and leaves no file
    // behind.
    EXPECT_THROW(WriteBackup(Vault().Path(), m_backups, kStamp, [] { return true; }), EQuillet);
    EXPECT_TRUE(FilesIn(m_backups).empty());
}

struct NameCase {
    const char* file;
    bool backup;
};
class BackupNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(BackupNameTest, OnlyExactBackupNamesOfTheVaultCount) {
    // Letter case of the name and extension does not matter, a " (n)" suffix needs digits, the
    // stamp must be complete, and a longer name or an added extension does not match.
    EXPECT_EQ(IsBackupOf(GetParam().file, "Personal"), GetParam().backup);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BackupNameTest,
    ::testing::Values(NameCase{"Personal 2011-03-27 140509.tamberkeychain_backup", true},
                      NameCase{"PERSONAL 2011-03-27 140509.Tamberkeychain_Backup", true},
                      NameCase{"Personal 2011-03-27 140509 (2).tamberkeychain_backup", true},
                      NameCase{"Personal 2 2011-03-27 140509.tamberkeychain_backup", false},
                      NameCase{"Personal Old 2011-03-27 140509.tamberkeychain_backup", false},
                      NameCase{"Personal 2011-03-27 140509.tamberkeychain_backup.part", false},
                      NameCase{"Personal 2011-03-27.tamberkeychain_backup", false},
                      NameCase{"Personal 2011-03-27 140509 (x).tamberkeychain_backup", false},
                      NameCase{".backup-Ab12Cd.part", false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return "Case" + std::to_string(info.index); });

TEST(BackupBaseNameTest, VaultNameWithoutItsExtension) {
    // A trailing slash is ignored and only the last extension goes, so "My.Vault.tamberkeychain"
    // keeps "My.Vault".
    EXPECT_EQ(BackupBaseName("/home/u/Quillet/Personal.tamberkeychain"), "Personal");
    EXPECT_EQ(BackupBaseName("/home/u/Quillet/Personal.tamberkeychain/"), "Personal");
    EXPECT_EQ(BackupBaseName("/home/u/My.Vault.tamberkeychain"), "My.Vault");
    EXPECT_EQ(BackupTimeStamp(QDateTime(QDate(2011, 3, 27), QTime(14, 5, 9))), kStamp);
}

// An item file's archive path is its vault folder's name plus 54 characters.
struct PathCase {
    const char* name;
    int vaultNameLength;  // with the extension
    const char* file;
    bool canBackup;
};
class CanBackupTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CanBackupTest, ItemFilePathsUpTo100Characters) {
    const PathCase& c = GetParam();
    test::TempDir dir;
    const std::string extension = ".tamberkeychain";
    // With 46 the folder name is 31 'v's plus the 15-character extension; adding 54 for
    // "/data/default/" and a 40-character item name gives 100.
    const std::string vault = dir / (std::string(c.vaultNameLength - extension.size(), 'v') + extension);
    fs::create_directories(fs::path(vault) / "data/default");
    test::WriteFile(fs::path(vault) / "data/default" / c.file, "{}");
    EXPECT_EQ(CanBackup(vault), c.canBackup);
}

// 101 characters fails, and an upper-case extension still counts as an item file, while a name
// ending in '(' or with another extension is not counted, so its length does not matter.
INSTANTIATE_TEST_SUITE_P(
    Paths, CanBackupTest,
    ::testing::Values(PathCase{"ItemAt100", 46, "0123456789abcdef0123456789abcdef.quillet", true},
                      PathCase{"ItemAt101", 47, "0123456789abcdef0123456789abcdef.quillet", false},
                      PathCase{"UpperCaseExtension", 47, "0123456789abcdef0123456789abcdef.QUILLET", false},
                      PathCase{"ConflictCopy", 47, "0123456789abcdef0123456789abcde(.quillet", true},
                      PathCase{"OtherExtension", 47, "0123456789abcdef0123456789abcdef.quillex", true}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(CanBackupMissingTest, MissingFolderCannotBeBackedUp) {
    test::TempDir dir;
    // A missing folder and an empty path both give false.
    EXPECT_FALSE(CanBackup(dir / "Gone.tamberkeychain"));
    EXPECT_FALSE(CanBackup(""));
}

struct GzipCase {
    const char* name;
    std::string bytes;
    bool gzip;
};
class GzipTest : public ::testing::TestWithParam<GzipCase> {};

// Writes the bytes to a file and checks IsGzipFile's answer for it.
TEST_P(GzipTest, RecognisesAGzipStart) {
    test::TempDir dir;
    const std::string path = dir / "file";
    test::WriteFile(path, GetParam().bytes);
    EXPECT_EQ(IsGzipFile(path), GetParam().gzip);
}

// Only the two ten-byte cases named Plain and WithFileName count; nine bytes, a reserved flag,
// another method, a zero-filled tar block and an empty file do not.
INSTANTIATE_TEST_SUITE_P(
    Headers, GzipTest,
    ::testing::Values(GzipCase{"Plain", std::string("\x1f\x8b\x08\x00\0\0\0\0\0\x03", 10), true},
                      GzipCase{"WithFileName", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10), true},
                      GzipCase{"ReservedFlag", std::string("\x1f\x8b\x08\x20\0\0\0\0\0\x03", 10), false},
                      GzipCase{"NineBytes", std::string("\x1f\x8b\x08\x00\0\0\0\0\0", 9), false},
                      GzipCase{"NotDeflate", std::string("\x1f\x8b\x07\x00\0\0\0\0\0\x03", 10), false},
                      GzipCase{"Tar", std::string(512, '\0'), false}, GzipCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<GzipCase>& info) { return std::string(info.param.name); });

TEST(GzipMissingTest, MissingFileIsNoGzipFile) {
    test::TempDir dir;
    // A file that does not exist is reported as not gzip.
    EXPECT_FALSE(IsGzipFile(dir / "missing"));
}

// ---- The main window's commands

class RecordingUrlOpener : public IQlUrlOpener {
public:
    // Refuses to start programs; OpenUrl records the address and reports success, so a test can
    // see which folder was offered.
    bool StartProgram(const std::string&, const std::vector<std::string>&) override { return false; }
    bool OpenUrl(const QUrl& url) override {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

class MainBackupTest : public BackupTest {
protected:
    // A test's own dialogs (TestDialogs()) answer it when given.
    TFrmQlMain& MakeForm(const std::string& location = {}, IQlDialogs* dialogs = nullptr) {
        // The location defaults to the fixture vault, so the window opens it.
        Settings().Set(setting::Location, location.empty() ? Vault().Path() : location);
        const TQlFormServices forms = dialogs ? FormServicesWith(*dialogs) : FormServices();
        TFrmQlMain::TServices services = MainWindowServices(
            {forms.Settings, forms.Clipboard, forms.Dialogs, forms.Beep, m_opener, forms.AutoType});
        // The window's backups write through the same filling disk, so a test can make them fail
        // for lack of room.
        services.BackupWrite = m_disk.Write();
        m_form = std::make_unique<TFrmQlMain>(std::move(services));
        m_form->show();
        QCoreApplication::processEvents();
        return *m_form;
    }
    ~MainBackupTest() override { m_form.reset(); }

    RecordingUrlOpener m_opener;  // the window's: what the backup folder is opened with
    std::unique_ptr<TFrmQlMain> m_form;
};

TEST_F(MainBackupTest, BackUpCommandOffersTheFolderOnlyAfterABackupWasMade) {
    TFrmQlMain& form = MakeForm();
    QAction* actBackupKeychain = Action(form, "actBackupKeychain");
    const QList<QUrl>& opened = m_opener.opened;
    // The again-message dialog the command raises is answered with OK.
    test::ClickWhenModal<TFrmAgainMessageDlg>("btnOK");
    ASSERT_TRUE(actBackupKeychain->isEnabled());
    actBackupKeychain->trigger();
    // The updater sets the actions' enabled state, so it must run before the state is read.
    form.ActionUpdater().UpdateAll();
    EXPECT_FALSE(actBackupKeychain->isEnabled()) << "disabled while the backup runs";
    const auto progressWindows = [] {
        QList<TFrmProgressDlg*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<TFrmProgressDlg*>(w); dlg && dlg->isVisible())
                found << dlg;
        return found;
    };
    ASSERT_EQ(progressWindows().size(), 1);
    EXPECT_EQ(progressWindows().front()->lblMsg->text(), "Please wait while we back up your Quillet Data...");
    test::SaveScreenshot(progressWindows().front(), "backup_progress");
    // The folder being opened marks the end of the backup; the progress window must be gone by
    // then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 60000));
    EXPECT_TRUE(progressWindows().isEmpty());
    EXPECT_EQ(opened.front(), QUrl::fromLocalFile(QString::fromStdString(m_backups)));
    EXPECT_EQ(ListBackupsIn(m_backups, Vault().Path()).size(), 1u);
    EXPECT_TRUE(actBackupKeychain->isEnabled());

    // A backup that fails says why instead of offering the folder.
    m_disk.LeaveRoom(100);
    // The disk was left 100 bytes, too few for a backup, so this run fails.
    QString errorText;
    test::WhenModal<TFrmErrorDlg>([&](TFrmErrorDlg* error) {
        errorText = test::Control<QLabel>(*error, "lblError")->text();
        error->accept();
    });
    actBackupKeychain->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errorText.isEmpty(); }, 60000));
    EXPECT_TRUE(errorText.contains("No space left")) << errorText.toStdString();
    // The failed run opened no second folder.
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(MainBackupTest, ScheduledBackupRunsOnceHoweverOftenItIsAskedFor) {
    TFrmQlMain& form = MakeForm();
    test::TModalWatch watch;
    // Asking twice while the first backup runs starts only one.
    emit form.BackupDue();
    emit form.BackupDue();
    EXPECT_TRUE(form.Backup().Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Backup().Running(); }, 60000));
    EXPECT_EQ(ListBackupsIn(m_backups, Vault().Path()).size(), 1u);
    EXPECT_TRUE(watch.Titles().isEmpty()) << "an automatic backup asks nothing";
}

TEST_F(MainBackupTest, VaultNameTooLongForItsItemFilesIsRefusedWithTheReason) {
    // 47 characters with the extension: item files get 101-character paths.
    const std::string vault = CreateKeychainFromTemplate(
        (Environment().Root() / std::string(32, 'v')).string(), test::TFixtureVault::kPassword);
    test::WriteFile(fs::path(vault) / "data/default" / (kHex + ".quillet"), "{}");
    TFrmQlMain& form = MakeForm(vault);
    QString errorText;
    test::WhenModal<TFrmErrorDlg>([&](TFrmErrorDlg* error) {
        errorText = test::Control<QLabel>(*error, "lblError")->text();
        error->accept();
    });
    Action(form, "actBackupKeychain")->trigger();
    // The message names the folder with its extension and gives the name's length as the reason.
    EXPECT_EQ(errorText,
              QString("Cannot backup \"%1.tamberkeychain\". Quillet Data Folder name too long. Please "
                      "rename your Quillet Data Folder.")
                  .arg(QString(32, 'v')));
    EXPECT_FALSE(form.Backup().Running());
    // The refusal comes before the backups folder is made.
    EXPECT_FALSE(fs::exists(m_backups));
}

TEST_F(MainBackupTest, RestoreCommandOpensTheRestoredVaultWhenAskedTo) {
    const std::string backup = WriteBackup(Vault().Path(), m_backups, kStamp);
    auto& dialogs = TestDialogs<test::MockDialogs>();
    TFrmQlMain& form = MakeForm({}, &dialogs);
    // The file dialog returns the backup written above.
    EXPECT_CALL(dialogs, OpenFile(_, _)).WillOnce(Invoke([&](QWidget*, TFileDialogRequest& r) {
        r.fileName = QString::fromStdString(backup);
        return true;
    }));
    // Answering Yes to the confirmation is what makes the window open the restored vault.
    EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtConfirmation, _, _, mbYes | mbNo, _))
        .WillOnce(Return(mrYes));
    // The unlock dialog is given the fixture's password and confirmed.
    test::WhenModal<TFrmRestoreUnlock>([](TFrmRestoreUnlock* dlg) {
        dlg->edtPassword->setText(QString::fromStdU16String(test::TFixtureVault::kPassword));
        dlg->btnOK->click();
    });
    Action(form, "actRestoreBackup")->trigger();
    // Restored into the user data folder under the vault's own name, which becomes the location
    // setting.
    const std::string restored = GetUserDataFolder(false) + "/Fixture.tamberkeychain";
    EXPECT_EQ(Settings().Get(setting::Location), restored);
    EXPECT_EQ(form.Keychain().Path(), restored);
    EXPECT_TRUE(form.Keychain().Locked()) << "opened as any vault opens: locked";
}

}  // namespace
}  // namespace quillet
