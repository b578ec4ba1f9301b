/*
 * Provides PBKDF2-HMAC-SHA1, AES-128-CBC, SHA-256 and MD5 on libcrypto, with hexadecimal and
 * Base64 codecs, random draws and buffer wiping. The hexadecimal entry points decode their
 * arguments with HexToBytes or KeyFromHex, call the byte functions and encode the results with
 * BytesToHex. Buffers holding keys or plaintext are wiped on every exit, by ScopedWipe or by
 * explicit Wipe calls. Parameters of the wrong form throw EQuillet, while data that does not
 * decrypt gives false or an empty string. OpenSSLKey chains Md5 calls to produce a key and IV.
 */
#include "platform/crypt2.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

#include "platform/errors.h"

namespace quillet::platform::crypt2 {
namespace {

// 16 is both the AES block size and the AES-128 key size, so it also serves as the IV length and
// as headroom for padding.
constexpr size_t kAesBlock = 16;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Used for both key and IV: each must decode to exactly 16 bytes. Bytes decoded at the wrong
// length are wiped before the throw.
Bytes KeyFromHex(std::string_view hex, const char* what) {
    Bytes b;
    if (!HexToBytes(hex, b) || b.size() != kAesBlock) {
        Wipe(b);
        throw EQuillet(std::string("The AES ") + what + " must be 32 hexadecimal digits.");
    }
    return b;
}

}  // namespace

// Accepts both letter cases: 'c' and 'C' both give 12.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsPresent() {
    // Each fetch returns null when the algorithm is unavailable, and the free functions accept
    // null, so all four are released whatever the result.
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_KDF* pbkdf2 = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    const bool present = aes && sha1 && sha256 && pbkdf2;
    EVP_CIPHER_free(aes);
    EVP_MD_free(sha1);
    EVP_MD_free(sha256);
    EVP_KDF_free(pbkdf2);
    return present;
}

std::string BytesToHex(const std::uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        // The high nibble comes first in upper case: 0x3A becomes "3A".
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0xF];
    }
    return out;
}

bool HexToBytes(std::string_view hex, Bytes& out) {
    // Cleared first, so any failure leaves out empty.
    out.clear();
    if (hex.size() % 2 != 0)
        return false;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigitValue(hex[i]);
        const int lo = HexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            // Bytes decoded before a bad digit are wiped before the clear.
            Wipe(out);
            out.clear();
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

Bytes DeriveKey(std::string_view password, const Bytes& salt, int iterations, int bytes) {
    if (iterations < 1 || bytes < 1)
        throw EQuillet("Invalid key derivation parameters.");
    Bytes out(static_cast<size_t>(bytes));
    // Uses the password's bytes as given, with SHA-1 as the HMAC hash. The call returns 1 on
    // success.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha1(), bytes, out.data()) != 1)
        throw EQuillet("The key derivation failed.");
    return out;
}

std::string DeriveKeyHex(std::string_view password, std::string_view saltHex, int iterations, int bits) {
    Bytes salt;
    if (!HexToBytes(saltHex, salt))
        throw EQuillet("The salt must be hexadecimal digits.");
    // The default of 256 bits gives 32 bytes, or 64 hexadecimal digits. Zero or negative bits pass
    // this test, and DeriveKey then rejects them.
    if (bits % 8 != 0)
        throw EQuillet("The derived key length must be a whole number of bytes.");
    Bytes key = DeriveKey(password, salt, iterations, bits / 8);
    // The binary key is wiped once it has been turned into hexadecimal.
    const ScopedWipe guard(key);
    return BytesToHex(key);
}

bool AesDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& iv, Bytes& plain) {
    plain.clear();
    if (key.size() != kAesBlock || iv.size() != kAesBlock)
        throw EQuillet("The AES key and IV must be 16 bytes each.");
    // Empty or partial-block ciphertext cannot be valid, so it returns false without calling
    // OpenSSL. Key and IV mistakes throw instead, because they are caller errors.
    if (cipher.empty() || cipher.size() % kAesBlock != 0)
        return false;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1)
        throw EQuillet("The AES decryption could not start.");
    // The extra block is headroom the update and final calls may write into. The final call checks
    // the padding, which is what usually reveals a wrong key.
    plain.resize(cipher.size() + kAesBlock);
    int len1 = 0;
    int len2 = 0;
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &len1, cipher.data(), static_cast<int>(cipher.size())) !=
            1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + len1, &len2) != 1) {
        Wipe(plain);
        plain.clear();
        return false;
    }
    // Trims to the real length: 32 bytes of ciphertext with 5 bytes of padding leave 27.
    plain.resize(static_cast<size_t>(len1 + len2));
    return true;
}

Bytes AesEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv) {
    if (key.size() != kAesBlock || iv.size() != kAesBlock)
        throw EQuillet("The AES key and IV must be 16 bytes each.");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1)
        throw EQuillet("The AES encryption could not start.");
    // PKCS#7 always adds 1 to 16 bytes: 16 bytes of plaintext become 32, which fits this buffer.
    Bytes cipher(plain.size() + kAesBlock);
    int len1 = 0;
    int len2 = 0;
    if (EVP_EncryptUpdate(ctx.get(), cipher.data(), &len1, plain.data(), static_cast<int>(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher.data() + len1, &len2) != 1)
        throw EQuillet("The AES encryption failed.");
    cipher.resize(static_cast<size_t>(len1 + len2));
    return cipher;
}

std::string AesDecryptHex(std::string_view cipherHex, std::string_view keyHex, std::string_view ivHex) {
    Bytes key = KeyFromHex(keyHex, "key");
    const ScopedWipe keyGuard(key);
    const Bytes iv = KeyFromHex(ivHex, "IV");
    Bytes cipher;
    // Ciphertext that is not valid hex gives the same empty result as a wrong key.
    if (!HexToBytes(cipherHex, cipher))
        return {};
    Bytes plain;
    // The guard exists before decryption, so the plaintext bytes are wiped even if AesDecrypt
    // throws.
    const ScopedWipe plainGuard(plain);
    if (!AesDecrypt(cipher, key, iv, plain))
        return {};
    return BytesToHex(plain);
}

std::string AesEncryptHex(std::string_view plainHex, std::string_view keyHex, std::string_view ivHex) {
    Bytes key = KeyFromHex(keyHex, "key");
    const ScopedWipe keyGuard(key);
    const Bytes iv = KeyFromHex(ivHex, "IV");
    Bytes plain;
    const ScopedWipe plainGuard(plain);
    if (!HexToBytes(plainHex, plain))
        throw EQuillet("The text to encrypt must be hexadecimal digits.");
    return BytesToHex(AesEncrypt(plain, key, iv));
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        throw EQuillet("The SHA-256 hash failed.");
    // len reports the digest size, 32 for SHA-256, giving 64 digits.
    return BytesToHex(digest, len);
}

Bytes Md5(const Bytes& bytes) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_md5(), nullptr) != 1)
        throw EQuillet("The MD5 hash failed.");
    // Cut down from the maximum digest size to MD5's 16 bytes.
    digest.resize(len);
    return digest;
}

void OpenSSLKey(const Bytes& password, const Bytes& salt, size_t keyBytes, Bytes& key, Bytes& iv) {
    Bytes data(password);
    data.insert(data.end(), salt.begin(), salt.end());
    const ScopedWipe dataGuard(data);
    Bytes result;
    const ScopedWipe resultGuard(result);
    Bytes block;
    // Each round hashes the previous block (empty in the first round), then the password and salt.
    // Rounds continue until key plus IV are covered: 16 key bytes need 32 bytes, or 2 rounds, and
    // 24 need 40, or 3 rounds giving 48. The surplus bytes are wiped with result.
    while (result.size() < keyBytes + kAesBlock) {
        Bytes input(block);
        input.insert(input.end(), data.begin(), data.end());
        Wipe(block);
        block = Md5(input);
        Wipe(input);
        result.insert(result.end(), block.begin(), block.end());
    }
    Wipe(block);
    // Old key and IV contents are wiped before they are overwritten.
    Wipe(key);
    Wipe(iv);
    key.assign(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(keyBytes));
    iv.assign(result.begin() + static_cast<std::ptrdiff_t>(keyBytes),
              result.begin() + static_cast<std::ptrdiff_t>(keyBytes + kAesBlock));
}

std::string Base64Encode(const std::uint8_t* data, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        // Packs up to three bytes into 24 bits, with missing bytes as zero; each 6-bit slice then
        // picks a character.
        const std::uint32_t n = static_cast<std::uint32_t>(data[i]) << 16 |
                                (i + 1 < size ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0) |
                                (i + 2 < size ? data[i + 2] : 0);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        // One input byte gives two characters and "==", and two bytes give three characters and
        // "=". The reserve above is exact: 4 bytes take 8 characters.
        out += i + 1 < size ? kAlphabet[n >> 6 & 63] : '=';
        out += i + 2 < size ? kAlphabet[n & 63] : '=';
    }
    return out;
}

Bytes Base64Decode(std::string_view text) {
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            continue;
        // bits never holds more than 24 bits, because it is reset after every four characters.
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Two leftover characters are 12 bits, one byte plus 4 padding bits. Three are 18 bits, two
    // bytes plus 2 padding bits. A single leftover character is dropped.
    if (count == 2) {
        out.push_back(static_cast<std::uint8_t>(bits >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return out;
}

Bytes RandomBytes(size_t count) {
    Bytes out(count);
    // A count of 0 returns empty without touching the random source.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        throw EQuillet("The system's random source failed.");
    return out;
}

std::uint32_t RandomBelow(std::uint32_t bound) {
    if (bound <= 1)
        return 0;
    // Reject the top slice that would make some values more likely than others.
    const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound + 1) % bound;
    for (;;) {
        std::uint32_t r;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1)
            throw EQuillet("The system's random source failed.");
        if (r <= limit)
            return r % bound;
    }
}

void WipeBytes(void* data, size_t size) {
    // OPENSSL_cleanse overwrites memory in a way the compiler does not drop as a dead store.
    if (size != 0)
        OPENSSL_cleanse(data, size);
}

void Wipe(std::string& s) {
    // Overwrites the contents but keeps the size; callers that also want the buffer empty clear it
    // afterwards.
    WipeBytes(s.data(), s.size());
}

void Wipe(Bytes& b) {
    WipeBytes(b.data(), b.size());
}

}  // namespace quillet::platform::crypt2
