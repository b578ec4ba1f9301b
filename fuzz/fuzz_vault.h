#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace quillet {
class TKeychain;
class TQlSettings;
}  // namespace quillet

namespace quillet::fuzz {

// A private folder that HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR point
// into for the life of the process, and the Qt application object; made on
// first call, removed at exit.
const std::string& PrivateRoot();
// How PrivateRoot makes the Qt application object when there is none (set
// before its first call): a QCoreApplication unless a target that shows
// windows makes a QApplication.
using TApplicationFactory = void (*)(int& argc, char** argv);
void SetApplicationFactory(TApplicationFactory make);

// One vault per process, made on first use in a private folder that also holds
// HOME and the XDG folders, with fixed level keys so that seeds made once keep
// decrypting. Level keys take long to make: the vault is made once and each
// input only replaces the files it is about.
class FuzzVault {
public:
    static FuzzVault& Get();

    TKeychain& Keychain() { return *m_keychain; }
    // The settings the vault reads, which the fuzz targets hand on.
    TQlSettings& Settings() { return *m_settings; }
    const std::string& Path() const { return m_path; }
    std::string DataFile(const std::string& name) const { return m_path + "/data/default/" + name; }

    // Replaces a file of data/default atomically, as the program does, so that
    // the file caches see a new file every time.
    void WriteDataFile(const std::string& name, std::string_view bytes);
    // Puts back the vault's key files, index and the one item file as made.
    void Restore();
    // The item's secure part as the item file holds it, under the SL5 key.
    std::string EncryptSecure(std::string_view plainJson);

    // The item that the index and the pristine item file describe.
    static constexpr char kItemUuid[] = "0123456789ABCDEF0123456789ABCDEF";
    static constexpr char kPassword[] = "fuzz password";
    static constexpr char kSL5ID[] = "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC5";

private:
    FuzzVault();

    std::string m_path;
    std::string m_keys, m_keysCopy, m_contents, m_item;
    TQlSettings* m_settings = nullptr;
    TKeychain* m_keychain = nullptr;
};

// An item file with the secure part encrypted in place: where the input holds
// the separator, the text after it is the secure part's JSON and replaces
// "%SECURE%" in the text before it.
std::string ItemFileOfInput(FuzzVault& vault, const std::uint8_t* data, std::size_t size);
constexpr std::string_view kSecureSeparator = "\n--secure--\n";

// Runs one step on fuzzed input. Damaged input may be refused with the
// program's own error; anything else (another exception, a crash) is a finding.
template <typename F>
void Expected(F&& step) {
    try {
        step();
    } catch (const EQuillet&) {
    }
}

}  // namespace quillet::fuzz
