/*
 * Sets up one vault that is shared by every fuzz target in the process, inside a throwaway folder.
 * Get builds the FuzzVault on its first call. Its constructor first calls PrivateRoot, which
 * points HOME and the XDG folders into a fresh temporary folder and creates the Qt application
 * object. It then makes a keychain with fixed level keys, unlocks it, and keeps copies of the key
 * files, the index and one item file. Restore writes those copies back through WriteDataFile
 * between inputs. SetApplicationFactory only has an effect if it is called before the first
 * PrivateRoot call.
 */
#include "fuzz/fuzz_vault.h"

#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/errors.h"
#include "platform/unicode.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"

namespace quillet::fuzz {
namespace {

// If the file cannot be opened, the stream iterator is at its end at once, so the result is an
// empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fixed level keys: 32 hex digits of id and 1024 printable characters of key.
TQlSL FixedKey(char level, char first) {
    // Each key character is 32 + (first + 7i) % 95, so it always falls in printable ASCII 32..126;
    // for level '3' with first 3, character 0 is 35 ('#') and character 1 is 42 ('*').
    TQlSL sl;
    // Thirty-one 'C's followed by the level character; for level '5' this is exactly kSL5ID, the
    // id that EncryptSecure and the item JSON use.
    sl.ID = std::string(31, 'C') + level;
    sl.Key.resize(kLevelKeyLength);
    for (std::size_t i = 0; i < sl.Key.size(); ++i)
        sl.Key[i] = static_cast<char>(32 + (first + i * 7) % 95);
    return sl;
}

// Creates root/sub, sets it to owner-only access and points the variable at it, overwriting any
// value the variable already had.
void SetPrivate(const std::string& root, const char* name, const char* sub) {
    const std::string path = root + "/" + sub;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ::setenv(name, path.c_str(), 1);
}

// Stays null unless SetApplicationFactory is called; it is read only during PrivateRoot's first
// call.
TApplicationFactory g_makeApplication = nullptr;

}  // namespace

void SetApplicationFactory(TApplicationFactory make) {
    g_makeApplication = make;
}

const std::string& PrivateRoot() {
    // The lambda runs once, on the first call; mkdtemp rewrites the XXXXXX in tmpl's own buffer,
    // and a failure aborts because no target can run without the folder.
    static const std::string root = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        // Never the real user's files.
        SetPrivate(tmpl, "HOME", "home");
        SetPrivate(tmpl, "XDG_CONFIG_HOME", "config");
        SetPrivate(tmpl, "XDG_RUNTIME_DIR", "runtime");
        SetPrivate(tmpl, "TMPDIR", "tmp");
        // These are static because the Qt application object keeps referring to argc and argv
        // after this lambda returns.
        static int argc = 1;
        static char name[] = "quillet_fuzz";
        static char* argv[] = {name, nullptr};
        // If an application object already exists, it is kept and no new one is made.
        if (!QCoreApplication::instance()) {
            if (g_makeApplication)
                g_makeApplication(argc, argv);
            else
                new QCoreApplication(argc, argv);
        }
        return tmpl;
    }();
    // The exit handler is registered only once; errors from remove_all go into ec and are ignored.
    static const bool cleanUp = [] {
        return std::atexit([] {
                   std::error_code ec;
                   std::filesystem::remove_all(root, ec);
               }) == 0;
    }();
    (void)cleanUp;
    return root;
}

FuzzVault& FuzzVault::Get() {
    static FuzzVault* vault = new FuzzVault();  // lives until the process ends
    return *vault;
}

FuzzVault::FuzzVault() {
    // PrivateRoot runs first so that the environment already points into the private folder when
    // the settings and the keychain are created.
    const std::string& root = PrivateRoot();
    m_settings = new TQlSettings();  // lives until the process ends, as the vault does
    m_settings->Set(setting::DownloadThumbs, false);
    m_settings->Set(setting::Sounds, false);  // every unlock would play one

    const std::u16string password = platform::Utf8ToUtf16(kPassword);
    m_path = CreateKeychainFromTemplate(root + "/home/Fuzz", password);
    WriteKeyFiles(m_path, FixedKey('3', 3), kDefaultKeyIterations, password, FixedKey('5', 5));

    m_keychain = new TKeychain({.Settings = m_settings});
    // Every target relies on an unlocked vault, so a failure to open or unlock aborts the process.
    if (!m_keychain->Open(m_path) || !m_keychain->Unlock(password)) {
        std::fprintf(stderr, "The fuzz vault does not open.\n");
        std::abort();
    }
    // The item is built through EncryptSecure, which uses m_keychain's crypt, so this step has to
    // come after the keychain is opened and unlocked.
    m_item = std::string("{\"keyID\":\"") + kSL5ID + "\",\"locationKey\":\"example.com\",\"encrypted\":\"" +
             EncryptSecure(
                 "{\"fields\":[{\"designation\":\"username\",\"name\":\"u\",\"type\":\"T\","
                 "\"value\":\"me\"},{\"designation\":\"password\",\"name\":\"p\",\"type\":\"P\","
                 "\"value\":\"secret\"}],\"notesPlain\":\"note\"}") +
             "\",\"typeName\":\"webforms.WebForm\",\"location\":\"https://www.example.com/\",\"uuid\":\"" +
             kItemUuid +
             "\",\"updatedAt\":1600000000,\"createdAt\":1500000000,\"title\":\"Example\","
             "\"contentsHash\":\"0\",\"securityLevel\":\"SL5\"}";
    m_contents = std::string("[[\"") + kItemUuid +
                 "\",\"webforms.WebForm\",\"Example\",\"example.com\",1600000000,\"\",0,\"N\"]]";
    // These are read after WriteKeyFiles, so Restore always puts back the files holding the fixed
    // keys.
    m_keys = ReadAll(DataFile("encryptionKeys.js"));
    m_keysCopy = ReadAll(DataFile("quillet.keys"));
    // How the key-file seeds were made: the fixed keys under the password.
    if (const char* out = std::getenv("QUILLET_FUZZ_SAVE_KEY_FILE"))
        std::ofstream(out, std::ios::binary) << m_keys;
    // This first Restore writes contents.js and the item file, which LoadContents then reads.
    Restore();
    m_keychain->LoadContents();
}

void FuzzVault::WriteDataFile(const std::string& name, std::string_view bytes) {
    const std::string path = DataFile(name);
    // The temporary file sits beside the target so that the rename replaces the target in a single
    // step; the scope closes the stream, so the full content is written before the rename.
    const std::string temp = path + ".fuzz-tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::rename(temp, path);
}

void FuzzVault::Restore() {
    WriteDataFile("encryptionKeys.js", m_keys);
    WriteDataFile("quillet.keys", m_keysCopy);
    WriteDataFile("contents.js", m_contents);
    WriteDataFile(std::string(kItemUuid) + ".quillet", m_item);
}

std::string FuzzVault::EncryptSecure(std::string_view plainJson) {
    // Encrypts the JSON under kSL5ID and encodes the bytes as base64 text.
    return EncodeBase64(ByteListToChars(m_keychain->GetCrypt().EncryptItem(plainJson, kSL5ID)));
}

// For example, "A%SECURE%B\n--secure--\n{}" becomes "A" + EncryptSecure("{}") + "B". Only the
// first "%SECURE%" (8 characters) is replaced, and an input without the separator is returned
// unchanged.
std::string ItemFileOfInput(FuzzVault& vault, const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const auto separator = text.find(kSecureSeparator);
    if (separator == std::string::npos)
        return text;
    const std::string secure = text.substr(separator + kSecureSeparator.size());
    text.resize(separator);
    const auto slot = text.find("%SECURE%");
    if (slot != std::string::npos)
        text.replace(slot, 8, vault.EncryptSecure(secure));
    return text;
}

}  // namespace quillet::fuzz
