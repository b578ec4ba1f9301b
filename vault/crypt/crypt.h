#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypt2.h"

namespace quillet {

class TQlScriptEngine;

// A dynamic array of bytes.
using TQlChars = platform::crypt2::Bytes;

// Byte lists are decimal byte values joined by commas ("83,97,108"); readers
// also accept a blank after each comma.
std::string ByteListToHex(std::string_view byteList);  // two upper-case digits per value
TQlChars HexToChars(std::string_view hex);             // an odd last digit is ignored
TQlChars ByteListToChars(std::string_view byteList);   // empty values skipped; empty on a bad value
std::string CharsToByteList(const TQlChars& chars);
std::string DropListItems(std::string_view byteList, int n);             // without the first n values
std::string CopyListItems(std::string_view byteList, int from, int to);  // positions from..to-1

// The vault's Base64 reading: line feeds removed, whole groups of four decoded,
// the bytes cut to a multiple of 16 (which drops what "=" padding and a stray
// last group produce in an encrypted value).
std::string Base64ToByteList(std::string_view text);
TQlChars Base64ToChars(std::string_view text);

// Standard Base64 without line breaks, as item files store it.
std::string EncodeBase64(const TQlChars& bytes);
// The AES script's Base64: a line feed after every 64 characters, and one
// after a text of at most 64 characters.
std::string EncodeBase64Lines(const TQlChars& bytes);

// The highest PBKDF2 iteration count a key file may ask for: 1,000,000, a
// thousand times the count vaults are made with, and still well under a
// second for each form of the password an unlock tries. A key file from a
// shared folder must not turn one unlock into minutes of work.
inline constexpr int kMaxKeyIterations = 1000000;
// The most entries the key list of a key file may hold (a vault has two).
inline constexpr int kMaxKeyEntries = 1000;

// The salted format ("Salted__", 8-byte salt, AES-128-CBC ciphertext) and its
// unsalted form. Decryption with a wrong key or damaged padding gives nothing.
bool IsSaltedData(const TQlChars& data);
// A level key: PBKDF2-HMAC-SHA1 (password bytes, salt or 16 zero bytes) gives key and IV.
// An iteration count outside 1..kMaxKeyIterations decrypts nothing.
TQlChars DecryptWithPasswordBytes(const TQlChars& data, std::string_view password, int iterations);
TQlChars EncryptWithPasswordBytes(const TQlChars& plain, std::string_view password, int iterations);
// Everything else: the OpenSSL MD5 derivation from the key bytes and the salt;
// unsalted, key = MD5(key bytes) and a zero IV.
TQlChars DecryptWithKeyBytes(const TQlChars& data, const TQlChars& key);
// The same, false when the data does not decrypt (too short, bad padding), as
// opposed to data that decrypts to nothing.
bool DecryptWithKeyBytes(const TQlChars& data, const TQlChars& key, TQlChars& plain);
TQlChars EncryptWithKeyBytes(const TQlChars& plain, const TQlChars& key);

// The forms of a master password whose bytes enter PBKDF2, in the order an
// unlock tries them: UTF-8; Windows-1252 when the password fits it; with
// accented Latin letters folded (when there are any), in Windows-1252.
// Forms equal to an earlier one are left out.
std::vector<std::string> PasswordForms(std::u16string_view password);
std::u16string FoldAccents(std::u16string_view text);
bool HasFoldableLetters(std::u16string_view text);

// The vault's cryptography over its script engine: unlocking the two
// security levels, item decryption and encryption. Level keys, passwords and
// plaintext never enter script text: they stay native or pass as engine
// values. The unlocked state is keychain.encryptionKey in the engine.
class TQlCrypt {
public:
    explicit TQlCrypt(TQlScriptEngine& engine) : m_engine(engine) {}

    // Unlocks SL5 (high) or SL3 with the password's bytes. True at once when
    // the level is already unlocked. A failed unlock leaves the level as it was.
    // With verify the stored validation must decrypt to the key; without, the
    // key must be printable text, as every level key is.
    bool UnlockSecurityLevel(bool high, bool verify, int iterations, std::string_view password);

    // The secret part of an item: Base64 of the salted value under the level
    // key of the id. False for a malformed key id and for a value that does not
    // decrypt, so a damaged secret part is never taken for an empty one. A
    // locked level raises EQlJavaScript.
    bool DecryptItem(std::string_view base64, std::string_view keyID, std::string& plaintext);
    // The salted value of the plaintext under the level key of the id, as a byte list.
    std::string EncryptItem(std::string_view plaintext, std::string_view keyID);

    // Decryption under a key expression: script text yielding the key as an
    // array of bytes or a string ("GibberishAES.s2a(decryptedKey)").
    TQlChars DecryptBase64WithKey(std::string_view base64, std::string_view keyExpression);
    TQlChars DecryptWithKey(std::string_view byteList, std::string_view keyExpression);
    bool DecryptBase64WithKeyToVariable(std::string_view base64, std::string_view variable,
                                        std::string_view keyExpression);
    bool DecryptWithKeyToVariable(std::string_view byteList, std::string_view variable,
                                  std::string_view keyExpression);
    // Decryption with a password into a global variable of the engine.
    bool DecryptWithPassword(std::string_view base64, std::string_view variable, int iterations,
                             std::string_view password);
    // AES-128-CBC of byte lists.
    TQlChars AesDecrypt(std::string_view cipher, std::string_view iv, std::string_view key);
    bool AesDecryptToVariable(std::string_view variable, std::string_view cipher, std::string_view iv,
                              std::string_view key);

    // The unlocked key of "SL3" or "SL5", or "null".
    std::string GetLevelKey(std::string_view level);
    static bool IsDefined(std::string_view text);  // false for "null" and "undefined", any case
    static bool IsSalted(std::string_view byteList);

    bool RunScript(std::string_view script);
    bool EvalString(std::string_view script, std::string& value);  // unchanged for a void value
    bool EvalBoolean(std::string_view script, bool& value);
    bool GetVariable(std::string_view name, std::string& value);  // unchanged for a void value

private:
    bool LevelKeyBytes(std::string_view keyID, TQlChars& key);
    bool SetVariable(std::string_view variable, const TQlChars& bytes);

    TQlScriptEngine& m_engine;
};

}  // namespace quillet
