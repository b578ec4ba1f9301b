/*
 * Tests the item layer against a real vault folder. The fixture writes item files and the
 * contents.js index, opens them through the item classes, edits and saves them, and checks the
 * result through a fresh vault object and through Python and openssl peers that parse and decrypt
 * the files themselves. Edits outside a TQlItemUpdate save at once; inside one they wait for
 * Commit, and Discard or an uncommitted exit drops them. Many tests meet another process at save
 * time: a held vault, a rewritten or damaged file, or a secure part that will not decrypt. In each
 * case nothing may be written, and the change is kept or dropped as the scope decides.
 */
#include "vault/items/ql_items.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/support/child_process.h"
#include "tests/support/direct_proxy.h"
#include "tests/support/event_loop.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/peer_tools.h"
#include "tests/support/test_env.h"
#include "tests/support/vault_holder.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/crypt/password_generator.h"
#include "vault/files/file_cache.h"
#include "vault/files/vault_lock.h"
#include "vault/items/open_contents.h"
#include "vault/net/proxy.h"
#include "vault/net/thumbs.h"
#include "vault/scan/keychain_scans.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/script_engine.h"
#include "vault/script/vault_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

using test::FileOf;
using test::Python;
using test::ReadFile;
using test::RunPeer;
using test::TempDir;
using test::WriteFile;

// A vault folder with an engine whose two levels are unlocked with known keys.
class TestVault : public IQlItemVault {
public:
    // Creates the item folder the fixture writes into, then fills the engine's keychain.keyIDs and
    // keychain.encryptionKey objects for both levels. Items can then encrypt and decrypt with
    // known ids and keys without any unlock step.
    TestVault(const std::string& path, TQlSettings& settings) : m_settings(settings), m_path(path) {
        std::filesystem::create_directories(path + "/data/default");
        IQlObjectPtr ids, keys;
        m_engine->EvalObject("keychain.keyIDs", ids);
        m_engine->EvalObject("keychain.encryptionKey", keys);
        ids->SetStringA("SL5", sl5ID);
        ids->SetStringA("SL3", sl3ID);
        keys->SetStringA("SL5", sl5Key);
        keys->SetStringA("SL3", sl3Key);
    }
    TQlScriptEngine& GetEngine() override { return *m_engine; }
    TQlCrypt& GetCrypt() override { return m_crypt; }
    std::string GetPath() const override { return m_path; }
    bool Locked() const override { return false; }
    bool RequestUnlock() override { return true; }
    IQlMissingFilePrompt* MissingFilePrompt() const override { return prompt; }
    // With no override, each call builds a new proxy settings object from the stored settings.
    std::shared_ptr<IQlProxySettings> ProxySettings() const override {
        return proxy ? proxy : CreateProxySettings(m_settings);
    }
    TQlSettings& Settings() const override { return m_settings; }
    TQlVaultCaches& Caches() override { return m_caches; }
    TQlLiveItems& LiveItems() override { return m_liveItems; }
    TVaultLockWait InUseWait() const override { return inUseWait; }

    IQlMissingFilePrompt* prompt = nullptr;  // none gives up at once
    // The Items fixture replaces this with its in-use clock's wait.
    TVaultLockWait inUseWait = VaultLockSleep;
    std::shared_ptr<IQlProxySettings> proxy = nullptr;  // none: the stored settings
    const std::string sl5ID = "11111111111111111111111111111111";
    const std::string sl3ID = "33333333333333333333333333333333";
    // The key holds both kinds of quote and a backslash. PeerSecure hands it to openssl as pass:
    // text, so a successful decryption there shows the key is used byte for byte.
    const std::string sl5Key = "level-five key 'with' \"quotes\" \\";
    const std::string sl3Key = "level three key";

private:
    TQlSettings& m_settings;
    TQlLiveItems m_liveItems;
    TQlVaultCaches m_caches;  // cold for each vault object
    std::string m_path;
    // m_engine is declared before m_crypt because m_crypt is built from *m_engine, and members are
    // built in declaration order.
    std::unique_ptr<TQlScriptEngine> m_engine = NewVaultEngine();
    TQlCrypt m_crypt{*m_engine};
};

class Items : public ::testing::Test {
protected:
    Items() {
        // Thumb downloads are off unless a test turns them on, as the icon test does after its
        // first location change.
        settings.Set(setting::DownloadThumbs, false);
        vault->inUseWait = inUseClock.Wait();
    }

    std::string VaultPath() const { return dir / "Test.tamberkeychain"; }
    std::string ItemPath(const std::string& uuid) const {
        return VaultPath() + "/data/default/" + uuid + ".quillet";
    }
    std::string Contents() const { return VaultPath() + "/data/default/contents.js"; }

    // An item file as the item factory writes it, with its secure part encrypted under SL5.
    std::string MakeItem(const std::string& typeName, const std::string& secureJson,
                         const std::string& extra = {}, std::string uuid = {}) {
        // An empty uuid means a fresh id, so callers can either make a new item or write under an
        // id they already hold.
        if (uuid.empty())
            uuid = NewGuidString();
        std::string encrypted;
        // With empty secureJson, the encrypted member holds nothing but the trailing NUL.
        if (!secureJson.empty())
            encrypted =
                EncodeBase64(ByteListToChars(vault->GetCrypt().EncryptItem(secureJson, vault->sl5ID)));
        // The encrypted text ends with an escaped NUL inside the JSON string, which the peers
        // strip before decoding. extra is pasted before the closing brace, so it must start with a
        // comma. The top-level securityLevel written here is what a save later moves into
        // openContents.
        WriteFile(ItemPath(uuid),
                  "{\"keyID\":\"" + vault->sl5ID + "\",\"locationKey\":\"example.com\",\"encrypted\":\"" +
                      encrypted + "\\u0000\",\"typeName\":\"" + typeName +
                      "\",\"location\":\"https://www.example.com/\",\"uuid\":\"" + uuid +
                      "\",\"updatedAt\":1600000000,\"createdAt\":1500000000,\"title\":\"Old\","
                      "\"contentsHash\":\"0\",\"securityLevel\":\"SL5\"" +
                      extra + "}");
        // rows gains one eight-column row per MakeItem call within a test, and contents.js is
        // rewritten with all of them. The newest item is therefore always the last row, and its
        // eighth column, N, turns to Y when the item is trashed.
        rows += std::string(rows.empty() ? "" : ",") + "[\"" + uuid + "\",\"" + typeName +
                "\",\"Old\",\"example.com\",1600000000,\"\",0,\"N\"]";
        WriteFile(Contents(), "[" + rows + "]");
        return uuid;
    }

    std::unique_ptr<TQlItem> Open(const std::string& uuid, const std::string& typeName, TestVault& v) {
        // The class is chosen from the type name, then AssignIndexRow ties the item to its row in
        // contents.js.
        const TQlItemClass* c = ItemClassOfTypeName(typeName);
        EXPECT_NE(c, nullptr);
        auto item = c->Create(v, uuid);
        item->AssignIndexRow();
        return item;
    }

    // The secure part of a saved file as openssl and Python read it.
    std::string PeerSecure(const std::string& uuid, const std::string& key, const std::string& expression) {
        const std::string file = ItemPath(uuid);
        // Python takes the encrypted member and strips its trailing NUL. openssl then decrypts it
        // as AES-128-CBC over single-line base64, deriving the key from the level key with MD5.
        // Each stage passes through a file made by FileOf, and the expression sees the plain bytes
        // as a[0].
        const std::string base64 =
            Python("__import__('json').loads(a[0].decode())['encrypted'].rstrip('\\0')", {file});
        const std::string plain = RunPeer({"openssl", "enc", "-d", "-aes-128-cbc", "-a", "-A", "-md", "md5",
                                           "-pass", "pass:" + key, "-in", FileOf(dir, "enc" + uuid, base64)});
        return Python("str(" + expression + ")", {FileOf(dir, "plain" + uuid, plain)});
    }

    // The expression sees the item file's contents as a[0] and the file's path as sys.argv[1].
    std::string PeerMember(const std::string& uuid, const std::string& expression) {
        return Python("str(" + expression + ")", {ItemPath(uuid)});
    }

    test::ScopedUserEnvironment env;
    TQlSettings settings;  // fresh for each test
    TempDir dir;
    std::string rows;
    // Drives the in-use waits of the vault's saves: another process's hold costs no time.
    test::InUseClock inUseClock;
    // Declared last because its initializer needs dir, through VaultPath, and keeps a reference to
    // settings; both are built by then.
    std::unique_ptr<TestVault> vault = std::make_unique<TestVault>(VaultPath(), settings);
};

TEST(ItemClasses, TypeNamesChooseTheClass) {
    // The cases show that matching ignores case and uses the start of the name: upper-case
    // WEBFORMS and webformsX still give the login class, and an unknown wallet kind falls back to
    // the wallet class. A name outside every group, or an empty one, gives null.
    const struct {
        const char* typeName;
        const TQlItemClass* cls;
    } cases[] = {
        {"wallet.financial.CreditCard", &QlWalletItemClass},
        {"wallet.onlineservices.Email", &QlAccountItemClass},
        {"wallet.computer.License", &QlSoftwareItemClass},
        {"wallet.computer.LicenseX", &QlSoftwareItemClass},
        {"wallet.nothing.Known", &QlWalletItemClass},
        {"WEBFORMS.WEBFORM", &QlLoginClass},
        {"webformsX", &QlLoginClass},
        {"securenotes.SecureNote", &QlNoteClass},
        {"identities.Identity", &QlIdentityClass},
        {"passwords.Password", &QlPasswordClass},
        {"system.folder.Regular", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ItemClassOfTypeName(c.typeName), c.cls) << c.typeName;
    ASSERT_EQ(KindImages().size(), 7u);
    EXPECT_EQ(KindImages()[0].Name, "LoginItem");
    EXPECT_EQ(KindImages()[6].Name, "PasswordItem");
}

TEST_F(Items, ScanRecordsFillTheColumnsAndKindsNameTheirCategory) {
    const std::pair<const char*, const char*> kinds[] = {
        {"webforms.WebForm", "Forms"},
        {"wallet.financial.CreditCard", "Wallet"},
        {"wallet.onlineservices.Email", "Accounts"},
        {"wallet.computer.License", "Software"},
        {"securenotes.SecureNote", "SecureNotes"},
        {"identities.Identity", "Identities"},
        {"passwords.Password", "Password"},
    };
    // A fresh folder id puts the seven items, one per kind, in a folder of their own, so the scan
    // returns exactly them.
    const std::string folder = NewGuidString();
    for (const auto& [typeName, category] : kinds)
        MakeItem(typeName, "{}", ",\"folderUuid\":\"" + folder + "\"");
    TQlKeychainScans scans(VaultPath(), vault->GetEngine(), vault->Caches(), [] { return false; });
    const TQlKeychainItems records = scans.ListItemsInFolder(folder);
    ASSERT_EQ(records.size(), std::size(kinds));
    for (const TQlKeychainItem& record : records) {
        SCOPED_TRACE(record.typeName);
        auto item = ItemClassOfTypeName(record.typeName)->Create(*vault, record.uuid);
        item->AssignKeychainItem(record);
        EXPECT_EQ(item->GetTypeName(), record.typeName);
        EXPECT_EQ(item->GetTitle(), u"Old");
        EXPECT_EQ(item->GetLocationKey(), u"example.com");
        EXPECT_EQ(item->GetFolderUuid(), folder);
        EXPECT_EQ(item->GetUpdatedAt(), UnixToLocalDateTime(1600000000));
        // Records are matched to kinds by type name, so the order in which the scan returns them
        // does not matter.
        for (const auto& [typeName, category] : kinds) {
            if (record.typeName == typeName) {
                EXPECT_EQ(item->GetCategoryName(), category);
            }
        }
    }
}

TEST_F(Items, EveryKindEditsSavesAndReadsBack) {
    const struct {
        const char* typeName;
        const char* secure;
        const char* field;
    } kinds[] = {
        {"webforms.WebForm", R"({"fields":[{"type":"T","name":"u","value":"me"}]})", "htmlName"},
        {"wallet.financial.CreditCard", R"({"ccnum":"4111"})", "ccnum"},
        {"wallet.onlineservices.Email", R"({"pop_password":"x"})", "pop_password"},
        {"wallet.computer.License", R"({"reg_code":"ABC"})", "reg_code"},
        {"securenotes.SecureNote", R"({"notesPlain":"old"})", "kept"},
        {"identities.Identity", R"({"firstname":"Ann"})", "firstname"},
        {"passwords.Password", R"({"password":"pw"})", "password"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.typeName);
        const std::string uuid = MakeItem(kind.typeName, kind.secure);
        {
            auto item = Open(uuid, kind.typeName, *vault);
            EXPECT_EQ(item->GetTitle(), u"Old");
            EXPECT_EQ(item->GetLocation(), u"https://www.example.com/");
            EXPECT_EQ(item->GetSecurityLevel(), "SL5");
            // Every edit, the move to SL3 included, is held by the update and written by the
            // single Commit, after which the item must be clean.
            TQlItemUpdate update(*item);
            item->SetTitle(u"Caf\u00e9 \"title\"");
            item->SetLocation(u"https://login.example.org/path");
            item->SetNotes(u"line one\r\nline two \u20ac");
            EXPECT_TRUE(item->SetSecureString(kind.field, u"n\u00e9w 'secret'"));
            item->SetSecurityLevel("SL3");
            EXPECT_EQ(ReadFile(ItemPath(uuid)).find("Caf"), std::string::npos);  // nothing written yet
            update.Commit();
            EXPECT_EQ(item->GetDirty(), 0);
        }
        // A fresh vault object reads what was saved.
        TestVault fresh(VaultPath(), settings);
        auto item = Open(uuid, kind.typeName, fresh);
        EXPECT_EQ(item->GetTitle(), u"Caf\u00e9 \"title\"");
        // The location key follows the new location; here the login host gives its parent domain.
        EXPECT_EQ(item->GetLocationKey(), u"example.org");
        EXPECT_EQ(item->GetLocation(), u"https://login.example.org/path");
        EXPECT_EQ(item->GetSecurityLevel(), "SL3");
        // Moving to SL3 also switches the key id the file names to the SL3 id.
        EXPECT_EQ(item->GetLevelKeyID(), vault->sl3ID);
        EXPECT_EQ(item->GetNotes(), u"line one\r\nline two \u20ac");
        EXPECT_EQ(item->GetSecureWideString(kind.field), u"n\u00e9w 'secret'");
        // Peers read the file: compact JSON, the level key decrypts, no top-level level.
        const std::string text = ReadFile(ItemPath(uuid));
        EXPECT_EQ(text.find(": "), std::string::npos);
        // MakeItem wrote securityLevel at the top level; after the save it may sit only inside
        // openContents.
        EXPECT_EQ(PeerMember(uuid, "'securityLevel' in __import__('json').loads(a[0])"), "False");
        EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['openContents']['securityLevel']"), "SL3");
        EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['encrypted'][-1] == '\\0'"), "True");
        // The field is compared as the hex of its UTF-8 bytes, so the accented letter must be
        // stored as UTF-8 and the quotes as plain characters. It must decrypt with the SL3 key
        // after the level change.
        EXPECT_EQ(PeerSecure(uuid, vault->sl3Key,
                             "__import__('json').loads(a[0].decode())['" + std::string(kind.field) +
                                 "'].encode('utf-8').hex()"),
                  "6ec3a977202773656372657427");
        EXPECT_EQ(PeerSecure(uuid, vault->sl3Key, "__import__('json').loads(a[0].decode())['notesPlain']"),
                  "line one\r\nline two \xE2\x82\xAC");
        // Swapping the item's file name in the path for contents.js reaches the index. Its last
        // row belongs to this item, since MakeItem appended it, and column 2 must hold the new
        // title as UTF-8.
        EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(open(sys.argv[1].replace('" + uuid +
                                       ".quillet','contents.js')).read())[-1][2]"),
                  "Caf\xC3\xA9 \"title\"");
    }
}

TEST_F(Items, PasswordSaveWritesStrengthAndHash) {
    const std::string uuid = MakeItem("passwords.Password", R"({"password":"p"})");
    auto item = Open(uuid, "passwords.Password", *vault);
    // SetPassword exists only on the password class, so the item is cast and must be one.
    auto* password = dynamic_cast<TQlPassword*>(item.get());
    ASSERT_NE(password, nullptr);
    // Outside an update the password is saved at once. The peers must then see a strength that is
    // not 0 and a contents hash other than the 0 that MakeItem wrote.
    password->SetPassword("Correct-Horse-7");
    EXPECT_EQ(password->GetPassword(), "Correct-Horse-7");
    EXPECT_NE(PeerMember(uuid, "__import__('json').loads(a[0])['openContents']['passwordStrength']"), "0");
    EXPECT_NE(PeerMember(uuid, "__import__('json').loads(a[0])['contentsHash']"), "0");
}

TEST_F(Items, SaveThatCannotWriteRaisesAndKeepsTheChangePending) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"n"})");
    // Both files are read before the edit, so their bytes can be compared after the failure.
    const std::string oldFile = ReadFile(ItemPath(uuid));
    const std::string oldIndex = ReadFile(Contents());
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    // Another process holds the vault for longer than a save waits.
    test::WhileAnotherProcessHoldsTheVault(Contents(),
                                           [&] { EXPECT_THROW(item->SetTitle(u"Unsaved"), EQuillet); });
    // The clock must show the whole wait that ends in giving up.
    EXPECT_EQ(inUseClock.Waited(), test::InUseClock::GaveUp());
    EXPECT_EQ(ReadFile(ItemPath(uuid)), oldFile);
    EXPECT_EQ(ReadFile(Contents()), oldIndex);
    // The failed save leaves the item dirty, so the plain Save below still has the title to write.
    EXPECT_NE(item->GetDirty(), 0);
    item->Save();
    EXPECT_EQ(item->GetDirty(), 0);
    EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['title']"), "Unsaved");

    // A damaged index is never overwritten.
    WriteFile(Contents(), "[[\"x\",");
    EXPECT_THROW(item->SetTitle(u"Again"), EQuillet);
    EXPECT_EQ(ReadFile(Contents()), "[[\"x\",");
}

TEST_F(Items, TrashingPadsShortRows) {
    // Rows of 5 to 8 columns are tried. Trashing fills whatever is missing after the first five
    // with an empty text and 0, and sets the eighth column to Y. For example, the 5-column row
    // ends as ['', 0, 'Y'], while the 6-column row keeps its F.
    for (int columns : {5, 6, 7, 8}) {
        SCOPED_TRACE(columns);
        const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"n"})");
        std::string row = "[\"" + uuid + "\",\"securenotes.SecureNote\",\"Old\",\"example.com\",1600000000";
        if (columns > 5)
            row += ",\"F\"";
        if (columns > 6)
            row += ",0";
        if (columns > 7)
            row += ",\"N\"";
        // The hand-built row replaces the whole index, so it is the only row; the closing ]] ends
        // both the row and the list.
        WriteFile(Contents(), "[" + row + "]]");
        auto item = Open(uuid, "securenotes.SecureNote", *vault);
        EXPECT_FALSE(item->IsTrashed());
        item->SetTrashed(true);
        EXPECT_TRUE(item->IsTrashed());
        const std::string index = ReadFile(Contents());
        EXPECT_EQ(Python("str(__import__('json').loads(a[0])[0][5:])", {Contents()}),
                  std::string(columns > 5 ? "['F', 0, 'Y']" : "['', 0, 'Y']"))
            << index;
        // The item file records trashed as a JSON true, alongside the index column.
        EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['trashed']"), "True");
    }
    // A missing file counts as trashed and asks nobody.
    EXPECT_TRUE(QlNoteClass.Create(*vault, NewGuidString())->IsTrashed());
}

// python3 in the background with its standard output going to a file.
std::unique_ptr<test::ChildProcess> StartPython(const std::vector<std::string>& args,
                                                const std::string& out) {
    // The lambda captures args and out by value, so the strings outlive this call and stay valid
    // in the child until execv replaces it.
    return std::make_unique<test::ChildProcess>([args, out](const test::ChildProcess::Channel&) {
        // Standard output is pointed at out, which is created or emptied with owner-only
        // permissions, before the interpreter starts.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        // argv[0] reads python3 while the binary actually run is QUILLET_PYTHON. execv wants
        // non-const pointers, hence the casts, and a null entry ends the list.
        std::vector<char*> argv{const_cast<char*>("python3")};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(QUILLET_PYTHON, argv.data());
        // Reached only if execv fails.
        return 97;
    });
}

// The output up to its first line break once there is one, else empty.
std::string FirstLine(const std::string& file, int timeoutMs = 60000) {
    // Polls every 20 ms until timeoutMs runs out; the default of 60000 allows 3000 reads of the
    // file before giving empty text.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        const std::string text = ReadFile(file);
        if (const size_t end = text.find('\n'); end != std::string::npos)
            return text.substr(0, end);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

// Counts, through inotify in a Python peer, how often each file of a folder
// is written (closed after writing, or renamed into place), until Stop. The
// hidden temporary files of atomic writes do not count.
class WriteCounter {
public:
    // Waiting for the peer's ready line ensures the watch is in place before the test writes
    // anything, so no write goes uncounted.
    WriteCounter(const TempDir& dir, const std::string& folder)
        : m_folder(folder), m_out(dir / "writes.out") {
        // The Python peer watches the folder through libc's inotify calls. Each event read is a
        // 16-byte header whose last field is the length of the NUL-padded name after it. It prints
        // ready once the watch exists and counts the two events the class comment names, per file
        // name. When the stop file appears, it prints the counts sorted by name and exits; if the
        // watch cannot be set up, it exits with 2 and never prints ready.
        static const char* const script =
            "import ctypes, os, struct, sys, collections\n"
            "libc = ctypes.CDLL(None, use_errno=True)\n"
            "fd = libc.inotify_init()\n"
            "if fd < 0 or libc.inotify_add_watch(fd, sys.argv[1].encode(), 0x8 | 0x80 | 0x100) < 0:\n"
            "    sys.exit(2)\n"
            "print('ready', flush=True)\n"
            "writes = collections.Counter()\n"
            "while True:\n"
            "    buf, i = os.read(fd, 65536), 0\n"
            "    while i < len(buf):\n"
            "        _, mask, _, n = struct.unpack_from('iIII', buf, i)\n"
            "        name = buf[i + 16:i + 16 + n].rstrip(b'\\0').decode()\n"
            "        i += 16 + n\n"
            "        if name == 'stop' and mask & 0x100:\n"
            "            print(' '.join('%s=%d' % kv for kv in sorted(writes.items())), flush=True)\n"
            "            sys.exit(0)\n"
            "        if mask & (0x8 | 0x80) and not name.startswith('.'):\n"
            "            writes[name] += 1\n";
        m_peer = StartPython({"-c", script, folder}, m_out);
        // If ready never comes, FirstLine gives up after its timeout and the constructor throws
        // instead of counting nothing.
        if (FirstLine(m_out) != "ready")
            throw std::runtime_error("the write counter did not start");
    }
    // "name=count ..." in name order.
    std::string Stop() {
        // Creating the stop file makes the peer print its counts and exit. The file is removed
        // after the wait so it is not left in the vault folder.
        WriteFile(m_folder + "/stop", "");
        m_peer->Wait();
        std::filesystem::remove(m_folder + "/stop");
        const std::string text = ReadFile(m_out);
        // The counts are on the second line, after ready. For example, with the output ready,
        // newline, X=1, newline, start is 6 and the result is X=1.
        const size_t start = text.find('\n') + 1;
        return text.substr(start, text.find('\n', start) - start);
    }

private:
    std::string m_folder, m_out;
    std::unique_ptr<test::ChildProcess> m_peer;
};

TEST_F(Items, OutsideAnUpdateEachEditRereadsTheFileInsideOneItIsWrittenOnce) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"n"})");
    const std::string file = ItemPath(uuid);
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    // Gives the item file's inode, or 0 when it is not a regular file. A changed inode shows a
    // save replaced the file rather than writing into it.
    auto inode = [&] {
        return std::filesystem::status(file).type() == std::filesystem::file_type::regular
                   ? GetFileStamp(file).Inode
                   : 0;
    };
    // Another process edits a member of the file, as a peer would: parsed and written back as JSON.
    auto otherProcessSets = [&](const std::string& member, const std::string& value) {
        // Python rewrites the file in place, which keeps its inode, using compact JSON, as another
        // program editing one member would.
        RunPeer({QUILLET_PYTHON, "-c",
                 "import json, sys\n"
                 "p, k, v = sys.argv[1:]\n"
                 "d = json.load(open(p, encoding='utf-8'))\n"
                 "d[k] = v\n"
                 "open(p, 'w', encoding='utf-8').write(json.dumps(d, separators=(',', ':')))\n",
                 file, member, value});
    };

    std::uint64_t before = inode();
    // Outside an update the edit saves at once, and the new inode shows the file was replaced.
    item->SetTitle(u"First");
    EXPECT_NE(inode(), before);
    otherProcessSets("location", "https://other.example.com/");
    item->SetNotes(u"second");  // a secure edit: the item file is read again for it
    otherProcessSets("extra", "kept too");
    before = inode();
    // This plain edit must also start from the file as it now is, so both outside changes survive
    // in the check below.
    item->SetUpdatedAt(UnixToLocalDateTime(1700000000));
    EXPECT_NE(inode(), before);
    EXPECT_EQ(PeerMember(uuid,
                         "[__import__('json').loads(a[0])[k] for k in ('title', 'location', 'extra', "
                         "'updatedAt')]"),
              "['First', 'https://other.example.com/', 'kept too', 1700000000]");
    EXPECT_EQ(PeerSecure(uuid, vault->sl5Key, "__import__('json').loads(a[0].decode())['notesPlain']"),
              "second");

    // In an update nothing is written until its end, and then each file once.
    const std::string index = ReadFile(Contents());
    before = inode();
    // The counter starts before the update, so every write from here until Stop is counted.
    WriteCounter counter(dir, VaultPath() + "/data/default");
    TQlItemUpdate update(*item);
    item->SetUpdatedAt(UnixToLocalDateTime(1800000000));
    item->SetTitle(u"Bracketed");
    item->SetLocation(u"https://bracket.example.net/");
    item->SetNotes(u"third");
    item->SetScope(3);
    item->SetSecurityLevel("SL3");
    // Six edits inside the update, the level change among them, have touched neither the item file
    // nor the index.
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(ReadFile(Contents()), index);
    update.Commit();
    // Each file must be written exactly once. The item file comes first because its upper-case hex
    // name sorts before the lower-case contents.js.
    EXPECT_EQ(counter.Stop(), uuid + ".quillet=1 contents.js=1");
    EXPECT_NE(inode(), before);
    EXPECT_EQ(PeerMember(uuid,
                         "[__import__('json').loads(a[0])[k] for k in ('title', 'location', 'extra', "
                         "'updatedAt')]"),
              "['Bracketed', 'https://bracket.example.net/', 'kept too', 1800000000]");
    // SetScope(3) is stored as the text Never, and the level has moved into openContents beside
    // it.
    EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['openContents']"),
              "{'scope': 'Never', 'securityLevel': 'SL3'}");
    EXPECT_EQ(PeerSecure(uuid, vault->sl3Key, "__import__('json').loads(a[0].decode())['notesPlain']"),
              "third");
    // Columns 2 to 4 of the last index row are the title, the location key and the updated time,
    // all taken from the update.
    EXPECT_EQ(Python("str(__import__('json').loads(a[0])[-1][2:5])", {Contents()}),
              "['Bracketed', 'example.net', 1800000000]");
}

using test::DirectProxy;

TEST_F(Items, NewLocationFetchesTheSiteIconOnlyWhenTheSettingIsOn) {
    // A Qt application object exists for the whole test.
    test::ScopedCoreApplication app;
    // DirectProxy keeps the fetch off any proxy, so it reaches the local icon site.
    vault->proxy = std::make_shared<DirectProxy>();
    // The local icon site: its favicon is a 16 x 16 GIF; it logs each request.
    TempDir site;
    WriteFile(site / "favicon.ico", ReadFile(std::string(QUILLET_FIXTURES_DIR) + "/images/icon16.gif"));
    const std::string portFile = dir / "port";
    const std::string script = std::string(QUILLET_FIXTURES_DIR) + "/icon_test_server.py";
    const std::string root = site.Path().string();
    // The icon site is a Python script serving root. It writes its port as the first line of
    // portFile, which FirstLine waits for.
    auto server = StartPython({script, root}, portFile);
    const std::string port = FirstLine(portFile);
    ASSERT_FALSE(port.empty()) << "the icon site did not start";
    const std::string base = "http://127.0.0.1:" + port;

    const std::string uuid = MakeItem("webforms.WebForm", "{}");
    auto item = Open(uuid, "webforms.WebForm", *vault);
    const std::string icon = ThumbFileName(VaultPath(), uuid);
    // This first location change happens while downloads are off, so the /off path must never be
    // requested.
    item->SetLocation(platform::Utf8ToUtf16(base + "/off"));
    settings.Set(setting::DownloadThumbs, true);
    item->SetLocation(platform::Utf8ToUtf16(base + "/on"));
    QImage stored;
    // Polls up to 3000 times at 20 ms, about a minute, until the thumb file exists and loads.
    // Loading is forced as PNG while the source was a GIF, so success shows the icon was
    // converted.
    for (int i = 0; i < 3000 && stored.isNull(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::filesystem::exists(icon))
            stored.load(QString::fromStdString(icon), "PNG");
    }
    // Background fetches are stopped before the proxy override is cleared and the fixture is torn
    // down.
    TQlCreateThumb::StopAll();
    vault->proxy = nullptr;
    EXPECT_EQ(stored.size(), QSize(16, 16));
    EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['location']"), base + "/on");
    const std::string requests = ReadFile(site / "requests.log");
    EXPECT_NE(requests.find("/on "), std::string::npos) << requests;
    EXPECT_EQ(requests.find("/off "), std::string::npos) << requests;
}

class CountingPrompt : public IQlMissingFilePrompt {
public:
    // Records each prompt text and asks for a retry only the first time: after the first push the
    // size is 1 and it returns true, after the second the size is 2 and it returns false.
    bool Retry(const std::string& text) override {
        texts.push_back(text);
        return texts.size() < 2;
    }
    std::vector<std::string> texts;
};

TEST_F(Items, BadItemFilesAreNotReadAsItems) {
    const std::string uuid = NewGuidString();
    const std::string marker = dir / "ran";
    // A script expression is not JSON: it never runs.
    WriteFile(ItemPath(uuid), "{\"uuid\":\"" + uuid + "\",\"title\":(function(){return 'x';})()}");
    auto item = QlNoteClass.Create(*vault, uuid);
    // Both reading the whole object and reading a single member must raise for such a file.
    EXPECT_THROW(item->GetItemObject(), EQuillet);
    EXPECT_THROW(item->GetLocation(), EQuillet);
    // A file naming another item.
    WriteFile(ItemPath(uuid), "{\"uuid\":\"" + NewGuidString() + "\",\"title\":\"x\"}");
    EXPECT_THROW(item->GetItemObject(), EQuillet);
    // Ids that are not 32 hexadecimal digits name no file.
    for (const char* bad : {"../../etc/passwd", "1234", "hE110000000000000000000000000000'"})
        EXPECT_THROW(QlNoteClass.Create(*vault, bad), EQuillet) << bad;

    // A missing file asks the prompt until it gives up.
    CountingPrompt prompt;
    vault->prompt = &prompt;
    auto missing = QlNoteClass.Create(*vault, NewGuidString());
    // Once the second prompt gives up, the read raises EQlSilent.
    EXPECT_THROW(missing->GetLocation(), EQlSilent);
    vault->prompt = nullptr;
    ASSERT_EQ(prompt.texts.size(), 2u);
    EXPECT_EQ(prompt.texts[0], missing->GetFilePath() + " does not exist.");
}

TEST_F(Items, LegacySecureTextReadsAsWindows1252AndSavesAsUtf8) {
    // The secure JSON holds bytes that are not valid UTF-8, so it is read as Windows-1252: byte E9
    // gives the accented e and byte 80 gives the euro sign.
    const std::string uuid = MakeItem("securenotes.SecureNote", "{\"notesPlain\":\"caf\xE9 \x80\"}");
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    EXPECT_EQ(item->GetNotes(), u"caf\u00e9 \u20ac");
    item->SetTitle(u"New");  // saves the secure part again
    item->SetSecureString("other", u"x");
    item->Save();
    // The expression first decodes the whole secure part as UTF-8, which raises if the save left
    // code-page bytes behind. The equality is false for JSON text, so the or yields the notesPlain
    // value.
    EXPECT_EQ(PeerSecure(uuid, vault->sl5Key,
                         "a[0].decode('utf-8') == 'caf\\u00e9 \\u20ac' or "
                         "__import__('json').loads(a[0].decode('utf-8'))['notesPlain']"),
              "caf\xC3\xA9 \xE2\x82\xAC");

    // Text that decrypts to something that is no object is an error, not an empty part.
    const std::string broken = MakeItem("securenotes.SecureNote", "{\"notesPlain\":");
    auto brokenItem = Open(broken, "securenotes.SecureNote", *vault);
    EXPECT_THROW(brokenItem->GetNotes(), EQuillet);
    // Neither brace: an empty secure part.
    const std::string plain = MakeItem("securenotes.SecureNote", "just text");
    EXPECT_EQ(Open(plain, "securenotes.SecureNote", *vault)->GetSecureObject()->GetNamesA().size(), 0u);
}

TEST_F(Items, ASecurePartThatDoesNotDecryptIsAnErrorAndIsNeverOverwritten) {
    // Cut short to the salt header: nothing is left to decrypt. (A cut inside
    // the ciphertext is read to whole blocks and fails only on its padding.)
    TQlChars bytes =
        ByteListToChars(vault->GetCrypt().EncryptItem("{\"notesPlain\":\"kept\"}", vault->sl5ID));
    bytes.resize(16);
    const std::string cut = MakeItem("securenotes.SecureNote", "{}");
    const std::string good = Python("__import__('json').loads(a[0].decode())['encrypted']", {ItemPath(cut)});
    std::string damaged = ReadFile(ItemPath(cut));
    // good still ends with its NUL, so one character fewer is matched and replaced by the base64
    // of the 16 bytes; the file's own NUL stays in place.
    damaged.replace(damaged.find(good.substr(0, good.size() - 1)), good.size() - 1, EncodeBase64(bytes));
    WriteFile(ItemPath(cut), damaged);
    // A damaged block whose padding passes by chance: it yields bytes that are
    // no text, which must not read as an empty part.
    const std::string noText =
        MakeItem("securenotes.SecureNote", std::string("\x9c\x03\xf1k\x80\x1b\xfe", 7));

    // Both damaged files must give the same kind of error and stay byte for byte as they were.
    for (const std::string& uuid : {cut, noText}) {
        SCOPED_TRACE(uuid == cut ? "cut short" : "no text");
        const std::string before = ReadFile(ItemPath(uuid));
        auto item = Open(uuid, "securenotes.SecureNote", *vault);
        std::string message;
        try {
            item->GetNotes();
        } catch (const EQuillet& e) {
            message = e.what();
        }
        // The item by name, and the likely cause in the person's words.
        EXPECT_THAT(message,
                    ::testing::AllOf(::testing::HasSubstr(uuid + ".quillet"),
                                     ::testing::HasSubstr("does not decrypt"),
                                     ::testing::HasSubstr("synchronisation tool may still be writing")));
        // A write of one secure member must raise as well, and the file bytes must stay equal to
        // before.
        EXPECT_THROW(item->SetSecureString("notesPlain", u"new"), EQuillet);
        EXPECT_EQ(ReadFile(ItemPath(uuid)), before);
    }
}

// The key an item names against the key its secure part is under: a part
// that cannot be read is an error and stays as it is; a part that is empty is
// written under a current key, and the file then names that key.
TEST_F(Items, ASecurePartUnderAKeyTheFileDoesNotNameIsNeverReadAsEmpty) {
    const std::string foreign = "99999999999999999999999999999999";
    // encryptedUnder picks the key. SL5 goes through the vault's crypt, other uses the foreign id
    // as raw key bytes, and an empty value means no secure part at all.
    const struct {
        const char* name;
        std::string members;         // keyID and level members of the file
        const char* encryptedUnder;  // "SL5", "SL3", "other" or "" for an empty part
        bool readable;
        std::string savedKeyID;  // "" when the save must be refused
    } cases[] = {
        {"foreign key", ",\"keyID\":\"" + foreign + "\"", "other", false, ""},
        {"foreign key, SL5 data", ",\"keyID\":\"" + foreign + "\"", "SL5", false, ""},
        {"no key, no level, SL5 data", "", "SL5", true, vault->sl5ID},
        {"no key, no level, other data", "", "other", false, ""},
        {"foreign key, empty part", ",\"keyID\":\"" + foreign + "\"", "", true, vault->sl5ID},
        {"SL3 level, foreign key, empty part",
         ",\"keyID\":\"" + foreign + "\",\"openContents\":{\"securityLevel\":\"SL3\"}", "", true,
         vault->sl3ID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uuid = NewGuidString();
        std::string encrypted;
        const std::string secure = R"({"notesPlain":"kept"})";
        if (std::string(c.encryptedUnder) == "SL5")
            encrypted = EncodeBase64(ByteListToChars(vault->GetCrypt().EncryptItem(secure, vault->sl5ID)));
        else if (std::string(c.encryptedUnder) == "other")
            encrypted = EncodeBase64(EncryptWithKeyBytes(TQlChars(secure.begin(), secure.end()),
                                                         TQlChars(foreign.begin(), foreign.end())));
        // The file is built by hand, so keyID and the level appear only when the case adds them
        // through members.
        const std::string file =
            "{\"uuid\":\"" + uuid +
            "\",\"typeName\":\"securenotes.SecureNote\",\"title\":\"T\",\"encrypted\":\"" + encrypted +
            "\\u0000\"" + c.members + "}";
        WriteFile(ItemPath(uuid), file);
        auto item = QlNoteClass.Create(*vault, uuid);
        // An unreadable part must make both the read and the write raise, and must leave the
        // file's bytes unchanged.
        if (!c.readable) {
            EXPECT_THROW(item->GetNotes(), EQuillet);
            EXPECT_THROW(item->SetNotes(u"new"), EQuillet);
            EXPECT_EQ(ReadFile(ItemPath(uuid)), file);
            continue;
        }
        // Readable cases give the stored notes, or empty text for an empty part. The save then
        // names savedKeyID, which is the SL5 id here unless openContents names SL3.
        EXPECT_EQ(item->GetNotes(), encrypted.empty() ? u"" : u"kept");
        item->SetNotes(u"new");
        EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['keyID']"), c.savedKeyID);
        // The peer decrypts with the key that matches the id the file now names.
        const std::string key = c.savedKeyID == vault->sl3ID ? vault->sl3Key : vault->sl5Key;
        EXPECT_EQ(PeerSecure(uuid, key, "__import__('json').loads(a[0].decode())['notesPlain']"), "new");
        // A new item object reads the saved part again from disk.
        auto reread = QlNoteClass.Create(*vault, uuid);
        EXPECT_EQ(reread->GetSecureWideString("notesPlain"), u"new");
    }
}

// An index that an older writer left with one code-page row: an edit of any
// item rewrites its own row only, and every row reads as the text it holds.
TEST_F(Items, OneLegacyIndexRowLeavesTheOtherRowsAsTheyAre) {
    const std::string utf8 = MakeItem("securenotes.SecureNote", "{}");
    const std::string legacy = MakeItem("securenotes.SecureNote", "{}");
    const std::string other = MakeItem("securenotes.SecureNote", "{}");
    // Builds an eight-column index row around a given title, in the same shape as MakeItem's rows.
    const auto row = [](const std::string& uuid, const std::string& title) {
        return "[\"" + uuid + "\",\"securenotes.SecureNote\",\"" + title +
               "\",\"example.com\",1600000000,\"\",0,\"N\"]";
    };
    const std::string utf8Row = row(utf8, "Caf\xC3\xA9 \xE2\x82\xAC");
    // The legacy row's title is in code-page bytes; the other two rows hold UTF-8.
    const std::string legacyRow = row(legacy, "Caf\xE9 \x80");
    WriteFile(Contents(), "[" + utf8Row + "," + legacyRow + "," + row(other, "Old") + "]");

    auto item = Open(other, "securenotes.SecureNote", *vault);
    item->SetTitle(u"Th\u00e9");
    // Editing the other item rewrites only its own row, and the legacy bytes stay exactly as they
    // were.
    EXPECT_EQ(ReadFile(Contents()), "[" + utf8Row + "," + legacyRow + "," + row(other, "Th\xC3\xA9") + "]");

    // Each row reads as its own text, and the legacy row is written as UTF-8
    // only when it changes.
    auto legacyItem = Open(legacy, "securenotes.SecureNote", *vault);
    EXPECT_EQ(legacyItem->GetTitle(), u"Caf\u00e9 \u20ac");
    EXPECT_EQ(Open(utf8, "securenotes.SecureNote", *vault)->GetTitle(), u"Caf\u00e9 \u20ac");
    legacyItem->SetTitle(u"Caf\u00e9 \u20ac!");
    // Once the legacy item's title changes, its row is written in UTF-8 like the rest.
    EXPECT_EQ(ReadFile(Contents()), "[" + utf8Row + "," + row(legacy, "Caf\xC3\xA9 \xE2\x82\xAC!") + "," +
                                        row(other, "Th\xC3\xA9") + "]");

    // An item file with one code-page string among UTF-8 ones reads each as it is.
    const std::string mixed = NewGuidString();
    // The title holds a code-page byte and the location holds UTF-8 bytes; the location must still
    // read as UTF-8.
    WriteFile(ItemPath(mixed), "{\"uuid\":\"" + mixed +
                                   "\",\"typeName\":\"securenotes.SecureNote\",\"title\":\"Caf\xE9\","
                                   "\"location\":\"https://caf\xC3\xA9.example/\"}");
    EXPECT_EQ(QlNoteClass.Create(*vault, mixed)->GetLocation(), u"https://caf\u00e9.example/");
}

// Another process changes the item file while an update of ours is open: the
// save makes our changes on the file as it is then, so both are kept.
TEST_F(Items, ASaveKeepsWhatAnotherProcessWroteMeanwhile) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"old"})");
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    // The update stays open while the peer rewrites the file, so Commit must apply our changes
    // onto the peer's version.
    TQlItemUpdate update(*item);
    item->SetTitle(u"Mine");
    item->SetScope(3);
    item->DeleteValue("locationKey");
    item->SetNotes(u"my notes");
    // Rewrites the item file with a new location and trashed set. The path arrives as a file's
    // contents in a[1], and the trailing and '' makes the expression's value empty text.
    Python(
        "open(a[1], 'w').write(__import__('json').dumps(dict(__import__('json').loads(a[0]), "
        "location='https://theirs.example/', trashed=True), separators=(',', ':'))) and ''",
        {ItemPath(uuid), FileOf(dir, "path", ItemPath(uuid))});
    update.Commit();
    // Our title, scope and removal of locationKey apply, the peer's location and trashed flag
    // stay, and our notes are in the secure part.
    EXPECT_EQ(PeerMember(uuid,
                         "(lambda j: [j['title'], j['openContents']['scope'], 'locationKey' in j, "
                         "j['location'], j['trashed']])(__import__('json').loads(a[0]))"),
              "['Mine', 'Never', False, 'https://theirs.example/', True]");
    EXPECT_EQ(PeerSecure(uuid, vault->sl5Key, "__import__('json').loads(a[0].decode())['notesPlain']"),
              "my notes");
}

// Another process writes the secure part while our edit of it is open: the
// save makes our changes on the secure part as it is then, member by member.
struct SecureMergeCase {
    const char* name;
    const char* ourMember;  // set by us to "ours"
    const char* theirs;     // the secure part another process wrote meanwhile
    const char* want;       // sorted JSON
};

// Prints only the case name in gtest messages instead of the struct's bytes.
void PrintTo(const SecureMergeCase& c, std::ostream* os) {
    *os << c.name;
}

class SecureMerge : public Items, public ::testing::WithParamInterface<SecureMergeCase> {
protected:
    // Replaces the item file's secure part, as another process saving it would.
    void OtherProcessWritesSecure(const std::string& uuid, const std::string& secureJson,
                                  const std::string& keyID) {
        // Encrypts the given secure JSON under keyID and stores it with the trailing NUL in the
        // file's encrypted member, rewriting the file through Python as compact JSON.
        const std::string encrypted =
            EncodeBase64(ByteListToChars(vault->GetCrypt().EncryptItem(secureJson, keyID)));
        Python(
            "open(a[1].decode(), 'w').write(__import__('json').dumps(dict(__import__('json').loads(a[0]), "
            "encrypted=a[2].decode() + '\\0'), separators=(',', ':'))) and ''",
            {ItemPath(uuid), FileOf(dir, "path", ItemPath(uuid)), FileOf(dir, "enc", encrypted)});
    }
};

TEST_P(SecureMerge, OurChangesGoOntoTheirs) {
    const SecureMergeCase& c = GetParam();
    // The starting secure part has two plain members and one nested object, so cases can change
    // either different members or the same one.
    const std::string uuid =
        MakeItem("wallet.financial.CreditCard", R"({"a":"1","b":"2","nested":{"x":"1","y":"2"}})");
    auto item = Open(uuid, "wallet.financial.CreditCard", *vault);
    TQlItemUpdate update(*item);
    ASSERT_TRUE(item->SetSecureString(c.ourMember, u"ours"));
    // Their write lands after our change and before Commit, so Commit must merge against their
    // version.
    OtherProcessWritesSecure(uuid, c.theirs, vault->sl5ID);
    update.Commit();
    EXPECT_EQ(PeerSecure(uuid, vault->sl5Key,
                         "__import__('json').dumps(__import__('json').loads(a[0].decode()), sort_keys=True)"),
              c.want);
}

// Expected results are Python's sorted dumps, with spaces after separators. When both sides change
// the same member, our value stays and theirs is recorded in notesPlain under the heading line,
// with nested values written as compact JSON. When both change the notes, theirs follow ours after
// a blank line.
INSTANTIATE_TEST_SUITE_P(
    Members, SecureMerge,
    ::testing::Values(
        SecureMergeCase{"DifferentMembers", "a", R"({"a":"1","b":"theirs","nested":{"x":"1","y":"2"}})",
                        R"({"a": "ours", "b": "theirs", "nested": {"x": "1", "y": "2"}})"},
        // The later save's value stands; the other one stays in the notes.
        SecureMergeCase{
            "SameMemberOursWinsTheirsKeptInNotes", "a",
            R"({"a":"theirs","b":"2","nested":{"x":"1","y":"2"}})",
            R"({"a": "ours", "b": "2", "nested": {"x": "1", "y": "2"}, )"
            R"("notesPlain": "--- Kept from a change saved elsewhere at the same time ---\r\na: theirs"})"},
        SecureMergeCase{"TheirNestedValueOfOurMemberKeptInNotes", "nested",
                        R"({"a":"1","b":"2","nested":{"x":"1","y":"theirs"}})",
                        R"({"a": "1", "b": "2", "nested": "ours", )"
                        R"("notesPlain": "--- Kept from a change saved elsewhere at the same time ---\r\n)"
                        R"(nested: {\"x\":\"1\",\"y\":\"theirs\"}"})"},
        SecureMergeCase{
            "BothChangeTheNotes", "notesPlain",
            R"({"a":"1","b":"2","nested":{"x":"1","y":"2"},"notesPlain":"their notes"})",
            R"({"a": "1", "b": "2", "nested": {"x": "1", "y": "2"}, )"
            R"("notesPlain": "ours\r\n\r\n--- Kept from a change saved elsewhere at the same time ---\r\n)"
            R"(their notes"})"},
        SecureMergeCase{"TheirNewMemberStays", "a", R"({"a":"1","b":"2","c":"3","nested":{"x":"1","y":"2"}})",
                        R"({"a": "ours", "b": "2", "c": "3", "nested": {"x": "1", "y": "2"}})"},
        SecureMergeCase{"TheirRemovedMemberStaysRemoved", "a", R"({"a":"1","nested":{"x":"1","y":"2"}})",
                        R"({"a": "ours", "nested": {"x": "1", "y": "2"}})"},
        SecureMergeCase{"TheirNestedChangeStays", "c", R"({"a":"1","b":"2","nested":{"x":"1","y":"theirs"}})",
                        R"({"a": "1", "b": "2", "c": "ours", "nested": {"x": "1", "y": "theirs"}})"}),
    [](const ::testing::TestParamInfo<SecureMergeCase>& info) { return info.param.name; });

// A change of level re-encrypts what the file holds then, under the new key.
TEST_F(SecureMerge, ALevelChangeKeepsTheirSecureChange) {
    // Our only change is the level, while their secure change arrives under the SL5 key before
    // Commit.
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"old"})");
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    TQlItemUpdate update(*item);
    item->SetSecurityLevel("SL3");
    OtherProcessWritesSecure(uuid, R"({"notesPlain":"theirs"})", vault->sl5ID);
    // Commit must decrypt what the file holds at that moment and re-encrypt it under SL3, and the
    // file must then name the SL3 key id.
    update.Commit();
    EXPECT_EQ(PeerSecure(uuid, vault->sl3Key, "__import__('json').loads(a[0].decode())['notesPlain']"),
              "theirs");
    EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['keyID']"), vault->sl3ID);
}

// Times no date has are no time, never a cast of an infinite number.
TEST_F(Items, OutOfRangeTimesReadAsNoTime) {
    // Two values are beyond the range of a double, one is finite but far past any date, and
    // 9223372036854775808 is 2 to the 63rd, one more than the largest signed 64-bit integer. Each
    // must give an invalid time.
    for (const char* seconds : {"1e400", "-1e400", "1e300", "9223372036854775808"}) {
        const std::string uuid =
            MakeItem("securenotes.SecureNote", "{}", std::string(",\"createdAt\":") + seconds);
        EXPECT_FALSE(Open(uuid, "securenotes.SecureNote", *vault)->GetCreatedAt().isValid()) << seconds;
    }
    // An ordinary value still comes back as the same number of seconds.
    const std::string uuid = MakeItem("securenotes.SecureNote", "{}", ",\"createdAt\":1500000000");
    EXPECT_EQ(Open(uuid, "securenotes.SecureNote", *vault)->GetCreatedAt().toSecsSinceEpoch(), 1500000000);
}

// Another program that lets go while a save waits for it: the save tries
// again and writes, after as many waits as the hold lasted.
TEST_F(Items, ASaveWaitsForAnotherProcessThatLetsGo) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"n"})");
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    // A child process holds contents.js, and WaitReady confirms the hold before the save starts.
    test::VaultHolder holder(Contents());
    ASSERT_TRUE(holder.WaitReady());
    int holderExit = -1;
    // On the third wait the holder lets go, so the next try finds the vault free and the save goes
    // through.
    inUseClock.onWait = [&](int wait) {
        if (wait == 3)
            holderExit = holder.LetGo();
    };
    item->SetTitle(u"Waited");
    EXPECT_EQ(item->GetDirty(), 0);
    // Three waits of 500 ms each are recorded before the write.
    EXPECT_EQ(inUseClock.Waited(), test::InUseClock::Spans(3, std::chrono::milliseconds(500)));
    EXPECT_EQ(holderExit, 0);
    EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['title']"), "Waited");
}

TEST_F(Items, AnUpdateRetriedAfterAFailedSaveWritesEveryChange) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"old"})");
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    // As an edit form saves: one update; the first try fails, the user tries again.
    auto edit = [&] {
        TQlItemUpdate update(*item);
        item->SetTitle(u"New");
        item->SetNotes(u"new notes");
        update.Commit();
    };
    // The first attempt fails under the hold and leaving its scope drops the changes; the second,
    // identical attempt must still write every change.
    test::WhileAnotherProcessHoldsTheVault(Contents(), [&] { EXPECT_THROW(edit(), EQuillet); });
    EXPECT_EQ(inUseClock.Waited(), test::InUseClock::GaveUp());
    edit();
    EXPECT_EQ(item->GetDirty(), 0);
    EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['title']"), "New");
    // The title also reaches the first index row, which is this item's.
    EXPECT_EQ(Python("str(__import__('json').loads(a[0])[0][2])", {Contents()}), "New");
    EXPECT_EQ(PeerSecure(uuid, vault->sl5Key, "__import__('json').loads(a[0].decode())['notesPlain']"),
              "new notes");
}

// What a synchronisation tool may leave under the item's name at the moment
// of a save. The save writes nothing, says which file and why, and keeps the
// change; once the file is whole again the same change is stored.
struct FileAtSaveCase {
    const char* name;
    // Puts the state in place of the whole file text, for the item uuid.
    std::function<void(const std::string& path, const std::string& whole, const std::string& uuid)> plant;
    const char* cause;
};

void PrintTo(const FileAtSaveCase& c, std::ostream* os) {
    *os << c.name;
}

// Each parameter puts one damaged state in place of the item file between the edits and the
// Commit.
class FileAtSave : public Items, public ::testing::WithParamInterface<FileAtSaveCase> {};

TEST_P(FileAtSave, NothingIsWrittenAndTheChangeIsKept) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"old"})");
    const std::string path = ItemPath(uuid);
    const std::string whole = ReadFile(path);
    const std::string index = ReadFile(Contents());
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    // What a failed Commit left pending stays until the scope goes.
    TQlItemUpdate update(*item);
    item->SetTitle(u"Mine");
    item->SetNotes(u"my notes");
    // The damage is planted after the edits and before Commit, so only the save meets it.
    GetParam().plant(path, whole, uuid);
    // Describes what sits at the item path, for comparison: a folder, the file's text, or the word
    // missing.
    const auto state = [&] {
        return std::filesystem::is_directory(path) ? std::string("a folder")
               : std::filesystem::exists(path)     ? ReadFile(path)
                                                   : std::string("missing");
    };
    const std::string planted = state();

    std::string message;
    try {
        update.Commit();
    } catch (const EQuillet& e) {
        message = e.what();
    }
    // The message must name both the path and the cause the case gives.
    EXPECT_THAT(message, ::testing::HasSubstr(path));
    EXPECT_THAT(message, ::testing::HasSubstr(GetParam().cause));
    // The planted state and the index stay exactly as they were, and the change stays pending.
    EXPECT_EQ(state(), planted);
    EXPECT_EQ(ReadFile(Contents()), index);
    EXPECT_NE(item->GetDirty(), 0);

    // The file is whole again: saving again stores the kept change on it.
    std::filesystem::remove_all(path);
    // With the original bytes restored, the plain Save writes the kept change while the scope is
    // still open. The uuid, type and location come from the restored file.
    WriteFile(path, whole);
    item->Save();
    EXPECT_EQ(item->GetDirty(), 0);
    EXPECT_EQ(PeerMember(uuid,
                         "(lambda j: [j['uuid'], j['typeName'], j['title'], j['location']])"
                         "(__import__('json').loads(a[0]))"),
              "['" + uuid + "', 'securenotes.SecureNote', 'Mine', 'https://www.example.com/']");
    EXPECT_EQ(PeerSecure(uuid, vault->sl5Key, "__import__('json').loads(a[0].decode())['notesPlain']"),
              "my notes");
    EXPECT_EQ(Python("str(__import__('json').loads(a[0])[0][2])", {Contents()}), "Mine");
}

// Empty text, zero bytes, and a byte-order mark followed by blanks all count as empty. Truncated
// text counts as cut short. Text that is no object, an object without a uuid, another item's uuid,
// a folder, and no file at all each get a cause of their own.
INSTANTIATE_TEST_SUITE_P(
    States, FileAtSave,
    ::testing::Values(
        FileAtSaveCase{"Empty", [](const std::string& path, auto&, auto&) { WriteFile(path, ""); },
                       "it is empty"},
        // Zero bytes where the text begins read as no text, as Repair says.
        FileAtSaveCase{"ZeroBytes",
                       [](const std::string& path, auto&, auto&) { WriteFile(path, std::string(64, '\0')); },
                       "it is empty"},
        FileAtSaveCase{"Blank",
                       [](const std::string& path, auto&, auto&) { WriteFile(path, "\xEF\xBB\xBF \r\n"); },
                       "it is empty"},
        FileAtSaveCase{"FirstBytesOnly",
                       [](const std::string& path, const std::string& whole, auto&) {
                           WriteFile(path, whole.substr(0, 40));
                       },
                       "cut short"},
        FileAtSaveCase{"CutAfterAnInnerObject",
                       [](const std::string& path, const std::string& whole, auto&) {
                           // Drops the closing brace and appends an inner object and a member name
                           // cut off inside its quotes, so the inner braces balance but the outer
                           // object never closes.
                           WriteFile(path, whole.substr(0, whole.size() - 1) +
                                               ",\"openContents\":{\"scope\":\"Never\"},\"ti");
                       },
                       "cut short"},
        FileAtSaveCase{
            "NotAnObject",
            [](const std::string& path, auto&, auto&) { WriteFile(path, "\x89PNG\r\n{\"uuid\"}"); },
            "does not hold an item"},
        FileAtSaveCase{"ObjectWithoutId",
                       [](const std::string& path, auto&, auto&) {
                           WriteFile(path, R"({"title":"Someone else's","encrypted":""})");
                       },
                       "holds no item id"},
        FileAtSaveCase{"AnotherItem",
                       [](const std::string& path, const std::string& whole, const std::string& uuid) {
                           std::string other = whole;
                           // Replaces the item's uuid with a new one, so the file still parses but
                           // names another item.
                           other.replace(other.find(uuid), uuid.size(), NewGuidString());
                           WriteFile(path, other);
                       },
                       "holds another item"},
        FileAtSaveCase{"Folder",
                       [](const std::string& path, auto&, auto&) {
                           std::filesystem::remove(path);
                           std::filesystem::create_directory(path);
                       },
                       "is a folder"},
        // The missing-file prompt's case: without a prompt the save gives up at once.
        FileAtSaveCase{"Missing",
                       [](const std::string& path, auto&, auto&) { std::filesystem::remove(path); },
                       "does not exist"}),
    [](const ::testing::TestParamInfo<FileAtSaveCase>& info) { return info.param.name; });

// The update scope: nothing is written before Commit, which writes once.
TEST_F(Items, AnUpdateScopeWritesOnCommit) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"old"})");
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    const std::string index = ReadFile(Contents());
    {
        // Inside the scope the update count is 1 and the index is untouched; Commit brings the
        // count back to 0 and clears dirty.
        TQlItemUpdate update(*item);
        item->SetTitle(u"Scoped");
        item->SetNotes(u"scoped notes");
        EXPECT_EQ(item->GetUpdateCount(), 1);
        EXPECT_EQ(ReadFile(Contents()), index);
        update.Commit();
        EXPECT_EQ(item->GetUpdateCount(), 0);
        EXPECT_EQ(item->GetDirty(), 0);
    }
    EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['title']"), "Scoped");
    EXPECT_EQ(PeerSecure(uuid, vault->sl5Key, "__import__('json').loads(a[0].decode())['notesPlain']"),
              "scoped notes");
}

// An error inside the scope discards the edit on the way out: the files stay
// byte for byte as they were, the item reads its old values (the cached notes
// and trashed flag too), and no update is left open.
TEST_F(Items, AnUpdateScopeLeftByAnErrorWritesNothing) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"old"})");
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    const std::u16string title = item->GetTitle();
    EXPECT_EQ(item->GetNotes(), u"old");
    EXPECT_FALSE(item->IsTrashed());
    const std::string index = ReadFile(Contents());
    const std::string file = ReadFile(item->GetFilePath());
    // The throw leaves the scope without a Commit, so the update's destructor discards the title,
    // the notes and the trashed flag.
    auto failHalfWay = [&] {
        TQlItemUpdate update(*item);
        item->SetTitle(u"Half");
        item->SetNotes(u"half notes");
        item->SetTrashed(true);
        throw std::runtime_error("half way");
    };
    EXPECT_THROW(failHalfWay(), std::runtime_error);
    EXPECT_EQ(item->GetUpdateCount(), 0);
    EXPECT_EQ(item->GetDirty(), 0);
    EXPECT_EQ(ReadFile(Contents()), index);
    EXPECT_EQ(ReadFile(item->GetFilePath()), file);
    EXPECT_EQ(item->GetTitle(), title);
    EXPECT_EQ(item->GetNotes(), u"old");
    EXPECT_FALSE(item->IsTrashed());
    // Save afterwards must find nothing pending and leave the file's bytes alone.
    item->Save();
    EXPECT_EQ(ReadFile(item->GetFilePath()), file);
}

// A failed Commit is told, not swallowed; the update is ended all the same,
// and leaving the scope drops what it left pending.
TEST_F(Items, AFailedCommitIsToldAndItsEditDropped) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"old"})");
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    const std::u16string title = item->GetTitle();
    const std::string file = ReadFile(item->GetFilePath());
    test::WhileAnotherProcessHoldsTheVault(Contents(), [&] {
        TQlItemUpdate update(*item);
        item->SetTitle(u"Later");
        // Commit raises but still ends the update, so the count is already 0 inside the scope.
        EXPECT_THROW(update.Commit(), EQuillet);
        EXPECT_EQ(item->GetUpdateCount(), 0);
    });
    EXPECT_EQ(inUseClock.Waited(), test::InUseClock::GaveUp());
    EXPECT_EQ(item->GetUpdateCount(), 0);
    // Leaving the scope dropped the pending title, so the item is clean, reads its old title, and
    // Save writes nothing.
    EXPECT_EQ(item->GetDirty(), 0);
    EXPECT_EQ(item->GetTitle(), title);
    item->Save();
    EXPECT_EQ(ReadFile(item->GetFilePath()), file);
}

// All-or-nothing edits: a discarded update writes nothing, ends the update,
// and none of its changes comes back with a later save.
TEST_F(Items, ADiscardedUpdateLeavesTheDiskAsItWas) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"old"})");
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    const std::u16string title = item->GetTitle();
    const std::string index = ReadFile(Contents());
    const std::string file = ReadFile(item->GetFilePath());
    {
        TQlItemUpdate update(*item);
        item->SetTitle(u"Dropped");
        item->SetNotes(u"dropped notes");
        // Discard restores the old title, ends the update, clears dirty and drops the cached item
        // and secure objects.
        update.Discard();
        EXPECT_EQ(item->GetTitle(), title);
        EXPECT_EQ(item->GetUpdateCount(), 0);
        EXPECT_EQ(item->GetDirty(), 0);
        EXPECT_FALSE(item->IsItemVarDefined());
        EXPECT_FALSE(item->IsSecureVarDefined());
    }
    EXPECT_EQ(item->GetUpdateCount(), 0);
    item->Save();
    EXPECT_EQ(ReadFile(Contents()), index);
    EXPECT_EQ(ReadFile(item->GetFilePath()), file);

    // The next edit starts from the file, not from the dropped changes.
    item->SetTitle(u"Kept");
    EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['title']"), "Kept");
    EXPECT_EQ(PeerSecure(uuid, vault->sl5Key, "__import__('json').loads(a[0].decode())['notesPlain']"),
              "old");
}

// What a failed Commit left pending goes with Discard too.
TEST_F(Items, DiscardAfterAFailedCommitDropsThePendingChanges) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"old"})");
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    const std::string index = ReadFile(Contents());
    const std::string file = ReadFile(item->GetFilePath());
    test::WhileAnotherProcessHoldsTheVault(Contents(), [&] {
        TQlItemUpdate update(*item);
        item->SetTitle(u"Failed");
        item->SetNotes(u"failed notes");
        EXPECT_THROW(update.Commit(), EQuillet);
        // After the failed Commit the changes are still pending; Discard is what clears them.
        EXPECT_NE(item->GetDirty(), 0);
        update.Discard();
        EXPECT_EQ(item->GetUpdateCount(), 0);
        EXPECT_EQ(item->GetDirty(), 0);
    });
    EXPECT_EQ(inUseClock.Waited(), test::InUseClock::GaveUp());
    item->Save();
    EXPECT_EQ(ReadFile(item->GetFilePath()), file);
    EXPECT_EQ(ReadFile(Contents()), index);
}

// A scope left without a successful Commit, by an error or by a failed
// save, discards: nothing on disk, no update open, nothing pending.
TEST_F(Items, AScopeDiscardsWhenLeftUncommitted) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"old"})");
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    const std::u16string title = item->GetTitle();
    const std::string index = ReadFile(Contents());
    const std::string file = ReadFile(item->GetFilePath());
    // failHalfWay chooses between an exception before Commit and a Commit that fails under the
    // hold. Both must leave no update open, nothing dirty and the old values in place.
    auto edit = [&](bool failHalfWay) {
        TQlItemUpdate update(*item);
        item->SetTitle(u"Half");
        item->SetNotes(u"half notes");
        if (failHalfWay)
            throw std::runtime_error("half way");
        update.Commit();
    };
    EXPECT_THROW(edit(true), std::runtime_error);
    EXPECT_EQ(item->GetUpdateCount(), 0);
    EXPECT_EQ(item->GetDirty(), 0);
    test::WhileAnotherProcessHoldsTheVault(Contents(), [&] { EXPECT_THROW(edit(false), EQuillet); });
    EXPECT_EQ(inUseClock.Waited(), test::InUseClock::GaveUp());
    EXPECT_EQ(item->GetUpdateCount(), 0);
    EXPECT_EQ(item->GetDirty(), 0);
    EXPECT_EQ(item->GetTitle(), title);
    EXPECT_EQ(item->GetNotes(), u"old");
    item->Save();
    EXPECT_EQ(ReadFile(Contents()), index);
    EXPECT_EQ(ReadFile(item->GetFilePath()), file);

    // Nothing of the dropped edits is taken for saved: the same edit writes.
    edit(false);
    EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['title']"), "Half");
}

TEST_F(Items, LockingDropsDecryptedSecrets) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"secret"})");
    auto item = Open(uuid, "securenotes.SecureNote", *vault);
    // The secure part is loaded first, so there is something decrypted to drop.
    item->LoadSecureContents();
    EXPECT_EQ(item->GetNotes(), u"secret");
    {
        TQlItemUpdate update(*item);
        item->SetSecureString("x", u"y");
        EXPECT_TRUE(item->IsSecureVarDefined());
        // ReleaseItemSecrets drops this item's decrypted secure object and empties the vault's
        // notes cache, which loses the pending secure change.
        ReleaseItemSecrets(*vault);
        EXPECT_FALSE(item->IsSecureVarDefined());
        EXPECT_EQ(vault->Caches().Notes.Count(), 0u);
        // The dropped change is gone and the save says so; the other changes
        // stay pending while the scope lasts, and the next save writes them.
        item->SetTitle(u"Renamed");
        // Commit raises because the secure change is gone, yet the title change stays pending and
        // Save writes it.
        EXPECT_THROW(update.Commit(), EQuillet);
        EXPECT_NE(item->GetDirty(), 0);
        item->Save();
        EXPECT_EQ(item->GetDirty(), 0);
        EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['title']"), "Renamed");
    }
    item->SetTitle(u"Again");
    EXPECT_EQ(PeerMember(uuid, "__import__('json').loads(a[0])['title']"), "Again");
    // The secure part still holds only the original notes; the dropped x member was never written.
    EXPECT_EQ(PeerSecure(uuid, vault->sl5Key, "__import__('json').loads(a[0].decode())"),
              "{'notesPlain': 'secret'}");
}

TEST_F(Items, LockingAVaultClearsOnlyItsOwnItems) {
    const std::string uuid = MakeItem("securenotes.SecureNote", R"({"notesPlain":"secret"})");
    // Two vault objects over the same folder, each with its own live-item list, open the same
    // item.
    TestVault other(VaultPath(), settings);
    auto mine = Open(uuid, "securenotes.SecureNote", *vault);
    auto theirs = Open(uuid, "securenotes.SecureNote", other);
    EXPECT_EQ(vault->LiveItems().Count(), 1u);
    EXPECT_EQ(other.LiveItems().Count(), 1u);
    {
        TQlItemUpdate mineUpdate(*mine);
        TQlItemUpdate theirsUpdate(*theirs);
        mine->SetSecureString("x", u"y");
        theirs->SetSecureString("x", u"y");

        // Releasing secrets for vault clears only the items in its own live list, so theirs keeps
        // its secure change and commits.
        ReleaseItemSecrets(*vault);
        EXPECT_FALSE(mine->IsSecureVarDefined());
        EXPECT_TRUE(theirs->IsSecureVarDefined());
        EXPECT_NO_THROW(theirsUpdate.Commit());
        EXPECT_THROW(mineUpdate.Commit(), EQuillet);
    }
    // Destroying the item removes it from its vault's live list.
    theirs.reset();
    EXPECT_EQ(other.LiveItems().Count(), 0u);
    EXPECT_EQ(vault->LiveItems().Count(), 1u);
}

// --- LoginItems

const char* const kLoginSecure =
    R"({"fields":[{"type":"T","name":"username","value":"old user","designation":"username"},)"
    R"({"type":"P","name":"password","value":"0ld-pass","designation":"password"}],"notesPlain":"n"})";
// It is passed as MakeItem's extra, so it starts with a comma. The autosubmit value default and
// the strength 10 are what the tests read back first.
const char* const kLoginOpenContents =
    R"(,"openContents":{"autosubmit":"default","passwordStrength":10,"usernameHash":"","scope":"Regular"})";

class LoginItems : public Items {
protected:
    // login points into the returned item, so it is valid only while that item lives.
    std::unique_ptr<TQlItem> OpenLogin(const std::string& uuid, TestVault& v, TQlLogin*& login) {
        auto item = Open(uuid, "webforms.WebForm", v);
        login = dynamic_cast<TQlLogin*>(item.get());
        EXPECT_NE(login, nullptr);
        return item;
    }
    std::string Json(const std::string& uuid, const std::string& path) {
        return PeerMember(uuid, "__import__('json').loads(a[0])" + path);
    }
    std::string SecureJson(const std::string& uuid, const std::string& path) {
        // Decrypts with the SL5 key, so it works only for items still at that level.
        return PeerSecure(uuid, vault->sl5Key, "__import__('json').loads(a[0].decode())" + path);
    }
};

TEST_F(LoginItems, FieldsEditedInAnUpdateAreSavedWithHashStrengthAndHistory) {
    const std::string uuid = MakeItem("webforms.WebForm", kLoginSecure, kLoginOpenContents);
    const std::u16string user = u"Zo\u00eb 'q'", password = u"N3w-p\u20acss!x";
    {
        TQlLogin* login = nullptr;
        auto item = OpenLogin(uuid, *vault, login);
        EXPECT_EQ(login->GetPasswordStrength(), 10);
        EXPECT_EQ(login->GetAutosubmit(), 0);
        // GetFields gives the same list object on every call, and the list must be loaded before
        // it is read.
        TQlFields& fields = login->GetFields();
        EXPECT_EQ(&fields, &login->GetFields());
        fields.Load();
        EXPECT_TRUE(login->IsSimpleLogin());
        EXPECT_FALSE(login->HasCustomFields());
        EXPECT_EQ(fields.GetUsername(), u"old user");

        TQlItemUpdate update(*item);
        // The field edits reach the item through fields.Save, but the update still writes
        // everything once, at Commit.
        fields.SetUsername(user);
        fields.SetPassword(password);
        fields.Save();
        // Autosubmit 2 is stored as the text never, which is why the file is searched for that
        // word next.
        login->SetAutosubmit(2);
        EXPECT_EQ(ReadFile(ItemPath(uuid)).find("never"), std::string::npos);  // written once, at the end
        update.Commit();
        EXPECT_EQ(item->GetDirty(), 0);
        // The cached strength is recomputed from the new password when the save goes through.
        EXPECT_EQ(login->GetPasswordStrength(), GetPasswordStrength(platform::Utf16ToUtf8(password)));
    }
    // A fresh vault object reads it all back.
    TestVault fresh(VaultPath(), settings);
    TQlLogin* login = nullptr;
    auto item = OpenLogin(uuid, fresh, login);
    login->GetFields().Load();
    EXPECT_EQ(login->GetFields().GetUsername(), user);
    EXPECT_EQ(login->GetFields().GetPassword(), password);
    login->GetPasswordHistory().Load();
    // The replaced password appears exactly once in the history.
    ASSERT_EQ(login->GetPasswordHistory().GetCount(), 1);
    EXPECT_EQ(login->GetPasswordHistory().GetEntry(0).value, u"0ld-pass");
    EXPECT_EQ(login->GetAutosubmit(), 2);
    EXPECT_EQ(item->GetNotes(), u"n");

    // What peers read in the file.
    const std::string hash = platform::Utf16ToUtf8(GetOpenContents().GetUsernameHash(u"example.com", user));
    // The username hash is computed from the location key and the new user, and the peers must
    // find exactly that value.
    EXPECT_EQ(Json(uuid, "['openContents']['usernameHash']"), hash);
    EXPECT_EQ(Json(uuid, "['openContents']['passwordStrength']"),
              std::to_string(GetPasswordStrength(platform::Utf16ToUtf8(password))));
    EXPECT_EQ(Json(uuid, "['openContents']['autosubmit']"), "never");
    // The hex of the username's UTF-8 bytes, so the accented letter and the quotes are checked
    // exactly.
    EXPECT_EQ(SecureJson(uuid, "['fields'][0]['value'].encode('utf-8').hex()"), "5a6fc3ab20277127");
    EXPECT_EQ(SecureJson(uuid, "['fields'][1]['value']"), "N3w-p\xE2\x82\xACss!x");
    EXPECT_EQ(SecureJson(uuid, "['passwordHistory'][0]['value']"), "0ld-pass");
    EXPECT_EQ(SecureJson(uuid, "['notesPlain']"), "n");

    // No file: no strength, and nobody is asked.
    auto missing = QlLoginClass.Create(*vault, NewGuidString());
    // With no file for the id, the strength is 0, and with no prompt set nobody is asked.
    EXPECT_EQ(dynamic_cast<TQlLogin&>(*missing).GetPasswordStrength(), 0);
    // Nor for a file that cannot even be looked at (a link to itself): the list
    // painting the row must get a number, not an exception.
    const std::string looping = NewGuidString();
    // A symbolic link that points at itself cannot be followed, so the item file cannot even be
    // looked at.
    ASSERT_EQ(::symlink(ItemPath(looping).c_str(), ItemPath(looping).c_str()), 0);
    auto loop = QlLoginClass.Create(*vault, looping);
    EXPECT_EQ(dynamic_cast<TQlLogin&>(*loop).GetPasswordStrength(), 0);
}

TEST_F(LoginItems, AutosubmitTexts) {
    const std::string uuid = MakeItem("webforms.WebForm", kLoginSecure, kLoginOpenContents);
    TQlLogin* login = nullptr;
    auto item = OpenLogin(uuid, *vault, login);
    // 1 and 2 map to always and never. 0 and any other value are stored as default and read back
    // as 0, as 7 shows.
    const std::pair<int, const char*> cases[] = {{1, "always"}, {2, "never"}, {0, "default"}, {7, "default"}};
    for (const auto& [value, text] : cases) {
        login->SetAutosubmit(value);
        item->Save();
        EXPECT_EQ(Json(uuid, "['openContents']['autosubmit']"), text);
        EXPECT_EQ(login->GetAutosubmit(), value == 1 || value == 2 ? value : 0);
    }
}

TEST_F(LoginItems, FailedSaveRaisesAndLeavesHashAndStrength) {
    const std::string uuid = MakeItem("webforms.WebForm", kLoginSecure, kLoginOpenContents);
    const std::string oldFile = ReadFile(ItemPath(uuid));
    TQlLogin* login = nullptr;
    auto item = OpenLogin(uuid, *vault, login);
    // Reading the strength caches 10 before the failed saves.
    EXPECT_EQ(login->GetPasswordStrength(), 10);  // now cached
    TQlFields& fields = login->GetFields();
    fields.Load();
    fields.SetUsername(u"new user");
    fields.SetPassword(u"Much-Stronger-Passw0rd!");
    // Another process holds the vault for longer than a save waits.
    std::optional<TQlItemUpdate> update;
    // Under the hold, a plain fields.Save fails on its own immediate write, and then a Commit
    // fails too: two give-ups in all.
    test::WhileAnotherProcessHoldsTheVault(Contents(), [&] {
        // Outside an update the list's save writes at once and raises.
        EXPECT_THROW(fields.Save(), EQuillet);
        // Inside one, Commit raises; what it left pending stays while the scope lasts.
        update.emplace(*item);
        fields.Save();
        EXPECT_THROW(update->Commit(), EQuillet);
    });
    // The clock shows two whole waits that end in giving up, one per failed save.
    EXPECT_EQ(inUseClock.Waited(), test::InUseClock::GaveUp(2));
    EXPECT_EQ(ReadFile(ItemPath(uuid)), oldFile);
    // The cached strength stays 10 because no save went through, and the field list still counts
    // as modified.
    EXPECT_EQ(login->GetPasswordStrength(), 10);
    EXPECT_TRUE(fields.IsModified());
    {
        TestVault fresh(VaultPath(), settings);
        TQlLogin* other = nullptr;
        auto again = OpenLogin(uuid, fresh, other);
        other->GetFields().Load();
        EXPECT_EQ(other->GetFields().GetUsername(), u"old user");
    }

    // What the failed saves left pending is written by the next save, with the
    // old password in the history once.
    item->SetTitle(u"After");
    // The failed Commit ended the update, so the title edit saved at once. It wrote the fields
    // left pending, with the old password added to the history once.
    EXPECT_EQ(item->GetDirty(), 0);
    EXPECT_EQ(Json(uuid, "['title']"), "After");
    EXPECT_EQ(SecureJson(uuid, "['fields'][0]['value']"), "new user");
    EXPECT_EQ(SecureJson(uuid, "['fields'][1]['value']"), "Much-Stronger-Passw0rd!");
    EXPECT_EQ(SecureJson(uuid, "['notesPlain']"), "n");
    EXPECT_EQ(PeerSecure(uuid, vault->sl5Key,
                         "[h['value'] for h in __import__('json').loads(a[0].decode())['passwordHistory']]"),
              "['0ld-pass']");
    // Resetting the optional leaves the scope; by now nothing is pending.
    update.reset();
    // A retried update writes the list again, unchanged.
    TQlItemUpdate retried(*item);
    // Saving the unchanged list in a new update writes it again and refreshes both the cached
    // strength and the stored passwordStrength.
    fields.Save();
    retried.Commit();
    EXPECT_EQ(SecureJson(uuid, "['fields'][1]['value']"), "Much-Stronger-Passw0rd!");
    EXPECT_EQ(login->GetPasswordStrength(), GetPasswordStrength("Much-Stronger-Passw0rd!"));
    EXPECT_EQ(Json(uuid, "['openContents']['passwordStrength']"),
              std::to_string(GetPasswordStrength("Much-Stronger-Passw0rd!")));
}

}  // namespace
}  // namespace quillet
