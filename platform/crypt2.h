#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quillet::platform::crypt2 {

// The crypto component: PBKDF2-HMAC-SHA1, AES-128-CBC with PKCS#7 padding and
// SHA-256 on OpenSSL's libcrypto. The hexadecimal forms are what the vault code
// exchanges with the script engine; results come in upper case.

// Presence test: libcrypto answers for every algorithm the vault needs.
bool IsPresent();

// PBKDF2-HMAC-SHA1 over the password's bytes (the caller picks UTF-8 or the
// code page) and the salt; bits/8 bytes as hexadecimal digits.
std::string DeriveKeyHex(std::string_view password, std::string_view saltHex, int iterations, int bits = 256);

// AES-128-CBC on hexadecimal text under a hexadecimal key and IV of 16 bytes.
// A wrong key, damaged padding or damaged ciphertext decrypts to the empty
// text. A key or IV of the wrong form raises EQuillet.
std::string AesDecryptHex(std::string_view cipherHex, std::string_view keyHex, std::string_view ivHex);
std::string AesEncryptHex(std::string_view plainHex, std::string_view keyHex, std::string_view ivHex);

// SHA-256 of the text's bytes as 64 hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// The same operations on raw bytes, for native callers.
using Bytes = std::vector<std::uint8_t>;
Bytes DeriveKey(std::string_view password, const Bytes& salt, int iterations, int bytes);
bool AesDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& iv,
                Bytes& plain);  // false: wrong key or damaged
Bytes AesEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv);

std::string BytesToHex(const std::uint8_t* data, size_t size);
inline std::string BytesToHex(const Bytes& b) {
    return BytesToHex(b.data(), b.size());
}
bool HexToBytes(std::string_view hex, Bytes& out);  // false for odd length or a non-hex digit
int HexDigitValue(char c);                          // 0-15, or -1 for a non-hex digit

// MD5 of the bytes (16 bytes), for the OpenSSL "enc" key derivation below.
Bytes Md5(const Bytes& bytes);

// OpenSSL's EVP_BytesToKey with MD5 and one round, as "openssl enc -md md5"
// derives a key and IV from a password and an 8-byte salt:
// D1 = MD5(password + salt), Di = MD5(Di-1 + password + salt), concatenated;
// the key is the first keyBytes bytes, the IV the 16 after them.
void OpenSSLKey(const Bytes& password, const Bytes& salt, size_t keyBytes, Bytes& key, Bytes& iv);

// Standard Base64 with "=" padding and no line breaks.
std::string Base64Encode(const std::uint8_t* data, size_t size);
inline std::string Base64Encode(const Bytes& b) {
    return Base64Encode(b.data(), b.size());
}
// Decodes standard Base64, skipping characters outside the alphabet (line
// breaks, blanks) and stopping at the first "=".
Bytes Base64Decode(std::string_view text);

// Bytes from the system's cryptographic random source; RandomBelow draws
// uniformly from [0, bound) by rejection sampling.
Bytes RandomBytes(size_t count);
std::uint32_t RandomBelow(std::uint32_t bound);

// Overwrites a buffer that held a secret before it is freed.
void WipeBytes(void* data, size_t size);
void Wipe(std::string& s);
void Wipe(Bytes& b);

// Overwrites text that held a secret, then empties it.
template <typename Text>
void WipeText(Text& text) {
    if (!text.empty())
        WipeBytes(text.data(), text.size() * sizeof(typename Text::value_type));
    text.clear();
}

// Text that holds a secret and overwrites it when it goes: when destroyed,
// assigned over or moved from. Text taken in is copied and the source wiped,
// as moving a short string would leave its characters in the source. Copies
// are made only on purpose, with Copy().
template <typename Text>
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(Text&& text) : m_text(text) { WipeText(text); }
    SecretText(SecretText&& other) : m_text(other.m_text) { WipeText(other.m_text); }
    SecretText& operator=(SecretText&& other) {
        if (this != &other) {
            WipeText(m_text);
            m_text = other.m_text;
            WipeText(other.m_text);
        }
        return *this;
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { WipeText(m_text); }

    SecretText Copy() const {
        SecretText copy;
        copy.m_text = m_text;
        return copy;
    }
    const Text& Get() const { return m_text; }
    // For changes in place; what is written there is wiped with the rest.
    // Growing the text may free a buffer unwiped: reserve first, or Append.
    Text& Edit() { return m_text; }
    // Grows by copying into a bigger buffer and wiping the old one, so no
    // copy of the secret is left in freed memory.
    void Append(std::basic_string_view<typename Text::value_type> part) {
        if (m_text.size() + part.size() > m_text.capacity()) {
            Text bigger;
            bigger.reserve(std::max(2 * m_text.capacity(), m_text.size() + part.size()) + 256);
            bigger.append(m_text);
            WipeText(m_text);
            m_text.swap(bigger);
        }
        m_text.append(part);
    }
    bool Empty() const { return m_text.empty(); }
    void Clear() { WipeText(m_text); }

private:
    Text m_text;
};

using SecretU16 = SecretText<std::u16string>;
using SecretUtf8 = SecretText<std::string>;

// Wipes a buffer the scope does not own (text or bytes) when the scope ends,
// however it ends.
template <typename Buffer>
class ScopedWipe {
public:
    explicit ScopedWipe(Buffer& buffer) : m_buffer(buffer) {}
    ~ScopedWipe() { WipeBytes(m_buffer.data(), m_buffer.size() * sizeof(typename Buffer::value_type)); }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    Buffer& m_buffer;
};

// Runs the wipe a scope owes for secrets that are not one buffer (the values
// of a list of records) when the scope ends, however it ends.
template <typename WipeFn>
class WipeOnLeave {
public:
    explicit WipeOnLeave(WipeFn wipe) : m_wipe(std::move(wipe)) {}
    ~WipeOnLeave() { m_wipe(); }
    WipeOnLeave(const WipeOnLeave&) = delete;
    WipeOnLeave& operator=(const WipeOnLeave&) = delete;

private:
    WipeFn m_wipe;
};

// Wipes and empties the text a cached value holds, whichever text type it is.
template <typename... Alternatives>
void WipeHeldText(std::variant<Alternatives...>& value) {
    std::visit(
        [](auto& held) {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::string> || std::is_same_v<Held, std::u16string>)
                WipeText(held);
        },
        value);
}

}  // namespace quillet::platform::crypt2
