// The broker program, started for real by the client in a protected-mode process.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QImage>

#include "platform/errors.h"
#include "platform/file_mapping.h"
#include "platform/global_atoms.h"
#include "platform/message_window.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/temp_files.h"
#include "platform/user_dirs.h"
#include "tests/support/test_env.h"
#include "vault/files/broker.h"
#include "vault/scan/keychain_scans.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/vault_engine.h"

namespace fs = std::filesystem;
using namespace quillet;
using namespace std::chrono_literals;

namespace {

// This is the settings key holding Location. The registry writes the broker accepts in these tests
// sit under it and its subkeys.
const char kKey[] = "Software\\Tamberworks\\Quillet";

// Lays out the least a folder needs here to pass as a vault: data/default/encryptionKeys.js with
// an empty list. The fixture's vault and the second vault accepted as Location are both made this
// way.
fs::path MakeVault(const fs::path& folder) {
    fs::create_directories(folder / "data" / "default");
    test::WriteFile(folder / "data" / "default" / "encryptionKeys.js", "{\"list\":[]}");
    return folder;
}

// A private user environment with a vault as the Location setting, in a
// process that says it is confined. The broker it starts is closed at the end.
class BrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The vault sits under the private home and is written to Location, the setting the
        // broker's folder checks are tested against.
        m_vault = MakeVault(m_env.Home() / "Quillet Data.tamberkeychain");
        ASSERT_TRUE(platform::Registry().WriteString(kKey, "Location", m_vault.string()));
        ::setenv("QUILLET_PROTECTED_MODE", "1", 1);
        // Set by the variable above, protected mode is what makes the Broker* helpers route
        // through the broker.
        ASSERT_TRUE(IsIEProtectedMode());
    }
    void TearDown() override {
        CloseBroker();
        // Let the broker end before its folders go.
        for (int i = 0; i < 1200 && platform::NamedMutex::Exists("QuilletBroker"); ++i)
            std::this_thread::sleep_for(50ms);
        // Before this, the mutex is polled every 50 ms up to 1200 times, 60 seconds in all. If it
        // still exists, the broker outlived its client.
        EXPECT_FALSE(platform::NamedMutex::Exists("QuilletBroker"));
        ::shm_unlink(platform::SessionObjectName("atoms").c_str());
        ::unsetenv("QUILLET_PROTECTED_MODE");
    }

    // A raw exchange, to see the broker's own answer without the client's fall-back.
    bool Exchange(TBrokerCommand command, const std::vector<std::string>& strings, bool expectReply,
                  std::int32_t intSlot = -1, std::int32_t intValue = 0) {
        // Strings fill Params from slot 0 and Count says how many. The int goes in afterwards, so
        // intSlot may overwrite a string or fill the slot after them. For example, bcFindFirst
        // with one pattern and intSlot 1 sends the pattern in slot 0 and the attributes in slot 1.
        const TBrokerWindow window = GetBrokerWindow();
        EXPECT_NE(window, 0);
        TBrokerMessage request = NewBrokerMessage();
        // It is handed to each PutBrokerString and stays in scope until the exchange returns.
        TBrokerMappings mappings;
        request.Command = command;
        request.Count = static_cast<std::int32_t>(strings.size());
        for (std::size_t i = 0; i < strings.size(); ++i)
            PutBrokerString(request.Params[i], strings[i], mappings);
        if (intSlot >= 0)
            request.Params[intSlot].IntValue = intValue;
        // expectReply picks between waiting for a reply record and counting only the message
        // result, as the registry writes below do.
        return m_client.Exchange(window, request, expectReply);
    }

    // A record as it stands, without the codec's checks.
    bool ExchangeRecord(const TBrokerMessage& request) {
        const TBrokerWindow window = GetBrokerWindow();
        EXPECT_NE(window, 0);
        // The record is sent exactly as built, so tests can set Len and Atom by hand beyond what
        // PutBrokerString would write.
        return m_client.Exchange(window, request, true);
    }

    // The pid sits in the upper 32 bits of the broker window handle: a handle of
    // 0x0000303900000007 gives pid 12345.
    pid_t BrokerPid() { return static_cast<pid_t>(static_cast<std::uint64_t>(GetBrokerWindow()) >> 32); }

    // Supplies Home() and Root(). The vault lives under Home(), and the outside folders are made
    // under Root().
    test::ScopedUserEnvironment m_env;
    fs::path m_vault;
    TQlBroker m_client;  // the raw exchanges' own
};

// The most memory a process has held, in KiB.
long PeakMemoryKiB(pid_t pid) {
    // Reads the high-water mark from the process's status file. A line "VmHWM:   5120 kB" yields
    // 5120, since stol skips the spaces after the six-character label and stops at " kB". -1 means
    // no such line was read.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Lists a folder's entry names without . and .., which directory_iterator never yields, to compare
// with what a broker search returns.
std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

TEST_F(BrokerTest, EveryKindOfCommandGoesThroughTheBroker) {
    const TBrokerWindow window = GetBrokerWindow();
    ASSERT_NE(window, 0);
    // The pid in the window's high bits must not be this test's own: the broker runs as a separate
    // process.
    EXPECT_NE(static_cast<pid_t>(static_cast<std::uint64_t>(window) >> 32), ::getpid());
    // This count of exchanges the broker answered is checked at the end to show each call went to
    // the broker.
    const std::uint64_t before = BrokerExchangesAnswered();

    // Commands with an answer, with short and long strings.
    const fs::path data = m_vault / "data" / "default";
    // The nested folders don't exist yet, and the thumb folder is reused for the PNG below.
    EXPECT_TRUE(BrokerForceDirectories((m_vault / "a" / "default" / "thumb" / "s").string()));
    EXPECT_TRUE(fs::is_directory(m_vault / "a" / "default" / "thumb" / "s"));
    // Over 70000 bytes, with a NUL inside the final three chars, so a long string with an embedded
    // zero must come back byte for byte.
    const std::string text = "{\"rows\":[" + std::string(70000, 'r') + std::string("\0]}", 3);
    BrokerSaveText((data / "contents.js").string(), text);
    EXPECT_EQ(test::ReadFile(data / "contents.js"), text);
    struct stat st {};
    ASSERT_EQ(::stat((data / "contents.js").c_str(), &st), 0);
    // The age is compared as a DOS date-time derived from the file's modification time in
    // nanoseconds.
    EXPECT_EQ(BrokerFileAge((data / "contents.js").string()),
              DosDateTimeFromNs(st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec));
    // A folder has no file age, and the broker answers 0.
    EXPECT_EQ(BrokerFileAge(data.string()), 0u);
    EXPECT_TRUE(BrokerOpenFile((data / "contents.js").string(), OPEN_EXISTING));
    EXPECT_FALSE(BrokerOpenFile((data / "missing.js").string(), OPEN_EXISTING));
    // The copy folder doesn't exist yet, and the copy still succeeds into it.
    EXPECT_TRUE(BrokerCopyFile((data / "contents.js").string(), (m_vault / "copy" / "contents.js").string()));
    EXPECT_EQ(test::ReadFile(m_vault / "copy" / "contents.js"), text);
    EXPECT_TRUE(BrokerDeleteFile((m_vault / "copy" / "contents.js").string()));
    EXPECT_FALSE(fs::exists(m_vault / "copy" / "contents.js"));

    // Registry writes, answered by the message result alone.
    platform::Registry reg;
    // Each registry write reports only success. Values are then read back straight from the local
    // registry.
    EXPECT_TRUE(BrokerRegWriteInteger(reg, kKey, "Sounds", 0));
    EXPECT_TRUE(BrokerRegWriteString(reg, kKey, "WebBrowser", "/usr/bin/firefox"));
    EXPECT_TRUE(BrokerRegWriteFloat(reg, kKey, "BackupLastCheck", 45000.5));
    BrokerRegWriteValueNames(reg, kKey + std::string("\\Ignore"), {"example.com", "*.example.org"});
    EXPECT_EQ(reg.ReadInteger(kKey, "Sounds"), 0);
    EXPECT_EQ(reg.ReadString(kKey, "WebBrowser"), "/usr/bin/firefox");
    EXPECT_EQ(reg.ReadFloat(kKey, "BackupLastCheck"), 45000.5);
    EXPECT_EQ(reg.ReadString(kKey + std::string("\\Ignore"), "*.example.org"), "");
    EXPECT_TRUE(BrokerRegDeleteKey(reg, kKey + std::string("\\Ignore")));
    EXPECT_FALSE(reg.KeyExists(kKey + std::string("\\Ignore")));
    // A second delete of the key that is already gone reports failure.
    EXPECT_FALSE(BrokerRegDeleteKey(reg, kKey + std::string("\\Ignore")));

    // A stream.
    QImage image(20, 20, QImage::Format_ARGB32);
    // A half-transparent red checks that the alpha survives the PNG round trip at a sampled pixel.
    image.fill(qRgba(200, 10, 10, 128));
    const fs::path icon = m_vault / "a" / "default" / "thumb" / "s" / "0123456789ABCDEF0123456789ABCDEF";
    EXPECT_TRUE(BrokerSavePNG(image, icon.string()));
    // The file has no extension, so the format is named when reading it back.
    const QImage back(QString::fromStdString(icon.string()), "PNG");
    EXPECT_EQ(back.size(), image.size());
    EXPECT_EQ(back.pixel(3, 3), image.pixel(3, 3));

    // A search with continuations gives what the folder holds.
    for (const char* name : {"1.js", "2.js", "3.js", ".hidden"})
        test::WriteFile(data / name, name);
    // A hidden file and a subfolder make the search show dot-files and mark folders with
    // faDirectory.
    fs::create_directory(data / "sub");
    std::set<std::string> found;
    TSearchRec rec;
    // The window is taken once and passed to every FindNext of this search.
    const TBrokerWindow scan = GetBrokerWindow();
    // rc 0 means an entry came back, and any other value ends the loop.
    for (int rc = BrokerFindFirst((data / "*").string(), faAnyFile, rec); rc == 0;
         rc = BrokerFindNext(scan, rec)) {
        found.insert(rec.Name);
        if (rec.Name == "1.js") {
            // Size 4 is the length of the file's text, which is its own name "1.js".
            EXPECT_EQ(rec.Size, 4);
            EXPECT_EQ(rec.Attr & faDirectory, 0);
        }
        if (rec.Name == "sub") {
            EXPECT_NE(rec.Attr & faDirectory, 0);
        }
    }
    BrokerFindClose(rec);
    // The folder now holds seven entries: the keys file, contents.js, the four written files and
    // sub.
    EXPECT_EQ(found, NamesIn(data));

    // An exception in the broker: the write fails there and here.
    EXPECT_THROW(BrokerSaveText((m_vault / "no" / "such" / "folder.js").string(), "x"), EQuillet);

    // Every one of those was answered by the broker, none done here instead.
    EXPECT_EQ(BrokerExchangesAnswered() - before, 27u);
}

TEST_F(BrokerTest, RefusesWhatLiesOutsideItsFoldersAndChangesNothing) {
    // This folder sits under the test root beside the home, outside the vault.
    const fs::path outside = m_env.Root() / "outside";
    fs::create_directory(outside);
    // A link inside the vault to the outside folder lets a path that starts in the vault lead out.
    fs::create_directory_symlink(outside, m_vault / "link");

    // There are three ways out: a plain outside path, a .. step up from the vault, and the
    // in-vault link. Each save must be refused.
    for (const fs::path& target : {outside / "a.txt", m_vault / ".." / "b.txt", m_vault / "link" / "c.txt"})
        EXPECT_FALSE(Exchange(bcSaveText, {target.string(), "text"}, true)) << target;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(m_env.Home() / "b.txt"));
    // Making folders, copying a vault file out and searching outside are refused the same way, and
    // the folder stays empty.
    EXPECT_FALSE(Exchange(bcForceDirectories, {(outside / "dir").string()}, true));
    EXPECT_FALSE(Exchange(
        bcCopyFile, {(m_vault / "data/default/encryptionKeys.js").string(), (outside / "k").string()}, true));
    EXPECT_FALSE(Exchange(bcFindFirst, {(outside / "*").string()}, true, 1, faAnyFile));
    // This FindNext carries 12345 in slot 2 as the search handle.
    EXPECT_FALSE(Exchange(bcFindNext, {"", "x"}, true, 2, 12345));  // a handle never handed out
    EXPECT_TRUE(fs::is_empty(outside));

    platform::Registry reg;
    // Registry writes await no reply record, so false here is the refusal in the message result.
    // Other keys are refused, and so is a longer key name that merely starts with the Quillet one.
    EXPECT_FALSE(Exchange(bcRegWriteString, {"Software\\Other", "Value", "x"}, false));
    EXPECT_FALSE(Exchange(bcRegWriteString, {"Software\\Tamberworks\\QuilletX", "Value", "x"}, false));
    EXPECT_FALSE(reg.KeyExists("Software\\Other"));
    // Deleting the Quillet key itself is refused.
    EXPECT_FALSE(Exchange(bcRegDeleteKey, {kKey}, true));
    // The Location may only name another vault.
    EXPECT_FALSE(Exchange(bcRegWriteString, {kKey, "location", outside.string()}, false));
    // outside has no vault layout, so naming it is refused, here with the value name in lower
    // case, and Location keeps the fixture's vault.
    EXPECT_EQ(reg.ReadString(kKey, "Location"), m_vault.string());
    // A second vault under Dropbox, with a mixed-case extension, is accepted as the new Location.
    const fs::path other = MakeVault(m_env.Home() / "Dropbox" / "Other.TamberKeychain");
    EXPECT_TRUE(Exchange(bcRegWriteString, {kKey, "Location", other.string()}, false));
    EXPECT_EQ(reg.ReadString(kKey, "Location"), other.string());

    // The private temporary folder is served.
    EXPECT_TRUE(Exchange(bcSaveText, {platform::PrivateTempFolder() + "/note.txt", "n"}, true));
    // The broker wrote the note in the private temp folder, which lies outside the vault.
    EXPECT_TRUE(fs::exists(platform::PrivateTempFolder() + "/note.txt"));

    // A refusal makes the client do the work itself (here it may).
    EXPECT_TRUE(BrokerRegWriteString(reg, "Software\\Other", "Value", "direct"));
    // The helper reported success after the broker refused, and the value is present, written by
    // this process.
    EXPECT_EQ(reg.ReadString("Software\\Other", "Value"), "direct");
}

namespace {

// The socket wire as message_window.h describes it.
struct WireHeader {
    // Ten fields of 4+4+8+4+4+8+8+8+4+4 bytes, each at an offset fitting its alignment, leave no
    // padding: 56 in all.
    std::uint32_t magic, kind;
    std::uint64_t target;
    std::uint32_t msg, hasData;
    std::uint64_t wParam;
    std::int64_t lParam;
    std::uint64_t dataType;
    std::uint32_t dataLength, reserved;
};
// This pins the layout, since the header goes on the wire as the struct's raw bytes.
static_assert(sizeof(WireHeader) == 56);

// In a child process, optionally as user 65534 (keeping only the right to
// reach root's 0700 folders), sends one WM_COPYDATA frame to the socket.
// Exit: 0 closed without an answer, 1 answered, 77 the uid cannot be changed.
int SendRawFrame(const std::string& socketPath, const TBrokerMessage& request, bool asOtherUser) {
    // The child does all the work and leaves through _exit, so this copy of the test process runs
    // none of gtest's exit handlers. The parent reads only the exit code.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (asOtherUser) {
            // Keeping capabilities across the uid change lets the child, as 65534, set its
            // effective set to CAP_DAC_OVERRIDE alone. caps[0] covers capabilities 0 to 31, where
            // that bit lies.
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct caps[2]{};
            // Any failure to drop the ids or read capabilities exits 77, which the test turns into
            // a skip.
            if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0 || ::syscall(SYS_capget, &header, caps) != 0)
                ::_exit(77);
            caps[0].effective = 1u << CAP_DAC_OVERRIDE;
            if (::syscall(SYS_capset, &header, caps) != 0)
                ::_exit(77);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The zeroed address keeps its last byte as terminator, and the caller has checked the
        // path is shorter than sun_path.
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        // A failed connect exits 77 for the other user and 3 for this one.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(asOtherUser ? 77 : 3);
        // The fields follow declaration order. dataLength is the size of the message record after
        // the header, and target and wParam are 0.
        WireHeader h{0x574D4C51, 1, 0, 0x004A, 1, 0, 0, 0, sizeof request, 0};
        std::string frame(reinterpret_cast<const char*>(&h), sizeof h);
        // The frame is the header followed by the raw bytes of the TBrokerMessage.
        frame.append(reinterpret_cast<const char*>(&request), sizeof request);
        (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        WireHeader answer{};
        // It waits up to 10 seconds. A full reply header of kind 3 exits 1, any other kind exits
        // 2, and silence or a short read exits 0.
        if (::poll(&p, 1, 10000) == 1 && ::recv(fd, &answer, sizeof answer, MSG_WAITALL) == sizeof answer)
            ::_exit(answer.kind == 3 ? 1 : 2);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 means the child did not exit normally, for example if a signal ended it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(BrokerTest, APeerOfAnotherUserIsRefused) {
    // Changing uid needs root, so without it the test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a process of another user needs root (setresuid and CAP_DAC_OVERRIDE)";
    ASSERT_NE(GetBrokerWindow(), 0);
    std::string socketPath;
    const std::string folder = platform::RuntimeSubFolder("windows");
    // The socket is the entry in the runtime windows folder whose name starts with TFrmQlBroker@.
    // The last one listed wins.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("TFrmQlBroker@", 0) == 0)
            socketPath = entry.path().string();
    }
    ASSERT_FALSE(socketPath.empty());
    // A shorter path lets SendRawFrame copy it whole with room for the terminator.
    ASSERT_LT(socketPath.size(), sizeof(sockaddr_un::sun_path));

    // Builds a bcSaveText record for the given file with the text "written". Each caller keeps its
    // own mappings while the frame is sent.
    auto request = [](const fs::path& file, TBrokerMappings& mappings) {
        TBrokerMessage m = NewBrokerMessage();
        m.Command = bcSaveText;
        m.Count = 2;
        PutBrokerString(m.Params[0], file.string(), mappings);
        PutBrokerString(m.Params[1], "written", mappings);
        return m;
    };
    // The same frame from this user is served (the reply window 0 takes no reply).
    TBrokerMappings mine;
    // Exit 1: this user's frame got an answer of kind 3, and the file was written.
    EXPECT_EQ(SendRawFrame(socketPath, request(m_vault / "mine.txt", mine), false), 1);
    EXPECT_EQ(test::ReadFile(m_vault / "mine.txt"), "written");

    TBrokerMappings theirs;
    const int rc = SendRawFrame(socketPath, request(m_vault / "theirs.txt", theirs), true);
    if (rc == 77)
        GTEST_SKIP() << "this system does not let a test process change its uid";
    // Exit 0: the other user's connection closed without an answer, and no file appeared.
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(fs::exists(m_vault / "theirs.txt"));
}

TEST_F(BrokerTest, EndsWithItsLastClient) {
    // A client process that dies without closing the broker.
    const pid_t pid = ::fork();
    // The child makes one Broker call, exits with its result and never calls CloseBroker.
    if (pid == 0)
        ::_exit(BrokerForceDirectories((m_vault / "from-child").string()) ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::is_directory(m_vault / "from-child"));
    // This is the same 60-second wait as TearDown, but nothing closed the broker here, so it must
    // end on its own after the child is gone.
    for (int i = 0; i < 1200 && platform::NamedMutex::Exists("QuilletBroker"); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(platform::NamedMutex::Exists("QuilletBroker"));
}

TEST_F(BrokerTest, NeverServesTheSettingsNorAFolderAClientNamedInThem) {
    platform::Registry reg;
    // The config folder holds the settings hive HKCU.ini.
    const std::string config = platform::ConfigFolder();
    // The hive's bytes as they were, compared at the end to show no write landed.
    const std::string hive = test::ReadFile(config + "/HKCU.ini");
    // A new hive naming $HOME as the vault, written with the plain file command.
    const std::string evil = "[Software]\nTamberworks\\Quillet\\Location=" + m_env.Home().string() + "\n";
    // The targets are the hive, a new file beside it, lock files in the config and runtime
    // folders, and a .lock in the vault's data folder. Every save is refused.
    for (const std::string& target : {config + "/HKCU.ini", config + "/note.txt", config + "/.HKCU.lock",
                                      platform::RuntimeFolder() + "/QuilletBroker.lock",
                                      (m_vault / "data" / "default" / ".lock").string()})
        EXPECT_FALSE(Exchange(bcSaveText, {target, evil}, true)) << target;
    // Deleting the hive and searching the config folder are refused as well.
    EXPECT_FALSE(Exchange(bcDeleteFile, {config + "/HKCU.ini"}, true));
    EXPECT_FALSE(Exchange(bcFindFirst, {config + "/*"}, true, 1, faAnyFile));
    EXPECT_EQ(test::ReadFile(config + "/HKCU.ini"), hive);
    EXPECT_FALSE(fs::exists(config + "/note.txt"));
    EXPECT_FALSE(fs::exists(m_vault / "data" / "default" / ".lock"));

    // A Location that reached the settings some other way widens nothing.
    ASSERT_TRUE(reg.WriteString(kKey, "Location", m_env.Home().string()));
    // With Location now naming the home itself, the shell start-up file and the SSH key file there
    // are still refused.
    fs::create_directories(m_env.Home() / ".ssh");
    EXPECT_FALSE(Exchange(bcSaveText, {(m_env.Home() / ".bashrc").string(), "x"}, true));
    EXPECT_FALSE(Exchange(bcSaveText, {(m_env.Home() / ".ssh" / "authorized_keys").string(), "x"}, true));
    EXPECT_FALSE(fs::exists(m_env.Home() / ".bashrc"));
    EXPECT_FALSE(fs::exists(m_env.Home() / ".ssh" / "authorized_keys"));
}

TEST_F(BrokerTest, ActsOnTheCheckedPathAndNeverThroughALinkAtTheEnd) {
    const fs::path data = m_vault / "data" / "default";
    const fs::path item = data / "item.js";
    test::WriteFile(item, "item");
    const fs::path outside = m_env.Root() / "outside";
    fs::create_directory(outside);
    fs::create_symlink(item, outside / "link");   // outside, naming a vault file
    fs::create_symlink(item, data / "alias.js");  // inside, naming a vault file

    // Both links name the same vault file. Delete, save and open-with-create through either one
    // are refused, and each stays a link.
    for (const fs::path& link : {outside / "link", data / "alias.js"}) {
        EXPECT_FALSE(Exchange(bcDeleteFile, {link.string()}, true)) << link;
        EXPECT_FALSE(Exchange(bcSaveText, {link.string(), "over"}, true)) << link;
        // CREATE_ALWAYS goes in slot 1 as the open mode.
        EXPECT_FALSE(Exchange(bcOpenFile, {link.string()}, true, 1, CREATE_ALWAYS)) << link;
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    }
    // The vault file behind both links keeps its text.
    EXPECT_EQ(test::ReadFile(item), "item");

    // A folder link on the way is resolved once, and the work lands where it was checked.
    fs::create_directory_symlink(data, outside / "folder");
    // outside/folder links to the vault's data folder, so this path resolves to data/new.js and is
    // accepted, and the file is read back there.
    EXPECT_TRUE(Exchange(bcSaveText, {(outside / "folder" / "new.js").string(), "new"}, true));
    EXPECT_EQ(test::ReadFile(data / "new.js"), "new");
}

TEST_F(BrokerTest, RefusesATextThatNeverArrived) {
    // The file starts with known text, which must survive both refused saves.
    const fs::path file = m_vault / "data" / "default" / "contents.js";
    test::WriteFile(file, "{\"rows\":[]}");
    TBrokerMappings mappings;
    TBrokerMessage request = NewBrokerMessage();
    request.Command = bcSaveText;
    request.Count = 2;
    // Len says 10 bytes, and neither an atom nor a mapping carries them.
    ASSERT_TRUE(PutBrokerString(request.Params[0], file.string(), mappings));
    // Slot 1 claims 10 bytes but carries no string.
    request.Params[1].Len = 10;
    EXPECT_FALSE(ExchangeRecord(request));
    // A long text whose mapping has gone.
    ASSERT_TRUE(PutBrokerString(request.Params[0], file.string(), mappings));
    request.Params[1].Len = 5000;
    // Len claims 5000 bytes, and the atom names a mapping this test never creates.
    request.Params[1].Atom = platform::GlobalAtoms::Add("{00000000-0000-0000-0000-000000000001}", true);
    EXPECT_FALSE(ExchangeRecord(request));
    EXPECT_EQ(test::ReadFile(file), "{\"rows\":[]}");
}

TEST_F(BrokerTest, BoundsEachSlotBeforeCopyingIt) {
    const fs::path file = m_vault / "data" / "default" / "contents.js";
    // A first bcFileAge exchange must be answered, so the peak read next is taken after the broker
    // has served a request.
    ASSERT_TRUE(ExchangeRecord([&] {
        TBrokerMappings none;
        TBrokerMessage m = NewBrokerMessage();
        m.Command = bcFileAge;
        PutBrokerString(m.Params[0], file.string(), none);
        return m;
    }()));
    const long before = PeakMemoryKiB(BrokerPid());
    ASSERT_GT(before, 0);

    // Sparse mappings: they cost nothing until someone copies them.
    const std::size_t huge = 1536u * 1024 * 1024;
    // huge is 1536 × 1024 × 1024 = 1610612736 bytes, below the int32 maximum of 2147483647, so Len
    // stays positive.
    auto pathMapping = platform::FileMapping::Create("{10000000-0000-0000-0000-000000000000}", huge);
    auto textMapping =
        platform::FileMapping::Create("{20000000-0000-0000-0000-000000000000}", kMaxBrokerLength + 2);
    ASSERT_TRUE(pathMapping && textMapping);
    // Points a slot at a mapping through an atom of its name and claims length bytes, bypassing
    // PutBrokerString.
    const auto mapped = [](TBrokerParam& param, const platform::FileMapping& mapping, std::size_t length) {
        param.Len = static_cast<std::int32_t>(length);
        param.Atom = platform::GlobalAtoms::Add(mapping.Name(), true);
    };
    TBrokerMappings mappings;
    TBrokerMessage hugePath = NewBrokerMessage();
    hugePath.Command = bcSaveText;
    // A path of 1.5 GiB in slot 0 must be refused.
    mapped(hugePath.Params[0], *pathMapping, huge);
    PutBrokerString(hugePath.Params[1], "x", mappings);
    EXPECT_FALSE(ExchangeRecord(hugePath));

    TBrokerMessage hugeText = NewBrokerMessage();
    hugeText.Command = bcSaveText;
    PutBrokerString(hugeText.Params[0], file.string(), mappings);
    // The mapping holds kMaxBrokerLength + 2 bytes while Len claims kMaxBrokerLength + 1, one past
    // the limit, so only the length check can refuse it.
    mapped(hugeText.Params[1], *textMapping, kMaxBrokerLength + 1);
    EXPECT_FALSE(ExchangeRecord(hugeText));

    // Neither save created the file.
    EXPECT_FALSE(fs::exists(file));
    // The peak may grow by less than 64 × 1024 KiB, 64 MiB, far below the 1.5 GiB that copying the
    // path slot would take.
    EXPECT_LT(PeakMemoryKiB(BrokerPid()) - before, 64 * 1024);
}

namespace {

// Runs the body on a thread of its own with a large stack: deep nesting needs it.
void OnLargeStack(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The attributes ask for 512 MiB of stack and are used for the one thread made below.
    pthread_attr_setstacksize(&attr, 512u * 1024 * 1024);
    pthread_t thread;
    // The body is copied to the heap and handed to the thread, which owns it through unique_ptr
    // and frees it when the body returns.
    auto* copy = new std::function<void()>(body);
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                      (*f)();
                      return nullptr;
                  },
                  copy),
              0);
    // Joining before return keeps every reference the body captured from the caller valid while it
    // runs.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

// Requests of several threads at once (a scan's readers) each get their own
// answer, never another thread's.
TEST_F(BrokerTest, ThreadsAskingAtOnceEachGetTheirOwnAnswer) {
    const fs::path data = m_vault / "data" / "default";
    constexpr int kThreads = 8;
    std::vector<std::string> files;
    std::vector<std::uint32_t> ages;
    for (int i = 0; i < kThreads; ++i) {
        files.push_back((data / ("age" + std::to_string(i))).string());
        test::WriteFile(files.back(), "x");
        // A day apart: every file has an age of its own.
        fs::last_write_time(files.back(),
                            fs::file_time_type::clock::now() - std::chrono::hours(24 * (i + 1)));
        // Ages are first taken one at a time, as the expected answers.
        ages.push_back(BrokerFileAge(files.back()));
    }
    // The eight ages must differ. DOS date-times step in 2 seconds, so files a day apart stay
    // apart.
    ASSERT_EQ(std::set<std::uint32_t>(ages.begin(), ages.end()).size(), std::size_t{kThreads});
    const std::uint64_t before = BrokerExchangesAnswered();
    // One counter per thread means no two threads write the same element.
    std::vector<int> wrong(kThreads, 0);
    {
        // Each thread asks 100 times about its own file. The jthreads join when this block ends,
        // before wrong is checked.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int n = 0; n < 100; ++n)
                    if (BrokerFileAge(files[t]) != ages[t])
                        ++wrong[t];
            });
    }
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    EXPECT_GT(BrokerExchangesAnswered(), before);  // the broker answered at least some
}

TEST_F(BrokerTest, ARequestSentWhileItsReplyIsPendingIsRefused) {
    const TBrokerWindow broker = GetBrokerWindow();
    ASSERT_NE(broker, 0);
    const std::string keys = (m_vault / "data" / "default" / "encryptionKeys.js").string();
    // depth counts handlers running at once, deepest keeps the maximum, and nestedAnswers collects
    // the results of sends made inside a handler.
    int depth = 0, deepest = 0;
    std::vector<std::int64_t> nestedAnswers;
    std::optional<std::int64_t> outer;

    // Runs on a large stack because each nested send from a handler would add frames, up to 3000
    // deep, if the broker kept answering.
    OnLargeStack([&] {
        platform::MessageWindow replyWindow;
        const auto send = [&] {
            TBrokerMappings mappings;
            TBrokerMessage m = NewBrokerMessage();
            m.Command = bcFileAge;
            m.Count = 1;
            PutBrokerString(m.Params[0], keys, mappings);
            // SendCopyData waits up to 30 seconds and returns an optional result. value_or(-1)
            // below marks a send that gave none.
            return platform::SendCopyData(static_cast<platform::WindowHandle>(broker), replyWindow.Handle(),
                                          0, {reinterpret_cast<const std::uint8_t*>(&m), sizeof m}, 30s);
        };
        // A client that answers every reply with a new request.
        replyWindow.OnMessage = [&](const platform::WindowMessage&) -> std::int64_t {
            deepest = std::max(deepest, ++depth);
            // Stopping at depth 3000 ends the chain even if the broker answered every nested
            // request.
            if (depth < 3000)
                nestedAnswers.push_back(send().value_or(-1));
            --depth;
            return 1;
        };
        outer = send();
    });
    // Traced: the outer send's reply runs the handler once, at depth 1. Its nested send returns 0
    // and brings no reply, so deepest stays 1, nestedAnswers holds that one 0, and the outer send
    // gets 1.
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(nestedAnswers, std::vector<std::int64_t>{0});
    // The broker is still there for the next request.
    const std::uint64_t before = BrokerExchangesAnswered();
    // A new request afterwards is answered and counted exactly once.
    EXPECT_NE(BrokerFileAge(keys), 0u);
    EXPECT_EQ(BrokerExchangesAnswered(), before + 1);
}

TEST_F(BrokerTest, OpenSearchesAreCappedPerClient) {
    const fs::path data = m_vault / "data" / "default";
    // Opens a search over the data folder, and when it is answered reads the reply's slot 2
    // string.
    const auto findFirst = [&] {
        const bool answered = Exchange(bcFindFirst, {(data / "*").string()}, true, 1, faAnyFile);
        if (answered)
            ReadBrokerString(m_client.Reply.Params[2]);
        return answered;
    };
    int answered = 0;
    // Of 200 tries, exactly 64 searches are answered for this client, and the rest are refused.
    for (int i = 0; i < 200; ++i)
        answered += findFirst() ? 1 : 0;
    EXPECT_EQ(answered, 64);

    // Closing one makes room for one.
    TBrokerMessage close = NewBrokerMessage();
    close.Command = bcFindClose;
    close.Params[2].IntValue = 1;
    EXPECT_TRUE(m_client.Exchange(GetBrokerWindow(), close, false));
    EXPECT_TRUE(findFirst());
    EXPECT_FALSE(findFirst());

    // Saves still go through the broker, and a search the broker refuses is made here.
    const std::uint64_t before = BrokerExchangesAnswered();
    BrokerSaveText((data / "contents.js").string(), "{}");
    // The save is still counted as answered while searches sit at the cap.
    EXPECT_EQ(BrokerExchangesAnswered(), before + 1);
    TSearchRec rec;
    ASSERT_EQ(BrokerFindFirst((data / "*.js").string(), faAnyFile, rec), 0);
    // The counter did not move, yet rc is 0: the refused search was done by this process.
    EXPECT_EQ(BrokerExchangesAnswered(), before + 1);
    BrokerFindClose(rec);
}

TEST_F(BrokerTest, ABrokerThatFailsLeavesTheWorkToTheClient) {
    // A broker that answers every request with "failed", in a process of its own.
    const std::string command = QUILLET_PYTHON " " QUILLET_FAILING_BROKER " " + platform::RuntimeFolder();
    // The script gets the runtime folder as its argument.
    FILE* broker = ::popen(command.c_str(), "r");
    ASSERT_NE(broker, nullptr);
    char ready[16] = {};
    // The script's first line must read "ready" before any Broker call is made.
    ASSERT_NE(std::fgets(ready, sizeof ready, broker), nullptr);
    ASSERT_STREQ(ready, "ready\n");

    const fs::path data = m_vault / "data" / "default";
    const std::uint64_t before = BrokerExchangesAnswered();
    // No exception and the file written: after the failed answer, this process does the save.
    EXPECT_NO_THROW(BrokerSaveText((data / "contents.js").string(), "{\"rows\":[]}"));
    EXPECT_EQ(test::ReadFile(data / "contents.js"), "{\"rows\":[]}");
    EXPECT_TRUE(BrokerForceDirectories((m_vault / "a" / "default").string()));
    EXPECT_TRUE(fs::is_directory(m_vault / "a" / "default"));
    const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_TRUE(BrokerSaveStream((data / "stream.bin").string(), bytes));
    EXPECT_EQ(test::ReadFile(data / "stream.bin"), std::string("\1\2\3"));
    EXPECT_TRUE(BrokerDeleteFile((data / "stream.bin").string()));
    EXPECT_FALSE(fs::exists(data / "stream.bin"));
    // Each was answered there, and done here.
    EXPECT_EQ(BrokerExchangesAnswered() - before, 4u);

    // Closed before pclose, which waits for the script's process to end.
    CloseBroker();
    ::pclose(broker);
}

namespace {

// A confined process lists its vault through the broker's folder search, and
// gets what a direct scan gets.
TEST_F(BrokerTest, ScansListTheVaultThroughTheBroker) {
    const fs::path folder = m_vault / "data" / "default";
    std::set<std::string> written;
    for (int i = 0; i < 300; ++i) {  // enough for the scan's reader threads
        char id[33];
        // IDs are i + 1 as 32 upper-case hex digits, so i = 0 gives 31 zeros and a 1.
        std::snprintf(id, sizeof id, "%032X", i + 1);
        test::WriteFile(folder / (std::string(id) + ".quillet"),
                        std::string("{\"uuid\":\"") + id +
                            "\",\"typeName\":\"webforms.WebForm\",\"title\":\"T\"" +
                            (i % 3 ? "" : ",\"trashed\":true") + "}");
        if (i % 3)
            written.insert(id);
    }
    // These caches are made fresh for this scan.
    TQlVaultCaches cold;
    auto engine = NewVaultEngine();
    TQlKeychainScans scans(m_vault.string(), *engine, cold, [] { return true; });
    const std::uint64_t answered = BrokerExchangesAnswered();
    std::set<std::string> listed;
    for (const TQlKeychainItem& item : scans.ListItems("webforms"))
        listed.insert(item.uuid);
    // ListItems leaves trashed items out, so the list equals the 200 untrashed IDs.
    EXPECT_EQ(listed, written);
    EXPECT_GT(BrokerExchangesAnswered(), answered);  // the search went through the broker
    // The trashed count is the other 100.
    EXPECT_EQ(scans.CountItemsByTrashed(true), 100);
}

}  // namespace
