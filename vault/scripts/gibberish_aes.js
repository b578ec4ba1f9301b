/*
 * GibberishAES: AES in CBC mode with OpenSSL-compatible padding and key
 * derivation, MD5, Base64 and random bytes. The work is done by native
 * functions (QlCryptoNatives, removed from the global object here); this
 * script gives them the library's shape.
 *
 *   size(bits)                       key size for openSSLKey: 128, 192 or 256
 *   s2a(string) / a2s(bytes)         characters <-> their codes
 *   randArr(n)                       n random bytes
 *   openSSLKey(password, salt)       EVP_BytesToKey with MD5: { key, iv }
 *   Hash.MD5(bytes)                  16 bytes
 *   rawEncrypt(bytes, key, iv)       CBC with PKCS#7 padding: an array of 16-byte blocks
 *   Base64.encode(blocks or bytes)   a line feed after every 64 characters
 *   Base64.decode(text)              bytes
 *   encryptUsingKey(text, key, salted)
 *   encryptUsingPassword(text, password, salted)
 *       Salted: "Salted__", an 8-byte salt, then the ciphertext under
 *       openSSLKey(key, salt). Unsalted: the key is MD5(key), the IV zero.
 *       The result is Base64.encode of the blocks.
 */
var GibberishAES = (function (native) {
    return {
        size: native.size,
        s2a: native.s2a,
        a2s: native.a2s,
        randArr: native.randArr,
        openSSLKey: native.openSSLKey,
        rawEncrypt: native.rawEncrypt,
        Hash: { MD5: native.md5 },
        Base64: { encode: native.base64Encode, decode: native.base64Decode },
        SALTED_PREFIX: [83, 97, 108, 116, 101, 100, 95, 95],
        ZERO_IV: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
        encryptUsingKey: native.encryptUsingKey,
        encryptUsingPassword: native.encryptUsingPassword
    };
})(QlCryptoNatives);
delete this.QlCryptoNatives;
