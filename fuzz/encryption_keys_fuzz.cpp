// encryptionKeys.js, the key file: loaded, unlocked with the master password,
// its keys read and put under the password again.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_vault.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/vault_keys.h"

using namespace quillet;

namespace {

// Whether the engine would read the text as a number above any sensible count.
bool IsLargeNumber(const std::string& token) {
    const auto first = token.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos)
        return false;
    std::string text = token.substr(first, token.find_last_not_of(" \t\n\v\f\r") - first + 1);
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto digits = text.find_first_not_of("+-");
    if (text.compare(digits == std::string::npos ? 0 : digits, 2, "0b") == 0 ||
        text.compare(digits == std::string::npos ? 0 : digits, 2, "0o") == 0)
        return text.size() > 8;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && !(std::fabs(value) <= 99999);
}

// Large numbers (iteration counts up to the vault's maximum), also as strings,
// make each unlock take seconds: those inputs are left out so the fuzzer keeps
// its pace, unless QUILLET_FUZZ_NO_CAPS is set.
bool HasLargeNumber(std::string_view text) {
    static const bool capped = std::getenv("QUILLET_FUZZ_NO_CAPS") == nullptr;
    if (!capped)
        return false;
    std::string token;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString && c == '\\' && i + 1 < text.size()) {
            ++i;
            if (text[i] == 'u' && i + 4 < text.size()) {
                const unsigned code = std::strtoul(std::string(text.substr(i + 1, 4)).c_str(), nullptr, 16);
                token += code < 128 ? static_cast<char>(code) : '?';
                i += 4;
            } else {
                token += text[i];
            }
        } else if (c == '"' ||
                   (!inString && std::string_view(" \t\n\r,:[]{}").find(c) != std::string_view::npos)) {
            if (IsLargeNumber(token))
                return true;
            token.clear();
            if (c == '"')
                inString = !inString;
        } else {
            token += c;
        }
    }
    return IsLargeNumber(token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (HasLargeNumber(text))
        return -1;
    fuzz::FuzzVault& vault = fuzz::FuzzVault::Get();
    TKeychain& keychain = vault.Keychain();
    const std::u16string password = platform::Utf8ToUtf16(fuzz::FuzzVault::kPassword);
    vault.Restore();
    vault.WriteDataFile("encryptionKeys.js", text);

    keychain.Lock();
    fuzz::Expected([&] {
        if (!keychain.LoadEncryptionKeys(keychain.GetKeysFileName()) || !keychain.Unlock(password))
            return;
        GetCurrentKeySL3(keychain);
        GetCurrentKeySL5(keychain);
        VerifyMasterPassword(keychain.Path(), password);
        ChangeMasterPassword(keychain, password, password);
    });

    // Back to the vault as made, for the next input.
    vault.Restore();
    keychain.Lock();
    if (!keychain.LoadEncryptionKeys(keychain.GetKeysFileName()) || !keychain.Unlock(password))
        __builtin_trap();
    return 0;
}
