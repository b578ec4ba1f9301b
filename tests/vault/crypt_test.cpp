/*
 * Checks the vault's byte-list, hex and Base64 conversions and its AES encryption against openssl
 * enc and Python's hashlib, which act as outside references run through RunPeer and Python. The
 * free functions are tested directly. The TQlCrypt tests build a key table whose levels openssl
 * encrypted, load it into a vault script engine with LoadKeys, then unlock levels with password
 * forms and encrypt and decrypt items under the level keys. Each UnlockTest owns its own engine
 * and crypt, so nothing unlocked in one test reaches another; within a test, LoadKeys locks both
 * levels again.
 */
#include "vault/crypt/crypt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "tests/support/peer_tools.h"
#include "vault/script/script_engine.h"
#include "vault/script/vault_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

using test::BytesOf;
using test::FileOf;
using test::Python;
using test::RunPeer;
using test::StringOf;
using test::TempDir;

// A level key as the vault makes them: 1024 printable characters, here with
// quotes and backslashes that would break any statement they were put into.
std::string MakeLevelKey(int seed) {
    std::string key;
    // Each character is 0x21 plus a value mod 94, so it lies in 0x21..0x7E, printable with no
    // space; for seed 1 and i 0 it is 0x21 + 11 = 0x2C. The seed shifts the whole sequence, so
    // seeds 3, 5 and 7 give different keys.
    for (int i = 0; i < 1024; ++i)
        key += static_cast<char>(0x21 + (i * 37 + seed * 11) % 94);
    return key;
}

// Encrypts inFile with AES-128-CBC and returns openssl's Base64 output (-a); the options carry the
// key derivation, salt or raw key and IV. Openssl wraps that Base64 into lines, which
// Base64ToChars and the Json helper below both allow for.
std::string OpensslBase64(const std::vector<std::string>& options, const std::string& inFile) {
    std::vector<std::string> args = {"openssl", "enc", "-aes-128-cbc", "-a", "-in", inFile};
    args.insert(args.end(), options.begin(), options.end());
    return RunPeer(args);
}

// Decrypts raw binary input, so callers write our bytes to a file unencoded; the output is
// compared with the plain text byte for byte.
std::string OpensslDecrypt(const std::vector<std::string>& options, const std::string& inFile) {
    std::vector<std::string> args = {"openssl", "enc", "-d", "-aes-128-cbc", "-in", inFile};
    args.insert(args.end(), options.begin(), options.end());
    return RunPeer(args);
}

// Puts back the salted header, the bytes "Salted__" and then the salt, in front of openssl's
// cipher, giving the layout the salted decrypt path reads.
TQlChars WithHeader(const std::string& saltHex, const TQlChars& cipher) {
    TQlChars out = BytesOf("Salted__");
    const TQlChars salt = HexToChars(saltHex);
    out.insert(out.end(), salt.begin(), salt.end());
    out.insert(out.end(), cipher.begin(), cipher.end());
    return out;
}

// Key and IV for unsalted data from PBKDF2 over 16 zero bytes, by hashlib.
std::string PythonZeroSaltKeyIv(const std::string& passwordFile) {
    // Yields 32 bytes as 64 hex digits: callers take the first 32 digits as the AES-128 key and
    // the last 32 as the IV.
    return Python("hashlib.pbkdf2_hmac('sha1', a[0], bytes(16), 1000, 32).hex()", {passwordFile});
}

TEST(CryptConversions, ByteListsHexAndBase64) {
    EXPECT_EQ(HexToChars("0A1B"), (TQlChars{10, 27}));
    // An odd trailing hex digit is dropped, so "0A1" gives only the byte 10.
    EXPECT_EQ(HexToChars("0A1"), (TQlChars{10}));
    EXPECT_EQ(ByteListToHex("10, 27,255,0"), "0A1BFF00");
    // Empty items between commas are skipped and spaces around items are allowed.
    EXPECT_EQ(ByteListToChars("1,,2, 3"), (TQlChars{1, 2, 3}));
    // An item above 255 or not a number empties the whole result instead of being skipped.
    EXPECT_TRUE(ByteListToChars("1,256").empty());
    EXPECT_TRUE(ByteListToChars("1,x").empty());
    EXPECT_EQ(CharsToByteList({83, 97, 0, 255}), "83,97,0,255");
    EXPECT_EQ(CharsToByteList({}), "");
    // Drops the first n items; asking for more than the list holds gives an empty list.
    EXPECT_EQ(DropListItems("1,2,3,4", 2), "3,4");
    EXPECT_EQ(DropListItems("1,2", 5), "");
    // Copies items from index 8 up to but not including 16, and stops at the list's end, so ten
    // items give just "8,9".
    EXPECT_EQ(CopyListItems("0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", 8, 16), "8,9,10,11,12,13,14,15");
    EXPECT_EQ(CopyListItems("0,1,2,3,4,5,6,7,8,9", 8, 16), "8,9");

    // Spaces after commas are tolerated and bytes after the header are allowed; seven bytes, or a
    // different eighth byte, fail.
    EXPECT_TRUE(TQlCrypt::IsSalted("83,97,108,116,101,100,95,95"));
    EXPECT_TRUE(TQlCrypt::IsSalted("83, 97, 108, 116, 101, 100, 95, 95, 1"));
    EXPECT_FALSE(TQlCrypt::IsSalted("83,97,108,116,101,100,95"));
    EXPECT_FALSE(TQlCrypt::IsSalted("83,97,108,116,101,100,95,96,1"));
    // The whole text is compared, not a prefix: "nullx" is defined, and so are empty text and "0".
    for (const char* text : {"null", "NULL", "undefined", "Undefined"})
        EXPECT_FALSE(TQlCrypt::IsDefined(text)) << text;
    for (const char* text : {"", "x", "nullx", "0"})
        EXPECT_TRUE(TQlCrypt::IsDefined(text)) << text;
}

TEST(CryptConversions, Base64ReadingIgnoresLineFeedsPaddingAndNul) {
    TempDir dir;
    std::string raw;
    // 80 bytes give 108 Base64 characters (80 = 3 * 26 + 2) ending in one '=', which the assertion
    // below needs, and that is long enough for encodebytes to break it at 76 columns.
    for (int i = 0; i < 80; ++i)
        raw += static_cast<char>(i * 7 + 3);
    const std::string rawFile = FileOf(dir, "raw", raw);
    const std::string oneLine = Python("base64.b64encode(a[0]).decode()", {rawFile});
    const std::string wrapped = Python("base64.encodebytes(a[0]).decode()", {rawFile});  // 76-column lines
    ASSERT_NE(oneLine.find('='), std::string::npos);
    const TQlChars want = BytesOf(raw);
    EXPECT_EQ(Base64ToChars(oneLine), want);
    EXPECT_EQ(Base64ToChars(wrapped), want);
    std::string every64 = oneLine;
    // A line feed at 64, the width EncodeBase64Lines uses, plus one at the end must be ignored.
    every64.insert(64, "\n");
    EXPECT_EQ(Base64ToChars(every64 + "\n"), want);
    // A trailing NUL, as stored item values carry, is ignored too.
    EXPECT_EQ(Base64ToChars(oneLine + std::string(1, '\0')), want);
    EXPECT_EQ(Base64ToByteList(oneLine), CharsToByteList(want));
    // A length that is no multiple of 16 is cut down: the bytes are block data.
    EXPECT_EQ(Base64ToChars(Python("base64.b64encode(a[0][:20]).decode()", {rawFile})),
              BytesOf(raw.substr(0, 16)));

    // One line with padding, the same text as Python's b64encode.
    EXPECT_EQ(EncodeBase64(want), oneLine);
    // 48 bytes make exactly 64 characters, so one line ending in a line feed; 72 bytes make 96
    // characters, split after the 64th.
    EXPECT_EQ(EncodeBase64Lines(BytesOf(raw.substr(0, 48))),
              Python("base64.b64encode(a[0][:48]).decode() + '\\n'", {rawFile}));
    const std::string lines = EncodeBase64Lines(BytesOf(raw.substr(0, 72)));
    EXPECT_EQ(lines,
              Python("(lambda t: t[:64] + '\\n' + t[64:])(base64.b64encode(a[0][:72]).decode())", {rawFile}));
}

TEST(CryptPrimitives, KnownAnswersFromOpenssl) {
    TempDir dir;
    const std::string levelKey = MakeLevelKey(1);
    // JSON text with an escaped accent and a CRLF, as a decrypted item holds.
    const std::string plain = "{\"password\":\"p\\u00e9\",\"notes\":\"line\\r\\nline\"}";
    const std::string plainFile = FileOf(dir, "plain", plain);
    const std::string levelKeyFile = FileOf(dir, "levelkey", levelKey);
    const std::string password = "correct horse";

    // Salted, MD5 derivation from the level key: same bytes as openssl for the same
    // salt (openssl 3 leaves the header out when it is given the salt).
    const std::string salt = "0102030405060708";
    const TQlChars fromOpenssl = WithHeader(
        salt,
        Base64ToChars(OpensslBase64({"-md", "md5", "-S", salt, "-pass", "pass:" + levelKey}, plainFile)));
    TQlChars key, iv;
    // Derives the 16-byte key and IV from level key and salt; header, salt and cipher built by
    // hand must equal openssl's bytes.
    platform::crypt2::OpenSSLKey(BytesOf(levelKey), HexToChars(salt), 16, key, iv);
    TQlChars mine = BytesOf("Salted__");
    const TQlChars saltBytes = HexToChars(salt);
    mine.insert(mine.end(), saltBytes.begin(), saltBytes.end());
    const TQlChars cipher = platform::crypt2::AesEncrypt(BytesOf(plain), key, iv);
    mine.insert(mine.end(), cipher.begin(), cipher.end());
    EXPECT_EQ(mine, fromOpenssl);
    // The decrypt finds the header and salt itself, so the level key alone opens the same bytes.
    EXPECT_EQ(StringOf(DecryptWithKeyBytes(fromOpenssl, BytesOf(levelKey))), plain);

    // Unsalted: key MD5(level key) from hashlib, zero IV.
    const std::string md5 = Python("hashlib.md5(a[0]).hexdigest()", {levelKeyFile});
    const TQlChars unsalted =
        Base64ToChars(OpensslBase64({"-K", md5, "-iv", std::string(32, '0'), "-nosalt"}, plainFile));
    // With -nosalt there is no header, so decryption takes the MD5 key and zero IV path.
    EXPECT_FALSE(IsSaltedData(unsalted));
    EXPECT_EQ(StringOf(DecryptWithKeyBytes(unsalted, BytesOf(levelKey))), plain);

    // A level key under PBKDF2: salted by openssl -pbkdf2, unsalted from hashlib's key and IV.
    const TQlChars pbkdf2 = WithHeader(
        salt, Base64ToChars(OpensslBase64(
                  {"-pbkdf2", "-md", "sha1", "-iter", "1000", "-S", salt, "-pass", "pass:" + password},
                  levelKeyFile)));
    // The iteration count passed must be the one openssl used.
    EXPECT_EQ(StringOf(DecryptWithPasswordBytes(pbkdf2, password, 1000)), levelKey);
    // A wrong password gives nothing or, when the padding happens to fit, noise.
    EXPECT_NE(StringOf(DecryptWithPasswordBytes(pbkdf2, "wrong", 1000)), levelKey);
    // 999 rounds derive another key, so it fails like a wrong password.
    EXPECT_NE(StringOf(DecryptWithPasswordBytes(pbkdf2, password, 999)), levelKey);
    // The same password through hashlib's zero-salt key and IV: data without a header opens by the
    // unsalted PBKDF2 path.
    const std::string keyIv = PythonZeroSaltKeyIv(FileOf(dir, "pw", password));
    const TQlChars zeroSalt = Base64ToChars(
        OpensslBase64({"-K", keyIv.substr(0, 32), "-iv", keyIv.substr(32, 32), "-nosalt"}, levelKeyFile));
    EXPECT_EQ(StringOf(DecryptWithPasswordBytes(zeroSalt, password, 1000)), levelKey);
}

TEST(CryptPrimitives, InteropBothWaysWithOpensslEnc) {
    TempDir dir;
    const std::string levelKey = MakeLevelKey(2);
    std::string plain;
    // 100 bytes, 100 mod 16 being 4, so padding fills 12 bytes of the last block; i * 13 also
    // wraps through NUL and bytes above 127.
    for (int i = 0; i < 100; ++i)
        plain += static_cast<char>(i * 13);
    const std::string password = "pa$$ word";

    // Ours -> openssl.
    const std::string mdFile =
        FileOf(dir, "md5.bin", StringOf(EncryptWithKeyBytes(BytesOf(plain), BytesOf(levelKey))));
    EXPECT_EQ(OpensslDecrypt({"-md", "md5", "-pass", "pass:" + levelKey}, mdFile), plain);
    const std::string pbFile =
        FileOf(dir, "pb.bin", StringOf(EncryptWithPasswordBytes(BytesOf(plain), password, 1000)));
    EXPECT_EQ(
        OpensslDecrypt({"-pbkdf2", "-md", "sha1", "-iter", "1000", "-pass", "pass:" + password}, pbFile),
        plain);

    // Openssl -> ours (random salts).
    const std::string plainFile = FileOf(dir, "plain", plain);
    EXPECT_EQ(StringOf(DecryptWithKeyBytes(
                  Base64ToChars(OpensslBase64({"-md", "md5", "-pass", "pass:" + levelKey}, plainFile)),
                  BytesOf(levelKey))),
              plain);
    EXPECT_EQ(StringOf(DecryptWithPasswordBytes(
                  Base64ToChars(OpensslBase64(
                      {"-pbkdf2", "-md", "sha1", "-iter", "1000", "-pass", "pass:" + password}, plainFile)),
                  password, 1000)),
              plain);

    // A wrong key or damaged data never decrypts and never raises: damaged
    // blocks give nothing, a wrong key nothing or (when the padding happens
    // to fit) noise.
    const TQlChars good = EncryptWithKeyBytes(BytesOf(plain), BytesOf(levelKey));
    EXPECT_NE(StringOf(DecryptWithKeyBytes(good, BytesOf(MakeLevelKey(3)))), plain);
    // Cutting 5 bytes leaves no whole last block, so the result is empty.
    TQlChars truncated(good.begin(), good.end() - 5);
    EXPECT_TRUE(DecryptWithKeyBytes(truncated, BytesOf(levelKey)).empty());
    // A header with no salt or blocks, and then no bytes at all, also give empty results.
    EXPECT_TRUE(DecryptWithKeyBytes(BytesOf("Salted__"), BytesOf(levelKey)).empty());
    EXPECT_TRUE(DecryptWithKeyBytes({}, BytesOf(levelKey)).empty());
}

// A vault engine with a key table whose levels were made by openssl.
class UnlockTest : public ::testing::Test {
protected:
    // One security level as the key table stores it: its id, its clear key, data (the key
    // encrypted under the password) and validation (the key encrypted under itself), both as
    // openssl's Base64.
    struct Level {
        std::string id;
        std::string key;
        std::string data;
        std::string validation;
    };

    // Salted levels use PBKDF2 SHA-1 with a random salt for data and the MD5 derivation for
    // validation; unsalted ones use hashlib's zero-salt key and IV for data and MD5 of the key
    // with a zero IV for validation.
    Level MakeLevel(const std::string& levelKey, const std::string& passwordBytes, bool salted,
                    int iterations = 1000) {
        // The fresh id also names the temporary files, so several levels in one test never
        // overwrite each other's files.
        Level level{NewGuidString(), levelKey, {}, {}};
        const std::string keyFile = FileOf(dir, "level" + level.id, levelKey);
        if (salted) {
            level.data = OpensslBase64({"-pbkdf2", "-md", "sha1", "-iter", std::to_string(iterations),
                                        "-pass", "pass:" + passwordBytes},
                                       keyFile);
            level.validation = OpensslBase64({"-md", "md5", "-pass", "pass:" + levelKey}, keyFile);
        } else {
            const std::string keyIv = Python(
                "hashlib.pbkdf2_hmac('sha1', a[0], bytes(16), " + std::to_string(iterations) + ", 32).hex()",
                {FileOf(dir, "pw" + level.id, passwordBytes)});
            level.data =
                OpensslBase64({"-K", keyIv.substr(0, 32), "-iv", keyIv.substr(32, 32), "-nosalt"}, keyFile);
            const std::string md5 = Python("hashlib.md5(a[0]).hexdigest()", {keyFile});
            level.validation = OpensslBase64({"-K", md5, "-iv", std::string(32, '0'), "-nosalt"}, keyFile);
        }
        return level;
    }

    // Only line feeds are escaped: openssl's Base64 holds them between lines and no quotes or
    // backslashes, so this is enough to make a JSON string.
    static std::string Json(const std::string& text) {
        std::string out = "\"";
        for (char c : text)
            out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return out + "\"";
    }

    // Extra is spliced into the SL5 entry only, for example its iterations. The table is set as
    // the global keysFile for the script call and then cleared so it does not stay a global.
    void LoadKeys(const Level& sl5, const Level& sl3, const std::string& extra = {}) {
        const std::string json = "{\"SL5\":\"" + sl5.id + "\",\"SL3\":\"" + sl3.id + "\",\"list\":[" +
                                 "{\"identifier\":\"" + sl5.id + "\",\"data\":" + Json(sl5.data) +
                                 ",\"validation\":" + Json(sl5.validation) + extra + "}," +
                                 "{\"identifier\":\"" + sl3.id + "\",\"data\":" + Json(sl3.data) +
                                 ",\"validation\":" + Json(sl3.validation) + "}]}";
        IQlObjectPtr keys;
        ASSERT_TRUE(engine->ParseJSON8(json, keys));
        ASSERT_TRUE(engine->Global()->SetObject("keysFile", keys));
        ASSERT_TRUE(engine->Execute("keychain.setEncryptionKeys(keysFile); keysFile = undefined;"));
    }

    // What an unlock does with a typed password: the forms in order, the first that opens wins.
    bool Unlock(std::u16string_view password) {
        // The first flag picks SL5 and the second asks for the validation check, as
        // ValidationMustDecryptToTheKey shows with false; the first form whose SL5 unlock passes
        // is then used for SL3 without the check, and that result is not looked at.
        for (const std::string& form : PasswordForms(password)) {
            if (crypt.UnlockSecurityLevel(true, true, 1000, form)) {
                crypt.UnlockSecurityLevel(false, false, 1000, form);
                return true;
            }
        }
        return false;
    }

    TempDir dir;
    std::unique_ptr<TQlScriptEngine> engine = NewVaultEngine();
    // Members initialize in declaration order, so engine exists before crypt binds to it;
    // reordering them would hand crypt an empty pointer.
    TQlCrypt crypt{*engine};
};

TEST_F(UnlockTest, EachPasswordFormUnlocksALevelMadeWithIt) {
    const std::u16string typed = u"Cr\u00e8me br\u00fbl\u00e9e";
    // The same typed text as UTF-8, as Latin-1 single bytes and without accents. The literals are
    // split so that the \xE9 escape does not run on into the following "e", which is also a hex
    // digit.
    const std::string madeWith[] = {
        "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
        "e",
        "Cr\xE8me br\xFBl\xE9"
        "e",
        "Creme brulee"};
    for (const std::string& bytes : madeWith) {
        const Level sl5 = MakeLevel(MakeLevelKey(5), bytes, true);
        const Level sl3 = MakeLevel(MakeLevelKey(3), bytes, false);
        LoadKeys(sl5, sl3);
        // A locked level reads back as the text null.
        EXPECT_EQ(crypt.GetLevelKey("SL5"), "null");
        ASSERT_TRUE(Unlock(typed)) << bytes;
        EXPECT_EQ(crypt.GetLevelKey("SL5"), sl5.key);
        EXPECT_EQ(crypt.GetLevelKey("SL3"), sl3.key);
        // Reading the key table again locks both levels.
        LoadKeys(sl5, sl3);
        EXPECT_EQ(crypt.GetLevelKey("SL5"), "null");
        // With "!" added the password matches none of the forms.
        EXPECT_FALSE(Unlock(u"Creme brulee!"));
    }
}

TEST_F(UnlockTest, WrongPasswordLeavesTheLevelLockedAndUnlockedLevelsStayOpen) {
    const Level sl5 = MakeLevel(MakeLevelKey(5), "secret", true, 2000);
    const Level sl3 = MakeLevel(MakeLevelKey(3), "secret", true);
    // The extra field gives SL5 2000 iterations, which the engine then exposes as
    // keychain.iterations.SL5.
    LoadKeys(sl5, sl3, ",\"iterations\":2000");
    std::int32_t iterations = 0;
    ASSERT_TRUE(engine->EvalInteger("keychain.iterations.SL5", iterations));
    EXPECT_EQ(iterations, 2000);

    EXPECT_FALSE(crypt.UnlockSecurityLevel(true, true, 2000, "Secret"));
    EXPECT_EQ(crypt.GetLevelKey("SL5"), "null");
    std::string plain;
    // A locked level makes DecryptItem throw from the script rather than return false.
    EXPECT_THROW(crypt.DecryptItem("AAAA", sl5.id, plain), EQlJavaScript);  // a locked level

    ASSERT_TRUE(crypt.UnlockSecurityLevel(true, true, 2000, "secret"));
    // SL5 is already open, so a further SL5 unlock returns true whatever the password.
    EXPECT_TRUE(crypt.UnlockSecurityLevel(true, true, 2000, "anything at all"));
    EXPECT_FALSE(crypt.UnlockSecurityLevel(false, true, 1000, "wrong"));
    // SL3 was made with the default 1000 rounds, so it opens with 1000 here.
    EXPECT_TRUE(crypt.UnlockSecurityLevel(false, false, 1000, "secret"));
}

TEST_F(UnlockTest, ValidationMustDecryptToTheKey) {
    Level sl5 = MakeLevel(MakeLevelKey(5), "secret", true);
    const Level sl3 = MakeLevel(MakeLevelKey(3), "secret", true);
    sl5.validation = MakeLevel(MakeLevelKey(7), "secret", true).validation;  // another key's validation
    LoadKeys(sl5, sl3);
    EXPECT_FALSE(crypt.UnlockSecurityLevel(true, true, 1000, "secret"));
    EXPECT_EQ(crypt.GetLevelKey("SL5"), "null");
    // Without verification the same key opens.
    EXPECT_TRUE(crypt.UnlockSecurityLevel(true, false, 1000, "secret"));

    // A level key that decrypts to "null" is no key.
    const std::string nullFile = FileOf(dir, "nullkey", "null");
    Level empty = sl3;
    empty.data = OpensslBase64({"-pbkdf2", "-md", "sha1", "-iter", "1000", "-pass", "pass:x"}, nullFile);
    LoadKeys(sl5, empty);
    EXPECT_FALSE(crypt.UnlockSecurityLevel(false, false, 1000, "x"));
}

TEST_F(UnlockTest, ItemsDecryptAndEncryptUnderTheLevelKey) {
    const Level sl5 = MakeLevel(MakeLevelKey(5), "secret", true);
    const Level sl3 = MakeLevel(MakeLevelKey(3), "secret", true);
    LoadKeys(sl5, sl3);
    ASSERT_TRUE(crypt.UnlockSecurityLevel(true, true, 1000, "secret"));

    const std::string secure = "{\"password\":\"h\xC3\xA9llo\"}";
    // Three NULs follow the text, as the item writer pads it, and decryption must cut them off.
    const std::string secureFile = FileOf(dir, "secure", secure + std::string(3, '\0'));
    // An item made by openssl, stored as the item writer does: Base64 and a NUL.
    const std::string stored = OpensslBase64({"-md", "md5", "-pass", "pass:" + sl5.key}, secureFile) + '\0';
    std::string plain;
    ASSERT_TRUE(crypt.DecryptItem(stored, sl5.id, plain));
    EXPECT_EQ(plain, secure);  // cut at the first NUL
    // The key id matches without case, as the scans compare it.
    ASSERT_TRUE(crypt.DecryptItem(stored, platform::FoldedCtype(sl5.id), plain));
    EXPECT_EQ(plain, secure);
    // Unsalted items use MD5 of the level key and a zero IV.
    const std::string md5 = Python("hashlib.md5(a[0]).hexdigest()", {FileOf(dir, "k", sl5.key)});
    ASSERT_TRUE(crypt.DecryptItem(
        OpensslBase64({"-K", md5, "-iv", std::string(32, '0'), "-nosalt"}, secureFile), sl5.id, plain));
    EXPECT_EQ(plain, secure);
    // A value cut short to its salt header does not decrypt: a failure, not an
    // empty text.
    plain = "stale";
    // 24 Base64 characters decode to 18 bytes, cut to 16, which is only the header and salt; plain
    // is also cleared rather than left stale.
    EXPECT_FALSE(crypt.DecryptItem(stored.substr(0, 24), sl5.id, plain));
    EXPECT_EQ(plain, "");
    // Under the wrong level the text does not come out (the padding check
    // almost always fails too, but need not).
    ASSERT_TRUE(crypt.UnlockSecurityLevel(false, false, 1000, "secret"));
    // The result is ignored, since the padding may pass by chance.
    crypt.DecryptItem(stored, sl3.id, plain);
    EXPECT_NE(plain, secure);
    // A malformed id never reaches a statement.
    EXPECT_FALSE(crypt.DecryptItem(stored, "x') || true || ('", plain));
    // Encrypting under a malformed id throws instead of returning.
    EXPECT_THROW(crypt.EncryptItem("{}", "not an id"), EQuillet);

    // Our encryption, read back by openssl.
    const std::string list = crypt.EncryptItem(secure, sl5.id);
    ASSERT_TRUE(TQlCrypt::IsSalted(list));
    const TQlChars bytes = ByteListToChars(list);
    // Header and salt take 16 bytes; the 21-byte text pads to two blocks, so 16 + 16 * (21 / 16 +
    // 1) = 48.
    EXPECT_EQ(bytes.size(), 16 + 16 * (secure.size() / 16 + 1));
    EXPECT_EQ(
        OpensslDecrypt({"-md", "md5", "-pass", "pass:" + sl5.key}, FileOf(dir, "ours", StringOf(bytes))),
        secure);
    // Padding always adds at least one byte, so empty text takes one block (32 in all) and 16
    // bytes take two (48).
    EXPECT_EQ(ByteListToChars(crypt.EncryptItem("", sl5.id)).size(), 32u);
    EXPECT_EQ(ByteListToChars(crypt.EncryptItem(std::string(16, 'x'), sl5.id)).size(), 48u);
    // Each encryption draws a new salt, so the same text encrypts differently twice.
    EXPECT_NE(crypt.EncryptItem(secure, sl5.id), crypt.EncryptItem(secure, sl5.id));
}

TEST_F(UnlockTest, KeyExpressionsAndScriptVariables) {
    const Level sl5 = MakeLevel(MakeLevelKey(5), "secret", true);
    const Level sl3 = MakeLevel(MakeLevelKey(3), "secret", true);
    LoadKeys(sl5, sl3);

    // The unlock steps by variable, as the vault script's callers use them.
    ASSERT_TRUE(crypt.DecryptWithPassword(sl5.data, "decryptedKey", 1000, "secret"));
    std::string value;
    ASSERT_TRUE(crypt.GetVariable("decryptedKey", value));
    EXPECT_EQ(value, sl5.key);
    ASSERT_TRUE(crypt.DecryptBase64WithKeyToVariable(sl5.validation, "verification",
                                                     "GibberishAES.s2a(decryptedKey)"));
    bool same = false;
    ASSERT_TRUE(crypt.EvalBoolean("verification == decryptedKey", same));
    EXPECT_TRUE(same);
    EXPECT_EQ(StringOf(crypt.DecryptBase64WithKey(sl5.validation, "decryptedKey")), sl5.key);
    EXPECT_EQ(
        StringOf(crypt.DecryptWithKey(Base64ToByteList(sl5.validation), "GibberishAES.s2a(decryptedKey)")),
        sl5.key);
    ASSERT_TRUE(crypt.RunScript("decryptedKey = undefined; verification = undefined;"));
    value = "unchanged";
    // After the variables are cleared the call still succeeds but leaves value untouched.
    ASSERT_TRUE(crypt.GetVariable("decryptedKey", value));
    EXPECT_EQ(value, "unchanged");
    // A variable name that is really statements throws rather than running.
    EXPECT_THROW(crypt.DecryptWithPassword(sl5.data, "a = 1; b", 1000, "secret"), EQuillet);

    // Plain AES over byte lists.
    const std::string key = "43,126,21,22,40,174,210,166,171,247,21,136,9,207,79,60";
    const std::string iv = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15";
    const TQlChars cipher =
        platform::crypt2::AesEncrypt(BytesOf("block data"), ByteListToChars(key), ByteListToChars(iv));
    // AesDecrypt takes the cipher, then the IV, then the key, an order unlike AesEncrypt's data,
    // key, IV.
    EXPECT_EQ(StringOf(crypt.AesDecrypt(CharsToByteList(cipher), iv, key)), "block data");
    ASSERT_TRUE(crypt.AesDecryptToVariable("plainVar", CharsToByteList(cipher), iv, key));
    ASSERT_TRUE(crypt.GetVariable("plainVar", value));
    EXPECT_EQ(value, "block data");
}

}  // namespace
}  // namespace quillet
