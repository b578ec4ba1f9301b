/*
 * Checks how SaveTextFile cooperates with the per-vault lock file in data/default. It waits in 500
 * ms steps while another process holds that lock and keeps changing the file, gives up otherwise,
 * and never writes through a symbolic link. The lock is held by child processes because flock
 * locks belong to the open file description, so a holder in this process would not block the save.
 * InUseClock stands in for real sleeps, which lets each test count the waits and act at a chosen
 * one. The remaining tests fix the behaviour of the path helpers, text reading, shortcut
 * resolution, user folders, temporary files and library lookup.
 */
#include "vault/files/file_procs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "platform/errors.h"
#include "tests/support/child_process.h"
#include "tests/support/full_disk.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/lock_holder.h"
#include "tests/support/test_env.h"
#include "vault/files/vault_lock.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A vault folder with data/default, and a file in it.
class VaultFiles : public ::testing::Test {
protected:
    // Every test starts from a vault with data/default in place, because the lock file lives there
    // and LockFileOf maps any path in a vault to data/default/.lock.
    VaultFiles() {
        fs::create_directories(m_dir.Path() / "My.tamberkeychain/data/default");
        WriteFile(m_file, "old contents");
    }
    // Another process that holds the vault's lock until told to let go, and
    // leaves a mark just before it does.
    test::OtherProcessLock HoldVaultLock() { return test::OtherProcessLock(Data() + "/.lock", m_mark); }
    // Whether a fresh process could take the vault's lock now (a forked child
    // shares our open lock descriptor, so it opens its own).
    bool OtherProcessCanLock() {
        // Runs in a forked child so that the answer reflects another process; exit 0 means the
        // non-blocking exclusive flock succeeded.
        ChildProcess other([this](const ChildProcess::Channel&) {
            // O_CREAT lets the probe open the lock file even if no save has created it yet.
            const int fd = ::open((Data() + "/.lock").c_str(), O_RDONLY | O_CREAT, 0644);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1;
        });
        return other.Wait() == 0;
    }
    std::string Data() const { return (m_dir.Path() / "My.tamberkeychain/data/default").string(); }

    TempDir m_dir;
    // Declared after m_dir, so m_dir is already built when this initializer calls Data(); moving
    // this member above m_dir would read it before construction.
    const std::string m_file = Data() + "/contents.js";
    // The holder creates this file just before it lets go, so its presence tells whether a write
    // happened before or after the release.
    const std::string m_mark = m_dir / "released";
};

TEST_F(VaultFiles, SaveWaitsWhileAnotherProcessHoldsTheVaultLockThenWrites) {
    auto holder = HoldVaultLock();
    ASSERT_TRUE(holder.WaitReady());
    // An existing file in the vault reports in use while the other process holds the lock; a file
    // that does not exist never does.
    EXPECT_TRUE(FileInUse(m_file));
    EXPECT_FALSE(FileInUse(Data() + "/missing.quillet"));

    // Without wait nothing is written while the lock is held.
    EXPECT_FALSE(SaveTextFile(m_file, "not now"));
    EXPECT_EQ(ReadFile(m_file), "old contents");

    // The holder lets go during the third wait: the save tries again and writes.
    test::InUseClock clock;
    // Stays -1 unless the holder was released and reaped, so a release that never happened fails
    // the exit check below.
    int holderExit = -1;
    // Runs before each wait, counting from 1; if the mark already exists at any wait, the save
    // kept waiting after the lock was free.
    clock.onWait = [&](int wait) {
        EXPECT_FALSE(fs::exists(m_mark)) << "waited after the other process let go";
        // The holder is released and reaped inside wait 3, so the retry after it finds the lock
        // free and exactly three waits are recorded.
        if (wait == 3) {
            holder.Tell();
            holderExit = holder.Wait();
        }
    };
    EXPECT_TRUE(SaveTextFile(m_file, "new contents", clock.Wait()));
    EXPECT_TRUE(fs::exists(m_mark)) << "wrote before the other process let go";
    EXPECT_EQ(ReadFile(m_file), "new contents");
    EXPECT_EQ(clock.Waited(), test::InUseClock::Spans(3, std::chrono::milliseconds(500)));
    EXPECT_EQ(holderExit, 0);
    EXPECT_FALSE(FileInUse(m_file));
}

TEST_F(VaultFiles, SaveGivesUpAfterTenWaitsWhenTheLockStaysHeld) {
    auto holder = HoldVaultLock();
    ASSERT_TRUE(holder.WaitReady());
    test::InUseClock clock;
    EXPECT_FALSE(SaveTextFile(m_file, "new", clock.Wait()));
    // With no release and no change to the file, the save stops after ten waits and the old text
    // stays.
    EXPECT_EQ(clock.Waited(), test::InUseClock::GaveUp());
    EXPECT_EQ(ReadFile(m_file), "old contents");
    EXPECT_FALSE(fs::exists(m_mark));
}

// A holder that keeps finishing saves (many writers on a slow mount) is
// waited for while it does; one that stops saving is given up on ten waits
// later, and none is waited for beyond two minutes.
TEST_F(VaultFiles, SaveWaitsWhileTheHolderKeepsSaving) {
    struct Case {
        int savingWaits;  // waits during which the holder finishes a save each
        int releaseAt;    // the wait at which it lets go; 0: never
        bool saved;
        // Number of 500 ms waits the clock should record.
        int waits;
    };
    // Traced cases: saving and releasing at wait 30 writes after 30 waits; saving for 30 waits and
    // never releasing gives up at 40, ten after the last save; saving through 1000 waits is cut
    // off at 240 waits, which is two minutes at 500 ms each.
    for (const Case c : {Case{30, 30, true, 30}, Case{30, 0, false, 40}, Case{1000, 0, false, 240}}) {
        SCOPED_TRACE(testing::Message() << "saving for " << c.savingWaits << " waits");
        // Restores the text each round, because a successful round leaves "new" behind.
        WriteFile(m_file, "old contents");
        auto holder = HoldVaultLock();
        ASSERT_TRUE(holder.WaitReady());
        test::InUseClock clock;
        clock.onWait = [&](int wait) {
            // The holder's save: a new index renamed over the old one.
            if (wait <= c.savingWaits) {
                // The rename replaces the file at each wait; that ongoing change is what keeps the
                // save waiting past ten waits.
                WriteFile(Data() + "/.contents.tmp", "old contents");
                fs::rename(Data() + "/.contents.tmp", m_file);
            }
            if (wait == c.releaseAt) {
                holder.Tell();
                EXPECT_EQ(holder.Wait(), 0);
            }
        };
        EXPECT_EQ(SaveTextFile(m_file, "new", clock.Wait()), c.saved);
        EXPECT_EQ(clock.Waited(), test::InUseClock::Spans(c.waits, std::chrono::milliseconds(500)));
        EXPECT_EQ(ReadFile(m_file), c.saved ? "new" : "old contents");
        // A holder that never let go must still be released and reaped before the next round takes
        // the lock.
        if (!c.releaseAt) {
            holder.Tell();
            EXPECT_EQ(holder.Wait(), 0);
        }
        // Removed so that the next holder's release is not confused with this one's.
        fs::remove(m_mark);
    }
}

TEST_F(VaultFiles, SaveInsideOurOwnLockDoesNotWaitForItself) {
    // Takes the vault's lock in this process; the save below takes the same lock again without
    // waiting.
    TVaultLock lock(m_file);
    lock.Lock();
    // A read-modify-write: the save inside takes the same lock again.
    EXPECT_TRUE(SaveTextFile(m_file, ReadFile(m_file) + " and more", VaultLockSleep));
    EXPECT_FALSE(FileInUse(m_file));  // held by us, not by another process
    // The check runs in a child process, which opens its own descriptor and so is blocked until
    // Unlock.
    EXPECT_FALSE(OtherProcessCanLock());
    lock.Unlock();
    EXPECT_TRUE(OtherProcessCanLock());
    EXPECT_EQ(ReadFile(m_file), "old contents and more");
}

TEST_F(VaultFiles, FailedSaveRaisesKeepsTheOldFileAndReleasesTheLock) {
    {
        // A disk that fails partway through the write, passed to the save explicitly.
        test::FaultyDisk disk;
        const auto diskFull = disk.FilesHold(5);
        EXPECT_THROW(SaveTextFile(m_file, "a longer new text", VaultLockSleep, nullptr, disk.Disk()),
                     EQuillet);
    }
    // After the exception, the old text is intact and the lock is free again for other processes.
    EXPECT_EQ(ReadFile(m_file), "old contents");
    EXPECT_TRUE(OtherProcessCanLock());
    // A missing parent folder also raises, rather than returning false.
    EXPECT_THROW(SaveTextFile(Data() + "/no/such/folder.quillet", "x"), EQuillet);
}

TEST_F(VaultFiles, SaveIntoReadOnlyFolderRaisesAndKeepsTheOldFile) {
    // The superuser ignores permission bits, so as root the save runs in a child switched to an
    // unprivileged uid that owns the files.
    const bool root = ::geteuid() == 0;
    if (root) {
        // The superuser writes anywhere: the save runs as an ordinary user that
        // owns the vault, whose folder is read-only.
        ::chmod(m_dir.Path().c_str(), 0711);
        for (const auto& e : fs::recursive_directory_iterator(m_dir.Path()))
            ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
    }
    // The lock file is made while the folder is still writable, since it cannot be created once
    // the folder is 0555.
    WriteFile(Data() + "/.lock", "");
    if (root) {
        ASSERT_EQ(::chown((Data() + "/.lock").c_str(), 65534, 65534), 0);
    }
    ::chmod(Data().c_str(), 0555);
    // Exit codes: 0 means the save raised EQuillet, 1 means it returned without raising, 2 means
    // the uid could not be switched.
    ChildProcess child([&](const ChildProcess::Channel&) {
        if (root && ::setuid(65534) != 0)
            return 2;
        try {
            SaveTextFile(m_file, "new contents", VaultLockSleep);
        } catch (const EQuillet&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(ReadFile(m_file), "old contents");
}

TEST_F(VaultFiles, SaveAndDeleteNeverFollowALinkOutOfTheVault) {
    const std::string outside = m_dir / "outside";
    fs::create_directories(outside);
    const std::string keys = outside + "/authorized_keys";
    const std::string vault = (m_dir.Path() / "My.tamberkeychain").string();
    struct Case {
        std::string link, target, file, error;
    };
    // Three shapes: the named file is itself a link out; a folder on its path is a link out; or
    // the link sits directly under the vault root. When the link is a folder on the path, the
    // error names that folder, not the file.
    const Case cases[] = {
        {Data() + "/0123.quillet", keys, Data() + "/0123.quillet", "it is a symbolic link"},
        {vault + "/a/default/thumb", outside, vault + "/a/default/thumb/authorized_keys",
         vault + "/a/default/thumb is a symbolic link"},
        {vault + "/a", outside, vault + "/a/authorized_keys", vault + "/a is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(keys, "ssh-ed25519 AAAA mine\n");
        // Clears the previous case's links and folders, so that create_symlink does not meet an
        // existing name.
        fs::remove_all(vault + "/a");
        fs::create_directories(fs::path(c.link).parent_path());
        fs::create_symlink(c.target, c.link);
        try {
            SaveTextFile(c.file, "ssh-rsa AAAA planted\n", VaultLockSleep);
            ADD_FAILURE() << "no error raised";
        } catch (const EQuillet& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot write " + c.file + ": " + c.error),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(ReadFile(keys), "ssh-ed25519 AAAA mine\n");
        // The delete is checked only where the link is a folder on the path; in the first case the
        // link is the named file itself.
        if (c.link != c.file) {
            EXPECT_FALSE(DeleteFileUnwatched(c.file));
            EXPECT_EQ(ReadFile(keys), "ssh-ed25519 AAAA mine\n");
        }
        // Neither the save nor the delete removes the link itself.
        EXPECT_TRUE(fs::is_symlink(c.link));
        fs::remove(c.link);
    }
    EXPECT_EQ(ReadFile(m_file), "old contents");
    EXPECT_TRUE(OtherProcessCanLock());
    // The vault's own files are written as before.
    EXPECT_TRUE(SaveTextFile(m_file, "new contents", VaultLockSleep));
    EXPECT_EQ(ReadFile(m_file), "new contents");
    EXPECT_TRUE(DeleteFileUnwatched(m_file));
    EXPECT_FALSE(fs::exists(m_file));
}

// VaultRootOf works from the path as written. It does no case folding and follows no links, so the
// alias stays the alias and a link inside a vault that leads into another vault still gives the
// outer vault. A path outside any vault, and the empty path, give empty.
TEST(VaultLock, TheVaultRootIsSpeltAsThePathSpellsIt) {
    TempDir dir;
    fs::create_directories(dir.Path() / "V.TamberKeychain/data/default");
    fs::create_directories(dir.Path() / "Other.tamberkeychain/data");
    fs::create_directory_symlink(dir.Path() / "V.TamberKeychain", dir.Path() / "alias");
    // A link planted inside the vault that leads into another vault changes nothing.
    fs::create_directory_symlink(dir.Path() / "Other.tamberkeychain", dir.Path() / "V.TamberKeychain/a");
    fs::create_directory_symlink(dir.Path() / "Other.tamberkeychain", dir.Path() / "alias/data/x");
    const std::string vault = dir / "V.TamberKeychain";
    const std::string alias = dir / "alias";
    // Dot and doubled-slash segments are dropped, and the trailing slash does not change the
    // answer.
    const std::pair<std::string, std::string> cases[] = {
        {vault + "/data/default/item.quillet", vault},
        {vault + "/./data//default/", vault},
        {vault, vault},
        {vault + "/a/default/thumb/s/id", vault},
        {alias + "/data/default/contents.js", alias},
        {alias + "/data/x/data/f", alias},
        {dir / "Other.tamberkeychain/data", dir / "Other.tamberkeychain"},
        {dir / "plain/f", ""},
        {"", ""},
    };
    for (const auto& [path, want] : cases)
        EXPECT_EQ(TVaultLock::VaultRootOf(path), want) << path;
}

// A file outside any vault has no lock to wait for, so the save writes straight away.
TEST(FileInUse, OutsideAVaultNothingIsInUse) {
    TempDir dir;
    WriteFile(dir / "import.csv", "a,b");
    EXPECT_FALSE(FileInUse(dir / "import.csv"));
    EXPECT_TRUE(SaveTextFile(dir / "import.csv", "c,d", VaultLockSleep));
    EXPECT_EQ(ReadFile(dir / "import.csv"), "c,d");
}

// Unlike VaultRootOf, VaultFolderOf resolves links, so the alias gives the real vault. A vault
// missing from disk gives empty, while a file not yet created inside an existing vault still finds
// it. A .tamberkeychainold folder counts as a vault; a .keychain folder does not.
TEST(VaultLock, FindsTheVaultOfAPath) {
    TempDir dir;
    fs::create_directories(dir.Path() / "V.TamberKeychain/data/default");
    fs::create_directories(dir.Path() / "Old.tamberkeychainold/a/default");
    fs::create_directories(dir.Path() / "plain/x.keychain");
    fs::create_directory_symlink(dir.Path() / "V.TamberKeychain", dir.Path() / "alias");
    const std::string vault = (dir.Path() / "V.TamberKeychain").string();
    struct Case {
        std::string path;
        std::string want;
    };
    const Case cases[] = {
        {vault + "/data/default/item.quillet", vault},
        {vault + "/data/default/not-yet-there.quillet", vault},
        {vault, vault},
        {dir / "alias/data/default/contents.js", vault},
        {dir / "Old.tamberkeychainold/a/default/f", dir / "Old.tamberkeychainold"},
        {dir / "plain/x.keychain/f", ""},
        {dir / "Missing.tamberkeychain/data/default/f", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TVaultLock::VaultFolderOf(c.path), c.want) << c.path;
    // Any path in a vault, here one under config, maps to the single lock file in data/default.
    EXPECT_EQ(TVaultLock::LockFileOf(vault + "/config/domains"), vault + "/data/default/.lock");
}

TEST(FileNames, ValidFileNamesForANewVault) {
    struct Case {
        std::string name;
        bool valid;
    };
    // Rejected names are empty or blank, or contain ?, /, a double quote, *, <, >, | or a NUL;
    // backslash, colon and surrounding spaces are accepted.
    const Case cases[] = {
        {"Personal", true}, {"back\\slash", true},
        {"a:b", true},      {" padded ", true},
        {"", false},        {"   ", false},
        {"\t\r\n", false},  {"why?", false},
        {"a/b", false},     {"\"q\"", false},
        {"*", false},       {"<x>", false},
        {"pipe|", false},   {std::string("nul\0x", 5), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidFileName(c.name), c.valid) << "'" << c.name << "'";
    EXPECT_TRUE(IsAbsolutePath("/home/u"));
    EXPECT_FALSE(IsAbsolutePath("home/u"));
    EXPECT_FALSE(IsAbsolutePath(""));
    // Only a leading slash counts as absolute; a drive-letter path does not.
    EXPECT_FALSE(IsAbsolutePath("C:\\x"));
}

TEST(ReadTextFile, ReadsUpToTheFirstNulAndGivesEmptyForWhatCannotBeOpened) {
    TempDir dir;
    WriteFile(dir / "f", std::string("text\0rest", 9));
    EXPECT_EQ(ReadTextFile(dir / "f"), "text");
    EXPECT_EQ(ReadTextFile(dir / "missing"), "");
    // A folder cannot be read as text and gives empty, just as a missing file does.
    EXPECT_EQ(ReadTextFile(dir.Path().string()), "");
}

TEST(ReadTextFile, ReadsWholeWhatItsSizeDoesNotTell) {
    // A large file read exactly, and files that report no size (the kernel's
    // own) read to their end all the same.
    TempDir dir;
    std::string large;
    // Grows to just over 3,000,000 bytes of varied text, so a short or reordered read would show.
    for (int i = 0; large.size() < 3'000'000; ++i)
        large += "{\"uuid\":\"" + std::to_string(i) + "\"},";
    WriteFile(dir / "large", large);
    EXPECT_EQ(ReadTextFile(dir / "large"), large);
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    // Precondition for the second half: this kernel file reports size 0, so a read sized from stat
    // alone would return nothing.
    ASSERT_EQ(st.st_size, 0);
    const std::string status = ReadTextFile("/proc/self/status");
    EXPECT_TRUE(status.starts_with("Name:")) << status;
    EXPECT_NE(status.find("\nVmRSS:"), std::string::npos) << status;
}

TEST(Shortcuts, LinksAndLinkDesktopEntriesResolve) {
    TempDir dir;
    WriteFile(dir / "target.txt", "t");
    fs::create_symlink(dir / "target.txt", dir / "link");
    fs::create_symlink(dir / "link", dir / "link2");
    fs::create_symlink(dir / "gone", dir / "dangling");
    WriteFile(dir / "doc.desktop",
              "[Desktop Entry]\nType=Link\nName=Doc\nURL=file://" + (dir / "my%20file") + "\n");
    // Accepted forms: a comment before the group, spaces around =, and the [$e] key suffix; the \s
    // in the value becomes a space.
    WriteFile(dir / "web.desktop", "# c\n[Desktop Entry]\nType = Link\nURL[$e]=https://example.org/a\\sb\n");
    WriteFile(dir / "app.desktop", "[Desktop Entry]\nType=Application\nURL=/bin/sh\nExec=/bin/sh\n");
    WriteFile(dir / "other.desktop", "[Other]\nType=Link\nURL=/x\n");
    // Links resolve through a chain to the canonical target. Only Type=Link entries in a [Desktop
    // Entry] group resolve; everything else gives empty.
    const std::string target = fs::canonical(dir / "target.txt").string();
    EXPECT_EQ(ResolveShortcut(dir / "link"), target);
    EXPECT_EQ(ResolveShortcut(dir / "link2"), target);
    EXPECT_EQ(ResolveShortcut(dir / "dangling"), "");
    EXPECT_EQ(ResolveShortcut(dir / "doc.desktop"), dir / "my file");
    EXPECT_EQ(ResolveShortcut(dir / "web.desktop"), "https://example.org/a b");
    EXPECT_EQ(ResolveShortcut(dir / "app.desktop"), "");
    EXPECT_EQ(ResolveShortcut(dir / "other.desktop"), "");
    EXPECT_EQ(ResolveShortcut(dir / "target.txt"), "");
    EXPECT_EQ(ResolveShortcut(dir / "missing.desktop"), "");
}

TEST(ProgramFolders, UserDataAndBackupFoldersLiveInDocuments) {
    test::ScopedUserEnvironment env;
    const std::string documents = (env.Home() / "Documents").string();
    EXPECT_EQ(GetDocumentsFolder(), documents);
    EXPECT_EQ(GetUserDataFolder(false), documents + "/Quillet");
    // Passing false does not create the folder; passing true for backups creates it.
    EXPECT_FALSE(fs::exists(documents + "/Quillet"));
    EXPECT_EQ(GetBackupFolder(true), documents + "/Quillet/Backups");
    EXPECT_TRUE(fs::is_directory(documents + "/Quillet/Backups"));
    // App data lives in the environment root's config folder, not under the home.
    EXPECT_EQ(GetAppDataFolder(), (env.Root() / "config").string());
    EXPECT_EQ(GetDesktopFolder(), (env.Home() / "Desktop").string());
    const auto program = fs::read_symlink("/proc/self/exe");
    // The program files folder is the grandparent of the running executable.
    EXPECT_EQ(GetProgramFilesFolder(), program.parent_path().parent_path().string());
}

TEST(TempFiles, MakeTempFileGivesAFreshPrivateFile) {
    test::ScopedUserEnvironment env;
    std::string first, second;
    ASSERT_TRUE(MakeTempFile(first, ".ico"));
    ASSERT_TRUE(MakeTempFile(second, ".ico"));
    EXPECT_NE(first, second);
    EXPECT_EQ(fs::path(first).extension(), ".ico");
    EXPECT_EQ(fs::path(first).filename().string().rfind("TMP", 0), 0u);
    // The file is 0600 inside a 0700 folder under the environment root, named with a TMP prefix
    // and the requested extension.
    EXPECT_EQ(fs::status(first).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(fs::path(first).parent_path()).permissions(), fs::perms(0700));
    EXPECT_EQ(first.rfind(env.Root().string(), 0), 0u);
}

TEST(Libraries, LoadedLibrariesAreFoundWhereTheLinkerLoadedThem) {
    // The library is loaded first, because the lookup is expected to find it where the dynamic
    // linker loaded it.
    void* engine = ::dlopen("libmozjs-102.so.0", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_TRUE(engine) << ::dlerror();
    const std::string library = FindJavaScriptLibrary();
    ASSERT_FALSE(library.empty());
    EXPECT_TRUE(IsAbsolutePath(library));
    EXPECT_EQ(fs::path(library).filename().string().rfind("libmozjs-102", 0), 0u);
    EXPECT_TRUE(CryptoComponentsInstalled());

    void* ssl = ::dlopen("libssl.so.3", RTLD_NOW);
    ASSERT_TRUE(ssl) << ::dlerror();
    const std::string folder = FindSSLLibraryFolder();
    EXPECT_TRUE(fs::exists(folder + "/libssl.so.3")) << folder;
}

}  // namespace
}  // namespace quillet
