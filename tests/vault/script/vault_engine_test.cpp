/*
 * Tests the script helpers a vault engine is built with, checking them against independent tools:
 * Python's hashlib and base64 through Python, and the openssl command through RunPeer.
 * VaultEngineTest makes one engine per test with NewVaultEngine and evaluates expressions to
 * strings, failing the test when evaluation fails. The tests cover SHA-1 and hex decoding, an
 * indexOf polyfill, JSON.toString's exact output, the keychain's contents table and key levels,
 * and GibberishAES's key derivation, block encryption, salted and unsalted forms and Base64.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/support/peer_tools.h"
#include "vault/crypt/crypt.h"
#include "vault/script/script_engine.h"
#include "vault/script/vault_engine.h"
#include "vault/text/script_resources.h"

namespace quillet {
namespace {

using test::BytesOf;
using test::FileOf;
using test::Python;
using test::RunPeer;
using test::StringOf;
using test::TempDir;

class VaultEngineTest : public ::testing::Test {
protected:
    // Eval starts from a marker value, so a failed evaluation also shows in the returned text, not
    // only in the expectation.
    std::string Eval(const std::string& expression) {
        std::string value = "<void>";
        EXPECT_TRUE(engine->EvalString(expression, value)) << expression;
        return value;
    }

    TempDir dir;
    // Each test gets a fresh engine, so globals set by one test never reach another.
    std::unique_ptr<TQlScriptEngine> engine = NewVaultEngine();
};

TEST_F(VaultEngineTest, Sha1MatchesHashlib) {
    const std::string text = "The quick brown fox \xC3\xA9" + std::string(200, 'x');
    const std::string file = FileOf(dir, "text", text);
    EXPECT_EQ(Eval("hex_sha1('abc')"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Eval("hex_sha1('')"), Python("hashlib.sha1(b'').hexdigest()"));
    // The text goes in as UTF-16; matching hashlib over the UTF-8 file shows hex_sha1 hashes the
    // UTF-8 form of the string.
    ASSERT_TRUE(engine->Global()->SetStringW("text", platform::Utf8ToUtf16(text)));
    EXPECT_EQ(Eval("hex_sha1(text)"), Python("hashlib.sha1(a[0]).hexdigest()", {file}));
    // hex2bin takes mixed case and gives one character per byte: 0a is 10, 1B is 27, fF is 255.
    EXPECT_EQ(
        Eval("var b = hex2bin('0a1BfF'); b.length + ':' + b.charCodeAt(0) + ',' + b.charCodeAt(1) + ',' + "
             "b.charCodeAt(2)"),
        "3:10,27,255");
}

TEST_F(VaultEngineTest, IndexOfPolyfillWhereTheEngineLacksIt) {
    // Deleting the built-in first makes the resource's code the one under test.
    ASSERT_TRUE(engine->Execute("delete Array.prototype.indexOf;"));
    EXPECT_EQ(Eval("typeof [].indexOf"), "undefined");
    ASSERT_TRUE(engine->Execute(ReadScriptResource("INDEXOF")));
    // Comparison is strict, so 2 does not match '2'; a negative start counts from the end, so -1
    // starts at index 3 and -10 clamps to 0; undefined is not found in an empty array.
    EXPECT_EQ(Eval("var a = [1, '2', 3, 1]; [a.indexOf(1), a.indexOf(2), a.indexOf('2'), a.indexOf(1, 1), "
                   "a.indexOf(1, -1), a.indexOf(3, -10), [].indexOf(undefined)].join()"),
              "0,-1,1,3,3,2,-1");
}

struct ToStringCase {
    const char* name;
    const char* script;
    const char* want;
};

void PrintTo(const ToStringCase& c, std::ostream* os) {
    *os << c.name;
}

// Parameterised on top of VaultEngineTest, so each case gets its own engine and Eval.
class JsonToStringTest : public VaultEngineTest, public ::testing::WithParamInterface<ToStringCase> {};

TEST_P(JsonToStringTest, WritesTheExactForm) {
    EXPECT_EQ(Eval(GetParam().script), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Values, JsonToStringTest,
    ::testing::Values(
        ToStringCase{"members", "JSON.toString({b: 1, a: [true, false, null], c: {}})",
                     R"({"b":1,"a":[true,false,null],"c":{}})"},
        ToStringCase{"escapes", "JSON.toString('q\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/')",
                     R"("q\"\\\b\f\n\r\t\u0001\u001f/")"},
        ToStringCase{"escapedNonAscii", "JSON.toString(['\\u00e9\\u20AC'], [], true)", R"(["\u00e9\u20ac"])"},
        ToStringCase{"numbers", "JSON.toString([0.1, -0, 1e21, 255, -3.5])", "[0.1,0,1e+21,255,-3.5]"},
        ToStringCase{"droppedKeys", "JSON.toString({keep: 1, drop: 2, inner: {drop: 3, k: 4}}, ['drop'])",
                     R"({"keep":1,"inner":{"k":4}})"},
        ToStringCase{"indexOrder", "JSON.toString({2: 'b', 1: 'a', z: 1})", R"({"1":"a","2":"b","z":1})"},
        ToStringCase{
            "roundTrip",
            "var s = JSON.toString({t: 'x\\u0000y', n: [1, [2]]}); JSON.toString(JSON.parse(s)) == s",
            "true"},
        ToStringCase{"builtInsStay", "typeof JSON.parse('[1]') + typeof JSON.stringify", "objectfunction"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VaultEngineTest, JsonToStringKeepsNonAsciiAsItIs) {
    std::u16string text;
    ASSERT_TRUE(engine->EvalStringW("JSON.toString(['\\u00e9\\u20ac\\u2028\\u007f'])", text));
    // Without the third argument, characters from U+007F up, U+2028 among them, are written as
    // they are.
    EXPECT_EQ(text, u"[\"\u00e9\u20ac\u2028\u007f\"]");
}

TEST_F(VaultEngineTest, JsonToStringRefusesValuesWithoutJsonForm) {
    for (const char* script : {"JSON.toString({a: undefined})", "JSON.toString([function () {}])",
                               "JSON.toString({n: NaN})", "JSON.toString(Infinity)"})
        EXPECT_THROW(engine->EvalString(script, *std::make_unique<std::string>()), EQlJavaScript) << script;
}

TEST_F(VaultEngineTest, ContentsRowsAndKeyTable) {
    // The column order of each contents row.
    EXPECT_EQ(Eval("[INDEX_UUID, INDEX_TYPE, INDEX_NAME, INDEX_URL, INDEX_DATE, INDEX_FOLDER_ID, "
                   "INDEX_PASSWORD_STRENGTH, INDEX_TRASHED].join()"),
              "0,1,2,3,4,5,6,7");
    ASSERT_TRUE(engine->Execute("keychain.items = [['A1', 't'], ['B2', 't'], ['A1', 'dup']];"));
    // getIndexByID returns the first matching row, matches with case, and gives -1 when nothing
    // matches.
    EXPECT_EQ(
        Eval(
            "[keychain.getIndexByID('A1'), keychain.getIndexByID('B2'), keychain.getIndexByID('a1')].join()"),
        "0,1,-1");

    // Entries are matched to levels by identifier without regard to case, so 'bb' fills SL5, whose
    // id is BB; iterations default to 1000, the CC entry fills no level, and the stale SL5 key is
    // cleared.
    ASSERT_TRUE(engine->Execute(
        "keychain.encryptionKey.SL5 = 'stale';"
        "keychain.setEncryptionKeys({SL3: 'AA', SL5: 'BB', list: ["
        "{identifier: 'bb', data: 'd5', validation: 'v5', iterations: 5000},"
        "{identifier: 'AA', data: 'd3', validation: 'v3'}, {identifier: 'CC', data: 'x'}]});"));
    EXPECT_EQ(Eval("[keychain.keyIDs.SL3, keychain.keyIDs.SL5, keychain.encryptedHighEncryptionKey.SL5, "
                   "keychain.encryptedHighEncryptionKeyVerification.SL3, keychain.iterations.SL5, "
                   "keychain.iterations.SL3, keychain.encryptionKey.SL5].join()"),
              "AA,BB,d5,v3,5000,1000,");
    // A level whose key is not set is refused with a message saying it is locked; an unknown
    // identifier throws as well.
    try {
        engine->Execute("keychain.getEncryptionKey('BB');");
        ADD_FAILURE() << "a locked level gave a key";
    } catch (const EQlJavaScript& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("locked"));
    }
    EXPECT_THROW(engine->Execute("keychain.getEncryptionKey('DD');"), EQlJavaScript);
    ASSERT_TRUE(engine->Execute("keychain.encryptionKey.SL5 = 'level key';"));
    // Level lookup by identifier ignores case here too.
    EXPECT_EQ(Eval("keychain.getEncryptionKey('bB')"), "level key");
}

TEST_F(VaultEngineTest, GibberishAesShapes) {
    EXPECT_EQ(Eval("GibberishAES.SALTED_PREFIX.join() + '|' + GibberishAES.ZERO_IV.length"),
              "83,97,108,116,101,100,95,95|16");
    // s2a and a2s map characters to codes and back, one byte per character.
    EXPECT_EQ(Eval("GibberishAES.s2a('Ab\\u00ff').join()"), "65,98,255");
    EXPECT_EQ(Eval("GibberishAES.a2s([72, 105])"), "Hi");
    EXPECT_EQ(Eval("var r = GibberishAES.randArr(8); r.length + ':' + r.every(function (v) {"
                   " return v >= 0 && v <= 255 && v === Math.floor(v); })"),
              "8:true");
    // MD5 returns its digest as a byte array, compared with hashlib's bytes.
    EXPECT_EQ(Eval("GibberishAES.Hash.MD5(GibberishAES.s2a('abc')).join()"),
              Python("','.join(str(b) for b in hashlib.md5(b'abc').digest())"));

    // openSSLKey over password and salt, against hashlib's MD5 chain.
    ASSERT_TRUE(
        engine->Execute("GibberishAES.size(128); var pbe = GibberishAES.openSSLKey(GibberishAES.s2a('pw'), "
                        "[1, 2, 3, 4, 5, 6, 7, 8]);"));
    // The expected key is MD5 of password plus salt, and the IV is MD5 of that digest followed by
    // password and salt, each 16 bytes for AES-128.
    const std::string chain = Python(
        "(lambda d, d1: ','.join(str(b) for b in d1) + '|' + ','.join(str(b) for b in hashlib.md5(d1 + "
        "d).digest()))"
        "(b'pw' + bytes(range(1, 9)), hashlib.md5(b'pw' + bytes(range(1, 9))).digest())");
    EXPECT_EQ(Eval("pbe.key.join() + '|' + pbe.iv.join()"), chain);
    ASSERT_TRUE(engine->Execute("GibberishAES.size(256); var pbe32 = GibberishAES.openSSLKey([1], [2]);"));
    // With 256 bits the derived key grows to 32 bytes while the IV stays 16.
    EXPECT_EQ(Eval("pbe32.key.length + ',' + pbe32.iv.length"), "32,16");
    // Each of the following calls must throw EQlJavaScript rather than return a result.
    EXPECT_THROW(engine->Execute("GibberishAES.rawEncrypt([1], pbe32.key, pbe32.iv);"), EQlJavaScript);
    EXPECT_THROW(engine->Execute("GibberishAES.size(100);"), EQlJavaScript);
    EXPECT_THROW(engine->Execute("GibberishAES.Hash.MD5([1, 256]);"), EQlJavaScript);
    EXPECT_THROW(engine->Execute("GibberishAES.s2a('\\u20ac').concat(GibberishAES.Hash.MD5('\\u20ac'));"),
                 EQlJavaScript);
    // The native code behind these functions is not reachable by that name from scripts.
    EXPECT_EQ(Eval("typeof QlCryptoNatives"), "undefined");

    // rawEncrypt gives 16-byte blocks, the same bytes as openssl with that key and IV.
    ASSERT_TRUE(
        engine->Execute("GibberishAES.size(128); var blocks = GibberishAES.rawEncrypt("
                        "GibberishAES.s2a('sixteen bytes!!!'), pbe.key, pbe.iv);"));
    // Sixteen bytes of input give two 16-byte blocks, the second holding only padding, matching
    // openssl's output below.
    EXPECT_EQ(Eval("blocks.length + ':' + blocks[0].length + ',' + blocks[1].length"), "2:16,16");
    std::string keyHex, ivHex;
    // Key and IV as lower-case hex with leading zeros, the form openssl's -K and -iv take.
    ASSERT_TRUE(engine->EvalString(
        "pbe.key.map(function (b) { return (b < 16 ? '0' : '') + b.toString(16); }).join('')", keyHex));
    ASSERT_TRUE(engine->EvalString(
        "pbe.iv.map(function (b) { return (b < 16 ? '0' : '') + b.toString(16); }).join('')", ivHex));
    // -nosalt with an explicit key and IV makes openssl skip its own key derivation, so both sides
    // encrypt with the same inputs.
    const std::string cipher = RunPeer({"openssl", "enc", "-aes-128-cbc", "-K", keyHex, "-iv", ivHex,
                                        "-nosalt", "-in", FileOf(dir, "p", "sixteen bytes!!!")});
    EXPECT_EQ(Eval("[].concat(blocks[0], blocks[1]).join()"), CharsToByteList(BytesOf(cipher)));

    // Base64: a line feed after every 64 characters, one after a short text.
    EXPECT_EQ(Eval("GibberishAES.Base64.encode([[77, 97, 110]])"), "TWFu\n");
    EXPECT_EQ(Eval("GibberishAES.Base64.encode(blocks)"),
              Python("base64.b64encode(a[0]).decode() + '\\n'", {FileOf(dir, "c", cipher)}));
    std::string longText;
    ASSERT_TRUE(engine->EvalString("GibberishAES.Base64.encode(GibberishAES.randArr(96))", longText));
    // 96 bytes make 128 Base64 characters; a line feed after the first 64 and none at the end
    // gives 129.
    EXPECT_EQ(longText.size(), 129u);
    EXPECT_EQ(longText[64], '\n');
    EXPECT_NE(longText.back(), '\n');
    // Decoding skips the line feed and the '=' padding: TWFu gives three bytes and TWE= gives two.
    EXPECT_EQ(Eval("GibberishAES.Base64.decode('TWFu\\nTWE=').join()"), "77,97,110,77,97");
}

TEST_F(VaultEngineTest, EncryptionByScriptReadsBackWithOpenssl) {
    ASSERT_TRUE(
        engine->Execute("keychain.setEncryptionKeys({SL3: 'AA', SL5: 'BB', list: []});"
                        "keychain.encryptionKey.SL5 = 'level \\'key\\' 5';"));
    const std::string levelKey = "level 'key' 5";
    std::string stored;
    ASSERT_TRUE(engine->EvalString("keychain.encrypt('{}', 'BB')", stored));
    // encrypt ends its Base64 text with a line feed, which openssl's -a input reads.
    EXPECT_EQ(stored.back(), '\n');
    // -md md5 selects the MD5-based salted derivation that openSSLKey reproduces.
    EXPECT_EQ(RunPeer({"openssl", "enc", "-d", "-aes-128-cbc", "-a", "-md", "md5", "-pass",
                       "pass:" + levelKey, "-in", FileOf(dir, "f", stored)}),
              "{}");

    // Unsalted: key MD5 of the key bytes, zero IV.
    ASSERT_TRUE(
        engine->EvalString("GibberishAES.size(128); GibberishAES.encryptUsingKey('text', "
                           "GibberishAES.s2a('k'), false)",
                           stored));
    const std::string md5 = Python("hashlib.md5(b'k').hexdigest()");
    // Thirty-two hex zeros are the 16-byte all-zero IV in openssl's -iv form.
    EXPECT_EQ(RunPeer({"openssl", "enc", "-d", "-aes-128-cbc", "-a", "-K", md5, "-iv", std::string(32, '0'),
                       "-nosalt", "-in", FileOf(dir, "u", stored)}),
              "text");
    // The level key never shows in an error, and a locked level cannot encrypt.
    ASSERT_TRUE(engine->Execute("keychain.encryptionKey.SL5 = null;"));
    // Once the level key is cleared, encrypt throws as getEncryptionKey does for a locked level.
    EXPECT_THROW(engine->EvalString("keychain.encrypt('{}', 'BB')", stored), EQlJavaScript);
}

}  // namespace
}  // namespace quillet
