/*
 * Handles the vault's encryption formats. Byte lists such as "12,0,255", hex and Base64 all carry
 * binary data. In the salted layout, an eight-byte prefix and an 8-byte salt precede the AES
 * ciphertext. Keys are derived either from a password with a given iteration count, or from raw
 * key bytes. TQlCrypt ties these to a script engine: it reads key material by evaluating keychain
 * expressions, and writes decrypted text back as engine variables or keychain entries. Temporary
 * keys, IVs and plaintexts sit in buffers guarded by ScopedWipe, or are wiped on the failure
 * paths.
 */
#include "vault/crypt/crypt.h"

#include <algorithm>
#include <cctype>

#include "platform/code_page.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

namespace crypt2 = platform::crypt2;

// The AES block size, which is also the key and IV length in the key-byte derivations.
constexpr std::size_t kBlock = 16;
constexpr std::uint8_t kSaltedPrefix[8] = {'S', 'a', 'l', 't', 'e', 'd', '_', '_'};

std::vector<std::string_view> SplitList(std::string_view list) {
    std::vector<std::string_view> items;
    // A blank list has no items, while "1,,2" has three items, the middle one empty. Items are
    // trimmed of spaces and tabs.
    if (platform::TrimSpaceAndTab(list).empty())
        return items;
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        items.push_back(platform::TrimSpaceAndTab(
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return items;
}

std::string JoinList(const std::vector<std::string_view>& items, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < items.size(); ++i) {
        // The i > from test keeps the separator after an empty first item, so items {"", "5"} join
        // to ",5".
        if (!out.empty() || i > from)
            out += ',';
        out.append(items[i]);
    }
    return out;
}

bool ParseByte(std::string_view s, std::uint8_t& value) {
    // Accepts one to three decimal digits up to 255. "007" gives 7, while "+1", "256" and "1000"
    // fail.
    if (s.empty() || s.size() > 3)
        return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > 255)
        return false;
    value = static_cast<std::uint8_t>(v);
    return true;
}

bool IsIdentifier(std::string_view name) {
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Digits are allowed after the first character; isalpha follows the current C locale.
        const bool ok = std::isalpha(c) || c == '_' || c == '$' || (i > 0 && std::isdigit(c));
        if (!ok)
            return false;
    }
    return true;
}

// Splits salted data into salt and ciphertext; unsalted data has no salt.
bool SplitSalted(const TQlChars& data, TQlChars& salt, TQlChars& cipher) {
    salt.clear();
    if (!IsSaltedData(data)) {
        cipher = data;
        return true;
    }
    // A prefix without a full salt after it is malformed, not unsalted.
    if (data.size() < 16)
        return false;
    // Bytes 0-7 are the prefix, bytes 8-15 the salt, and the rest is the ciphertext.
    salt.assign(data.begin() + 8, data.begin() + 16);
    cipher.assign(data.begin() + 16, data.end());
    return true;
}

TQlChars Decrypt(const TQlChars& cipher, const TQlChars& key, const TQlChars& iv) {
    TQlChars plain;
    // Callers cannot tell a failed decryption from an empty plaintext.
    if (!crypt2::AesDecrypt(cipher, key, iv, plain))
        plain.clear();
    return plain;
}

TQlChars Salted(const TQlChars& salt, const TQlChars& cipher) {
    TQlChars out(std::begin(kSaltedPrefix), std::end(kSaltedPrefix));
    out.insert(out.end(), salt.begin(), salt.end());
    out.insert(out.end(), cipher.begin(), cipher.end());
    return out;
}

std::string CharsToString(const TQlChars& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TQlChars StringToChars(std::string_view text) {
    return TQlChars(text.begin(), text.end());
}

}  // namespace

// --- conversions -------------------------------------------------------------

std::string ByteListToHex(std::string_view byteList) {
    TQlChars bytes = ByteListToChars(byteList);
    // The intermediate bytes are wiped when this returns.
    const crypt2::ScopedWipe guard(bytes);
    return crypt2::BytesToHex(bytes);
}

TQlChars HexToChars(std::string_view hex) {
    TQlChars out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = crypt2::HexDigitValue(hex[i]);
        const int lo = crypt2::HexDigitValue(hex[i + 1]);
        // Stops at the first pair that is not hex, and drops a final odd digit: "0a1" gives one
        // byte, 0x0A.
        if (hi < 0 || lo < 0)
            break;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

TQlChars ByteListToChars(std::string_view byteList) {
    const std::vector<std::string_view> items = SplitList(byteList);
    // Reserved up front: growing would free copies of the bytes unwiped.
    TQlChars out;
    out.reserve(items.size());
    for (std::string_view item : items) {
        // Empty items are skipped, so "1,,2" gives two bytes. A single bad item empties the whole
        // result.
        if (item.empty())
            continue;
        std::uint8_t value = 0;
        if (!ParseByte(item, value)) {
            crypt2::Wipe(out);
            return {};
        }
        out.push_back(value);
    }
    return out;
}

std::string CharsToByteList(const TQlChars& chars) {
    std::string out;
    // Reserves room for up to three digits and a comma per byte.
    out.reserve(chars.size() * 4);
    for (size_t i = 0; i < chars.size(); ++i) {
        if (i > 0)
            out += ',';
        out += std::to_string(chars[i]);
    }
    return out;
}

std::string DropListItems(std::string_view byteList, int n) {
    const auto items = SplitList(byteList);
    // A negative count drops nothing; "1,2,3" with n = 1 gives "2,3".
    return JoinList(items, static_cast<size_t>(std::max(n, 0)), items.size());
}

std::string CopyListItems(std::string_view byteList, int from, int to) {
    const auto items = SplitList(byteList);
    // Takes a half-open range of items: "a,b,c" with 1 and 2 gives "b". A `to` beyond the list is
    // cut off by JoinList.
    if (to <= from)
        return {};
    return JoinList(items, static_cast<size_t>(std::max(from, 0)), static_cast<size_t>(to));
}

TQlChars Base64ToChars(std::string_view text) {
    static const std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string chars;
    chars.reserve(text.size());
    // Only line feeds are dropped. A carriage return stays in the text and takes a place in a
    // group.
    for (char c : text)
        if (c != '\n')
            chars += c;
    TQlChars out;
    out.reserve(chars.size() / 4 * 3);
    // Each four characters give three bytes; a trailing group of fewer than four characters is
    // ignored.
    for (size_t i = 0; i + 4 <= chars.size(); i += 4) {
        std::uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            // A character outside the alphabet ("=") has no value; the bytes it
            // touches are cut off below.
            const size_t v = kAlphabet.find(chars[i + j]);
            group = group << 6 | (v == std::string_view::npos ? 0u : static_cast<std::uint32_t>(v));
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        out.push_back(static_cast<std::uint8_t>(group >> 8));
        out.push_back(static_cast<std::uint8_t>(group));
    }
    // Only whole AES blocks remain: 44 characters give 33 bytes, cut to 32.
    out.resize(out.size() / kBlock * kBlock);
    return out;
}

std::string Base64ToByteList(std::string_view text) {
    TQlChars bytes = Base64ToChars(text);
    const crypt2::ScopedWipe guard(bytes);
    // The byte list carries the same cut to whole blocks.
    return CharsToByteList(bytes);
}

std::string EncodeBase64(const TQlChars& bytes) {
    return crypt2::Base64Encode(bytes);
}

std::string EncodeBase64Lines(const TQlChars& bytes) {
    const std::string plain = crypt2::Base64Encode(bytes);
    // A single-line text gets a trailing line feed. A longer one is split into 64-character lines
    // without one: 100 characters give 64, a line feed, then 36.
    if (plain.size() <= 64)
        return plain + "\n";
    std::string out;
    for (size_t i = 0; i < plain.size(); i += 64) {
        if (i > 0)
            out += '\n';
        out.append(plain, i, 64);
    }
    return out;
}

// --- the salted format -------------------------------------------------------

bool IsSaltedData(const TQlChars& data) {
    // Checks only the prefix; SplitSalted is what rejects a prefix without a full salt.
    return data.size() >= 8 && std::equal(std::begin(kSaltedPrefix), std::end(kSaltedPrefix), data.begin());
}

TQlChars DecryptWithPasswordBytes(const TQlChars& data, std::string_view password, int iterations) {
    // Iteration counts outside 1..kMaxKeyIterations are refused before any key is derived.
    if (iterations < 1 || iterations > kMaxKeyIterations)
        return {};
    TQlChars salt, cipher;
    if (!SplitSalted(data, salt, cipher))
        return {};
    if (salt.empty())
        salt.assign(kBlock, 0);
    TQlChars derived = crypt2::DeriveKey(password, salt, iterations, 32);
    const crypt2::ScopedWipe guard(derived);
    // The 32 derived bytes split into a 16-byte AES key and a 16-byte IV.
    TQlChars key(derived.begin(), derived.begin() + 16), iv(derived.begin() + 16, derived.end());
    const crypt2::ScopedWipe keyGuard(key);
    const crypt2::ScopedWipe ivGuard(iv);
    return Decrypt(cipher, key, iv);
}

TQlChars EncryptWithPasswordBytes(const TQlChars& plain, std::string_view password, int iterations) {
    // A fresh 8-byte salt is drawn on each call, so the output differs from call to call. The
    // iteration count is not range-checked here.
    const TQlChars salt = crypt2::RandomBytes(8);
    TQlChars derived = crypt2::DeriveKey(password, salt, iterations, 32);
    const crypt2::ScopedWipe guard(derived);
    TQlChars key(derived.begin(), derived.begin() + 16), iv(derived.begin() + 16, derived.end());
    const crypt2::ScopedWipe keyGuard(key);
    const crypt2::ScopedWipe ivGuard(iv);
    return Salted(salt, crypt2::AesEncrypt(plain, key, iv));
}

TQlChars DecryptWithKeyBytes(const TQlChars& data, const TQlChars& keyBytes) {
    TQlChars plain;
    DecryptWithKeyBytes(data, keyBytes, plain);
    return plain;
}

bool DecryptWithKeyBytes(const TQlChars& data, const TQlChars& keyBytes, TQlChars& plain) {
    plain.clear();
    TQlChars salt, cipher;
    if (!SplitSalted(data, salt, cipher))
        return false;
    TQlChars key, iv;
    const crypt2::ScopedWipe keyGuard(key);
    const crypt2::ScopedWipe ivGuard(iv);
    if (!salt.empty()) {
        // Salted data gets its key and IV from the key bytes and the salt through OpenSSLKey.
        // Unsalted data uses the MD5 of the key bytes as the key and a zero IV.
        crypt2::OpenSSLKey(keyBytes, salt, kBlock, key, iv);
    } else {
        key = crypt2::Md5(keyBytes);
        iv.assign(kBlock, 0);
    }
    if (crypt2::AesDecrypt(cipher, key, iv, plain))
        return true;
    // A partial plaintext from a failed decryption is wiped before it is cleared.
    crypt2::Wipe(plain);
    plain.clear();
    return false;
}

TQlChars EncryptWithKeyBytes(const TQlChars& plain, const TQlChars& keyBytes) {
    const TQlChars salt = crypt2::RandomBytes(8);
    TQlChars key, iv;
    const crypt2::ScopedWipe keyGuard(key);
    const crypt2::ScopedWipe ivGuard(iv);
    // The output is always salted, so it never takes the unsalted path of DecryptWithKeyBytes.
    crypt2::OpenSSLKey(keyBytes, salt, kBlock, key, iv);
    return Salted(salt, crypt2::AesEncrypt(plain, key, iv));
}

// --- password forms ----------------------------------------------------------

std::u16string FoldAccents(std::u16string_view text) {
    // Folds single code units of the Latin-1 range to base letters; for example, 0xE9 becomes 'e'.
    // Units outside the listed ranges, such as 0xC5 and 0xC7, stay as they are.
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= 0xC0 && c <= 0xC4)
            c = u'A';
        else if (c >= 0xE0 && c <= 0xE4)
            c = u'a';
        else if (c >= 0xC8 && c <= 0xCB)
            c = u'E';
        else if (c >= 0xE8 && c <= 0xEB)
            c = u'e';
        else if (c >= 0xCC && c <= 0xCF)
            c = u'I';
        else if (c >= 0xEC && c <= 0xEF)
            c = u'i';
        else if (c == 0xD1)
            c = u'N';
        else if (c == 0xF1)
            c = u'n';
        else if (c >= 0xD2 && c <= 0xD6)
            c = u'O';
        else if (c >= 0xF2 && c <= 0xF6)
            c = u'o';
        else if (c >= 0xD9 && c <= 0xDC)
            c = u'U';
        else if (c >= 0xF9 && c <= 0xFC)
            c = u'u';
        else if (c == 0xFF)
            c = u'y';
    }
    return out;
}

bool HasFoldableLetters(std::u16string_view text) {
    const crypt2::SecretU16 folded(FoldAccents(text));
    return folded.Get() != text;
}

std::vector<std::string> PasswordForms(std::u16string_view password) {
    std::vector<std::string> forms;
    // Keeps the first instance of each form, so the order stays UTF-8, then code page, then folded
    // code page. A duplicate is wiped and dropped.
    auto add = [&forms](std::string form) {
        if (std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(std::move(form));
        else
            crypt2::Wipe(form);
    };
    // A password whose code-page bytes equal its UTF-8 bytes yields only one form here.
    add(platform::Utf16ToUtf8(password));
    // A password the code page cannot hold has no such form: never "?" for it.
    if (auto codePage = platform::Utf16ToCodePage(password))
        add(std::move(*codePage));
    // The folded form is tried only when at least one letter changes under folding.
    if (HasFoldableLetters(password)) {
        const crypt2::SecretU16 folded(FoldAccents(password));
        if (auto codePage = platform::Utf16ToCodePage(folded.Get()))
            add(std::move(*codePage));
    }
    return forms;
}

// --- TQlCrypt ----------------------------------------------------------------

bool TQlCrypt::UnlockSecurityLevel(bool high, bool verify, int iterations, std::string_view password) {
    const std::string level = SecurityLevelCode(high);
    // Whether the engine holds a usable key for the level.
    const auto levelKeySet = [this, &level] {
        const crypt2::SecretUtf8 current(GetLevelKey(level));
        return !current.Empty() && IsDefined(current.Get());
    };
    // A level that already holds a key returns true without checking the password. The same check
    // runs again at the end, so success means the engine holds the key after the write.
    if (levelKeySet())
        return true;

    std::string encrypted;
    // Fetches the keychain's encrypted level key in Base64 form; a missing entry fails the unlock.
    if (!m_engine.EvalString("keychain.encryptedHighEncryptionKey." + level, encrypted))
        return false;
    TQlChars levelKey = DecryptWithPasswordBytes(Base64ToChars(encrypted), password, iterations);
    const crypt2::ScopedWipe keyGuard(levelKey);
    {
        // The key as the engine would read it back: up to its first NUL.
        const crypt2::SecretUtf8 text(
            std::string(levelKey.begin(), std::find(levelKey.begin(), levelKey.end(), 0)));
        // An empty key here means the decryption failed, for instance under a wrong password.
        if (text.Empty() || !IsDefined(text.Get()))
            return false;
    }
    if (!verify) {
        // Without a validation a wrong key still passes the padding check about
        // once in 256 tries; such a key is no text of printable characters.
        const bool printable = std::all_of(levelKey.begin(), levelKey.end(),
                                           [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
        if (!printable)
            return false;
    } else {
        std::string validation;
        if (!m_engine.EvalString("keychain.encryptedHighEncryptionKeyVerification." + level, validation))
            return false;
        TQlChars check = DecryptWithKeyBytes(Base64ToChars(validation), levelKey);
        const crypt2::ScopedWipe checkGuard(check);
        // With verification, the stored check value, decrypted with the candidate key, must
        // reproduce that key byte for byte.
        if (check != levelKey)
            return false;
    }
    IQlObjectPtr keys;
    if (!m_engine.EvalObject("keychain.encryptionKey", keys) || !keys)
        return false;
    // The whole decrypted key is stored, not only the part up to the NUL that was checked above.
    if (!keys->SetStringA(level, crypt2::SecretUtf8(CharsToString(levelKey)).Get()))
        return false;
    return levelKeySet();
}

bool TQlCrypt::LevelKeyBytes(std::string_view keyID, TQlChars& key) {
    // Only a well-formed id may stand in the statement.
    if (!IsValidId(std::string(keyID)))
        return false;
    // keyID is placed in the script between single quotes, which is why it must pass IsValidId
    // first.
    return m_engine.EvalBytes("keychain.getEncryptionKey('" + std::string(keyID) + "')", key);
}

bool TQlCrypt::DecryptItem(std::string_view base64, std::string_view keyID, std::string& plaintext) {
    crypt2::Wipe(plaintext);
    plaintext.clear();
    TQlChars key;
    const crypt2::ScopedWipe keyGuard(key);
    if (!LevelKeyBytes(keyID, key))
        return false;
    TQlChars plain;
    const crypt2::ScopedWipe plainGuard(plain);
    if (!DecryptWithKeyBytes(Base64ToChars(base64), key, plain))
        return false;
    // The plaintext ends at its first NUL; any bytes after it are dropped.
    plaintext.assign(plain.begin(), std::find(plain.begin(), plain.end(), 0));
    return true;
}

std::string TQlCrypt::EncryptItem(std::string_view plaintext, std::string_view keyID) {
    if (!IsValidId(std::string(keyID)))
        throw EQuillet("The key id \"" + std::string(keyID) + "\" is not valid.");
    TQlChars key;
    const crypt2::ScopedWipe keyGuard(key);
    // A missing key gives the empty string, not an exception.
    if (!LevelKeyBytes(keyID, key))
        return {};
    TQlChars plain = StringToChars(plaintext);
    const crypt2::ScopedWipe plainGuard(plain);
    // The result is a byte list in the salted format, not Base64.
    return CharsToByteList(EncryptWithKeyBytes(plain, key));
}

TQlChars TQlCrypt::DecryptBase64WithKey(std::string_view base64, std::string_view keyExpression) {
    TQlChars key;
    const crypt2::ScopedWipe keyGuard(key);
    // keyExpression is script that the engine evaluates; a failure gives empty bytes.
    if (!m_engine.EvalBytes(keyExpression, key))
        return {};
    return DecryptWithKeyBytes(Base64ToChars(base64), key);
}

TQlChars TQlCrypt::DecryptWithKey(std::string_view byteList, std::string_view keyExpression) {
    TQlChars key;
    const crypt2::ScopedWipe keyGuard(key);
    if (!m_engine.EvalBytes(keyExpression, key))
        return {};
    return DecryptWithKeyBytes(ByteListToChars(byteList), key);
}

bool TQlCrypt::SetVariable(std::string_view variable, const TQlChars& bytes) {
    if (!IsIdentifier(variable))
        throw EQuillet("\"" + std::string(variable) + "\" is not a variable name.");
    // The whole byte string, NULs included, is handed to the engine.
    return m_engine.Global()->SetStringA(variable, crypt2::SecretUtf8(CharsToString(bytes)).Get());
}

bool TQlCrypt::DecryptBase64WithKeyToVariable(std::string_view base64, std::string_view variable,
                                              std::string_view keyExpression) {
    TQlChars key;
    const crypt2::ScopedWipe keyGuard(key);
    if (!m_engine.EvalBytes(keyExpression, key))
        return false;
    TQlChars plain = DecryptWithKeyBytes(Base64ToChars(base64), key);
    const crypt2::ScopedWipe plainGuard(plain);
    // A failed decryption still sets the variable, to the empty text.
    return SetVariable(variable, plain);
}

bool TQlCrypt::DecryptWithKeyToVariable(std::string_view byteList, std::string_view variable,
                                        std::string_view keyExpression) {
    TQlChars key;
    const crypt2::ScopedWipe keyGuard(key);
    if (!m_engine.EvalBytes(keyExpression, key))
        return false;
    TQlChars plain = DecryptWithKeyBytes(ByteListToChars(byteList), key);
    const crypt2::ScopedWipe plainGuard(plain);
    return SetVariable(variable, plain);
}

bool TQlCrypt::DecryptWithPassword(std::string_view base64, std::string_view variable, int iterations,
                                   std::string_view password) {
    TQlChars plain = DecryptWithPasswordBytes(Base64ToChars(base64), password, iterations);
    const crypt2::ScopedWipe plainGuard(plain);
    // An iteration count out of range also leaves the variable empty.
    return SetVariable(variable, plain);
}

TQlChars TQlCrypt::AesDecrypt(std::string_view cipher, std::string_view iv, std::string_view key) {
    TQlChars keyBytes = ByteListToChars(key);
    const crypt2::ScopedWipe keyGuard(keyBytes);
    // All three arguments are byte lists, in the order cipher, iv, key. A malformed list becomes
    // empty bytes.
    return Decrypt(ByteListToChars(cipher), keyBytes, ByteListToChars(iv));
}

bool TQlCrypt::AesDecryptToVariable(std::string_view variable, std::string_view cipher, std::string_view iv,
                                    std::string_view key) {
    TQlChars plain = AesDecrypt(cipher, iv, key);
    const crypt2::ScopedWipe plainGuard(plain);
    return SetVariable(variable, plain);
}

std::string TQlCrypt::GetLevelKey(std::string_view level) {
    std::string value = "null";
    // Only SL3 and SL5 are looked up. Any other level reads as "null", which IsDefined treats as
    // not set.
    if (level != "SL3" && level != "SL5")
        return value;
    if (!m_engine.EvalString("keychain.encryptionKey." + std::string(level), value))
        return "null";
    return value;
}

bool TQlCrypt::IsDefined(std::string_view text) {
    return !platform::SameTextCtype(text, "null") && !platform::SameTextCtype(text, "undefined");
}

bool TQlCrypt::IsSalted(std::string_view byteList) {
    // Items are compared as text after trimming, so a value written with a leading zero does not
    // match.
    static const std::string_view kPrefix[8] = {"83", "97", "108", "116", "101", "100", "95", "95"};
    const auto items = SplitList(byteList);
    // Fewer than eight items never match.
    if (items.size() < 8)
        return false;
    for (size_t i = 0; i < 8; ++i)
        if (items[i] != kPrefix[i])
            return false;
    return true;
}

bool TQlCrypt::RunScript(std::string_view script) {
    return m_engine.Execute(script);
}

bool TQlCrypt::EvalString(std::string_view script, std::string& value) {
    return m_engine.EvalString(script, value);
}

bool TQlCrypt::EvalBoolean(std::string_view script, bool& value) {
    return m_engine.EvalBoolean(script, value);
}

bool TQlCrypt::GetVariable(std::string_view name, std::string& value) {
    if (!IsIdentifier(name))
        return false;
    IQlObjectPtr global = m_engine.Global();
    // A name that the global object does not hold leaves value unchanged and still returns true.
    if (global->GetPropertyType(name) == jsTypeVoid)
        return true;
    return global->GetStringA(name, value);
}

}  // namespace quillet
