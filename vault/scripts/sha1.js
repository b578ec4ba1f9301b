/*
 * SHA-1 (FIPS 180-4) for the vault's script engine.
 *   hex_sha1(s)  lower-case hexadecimal digest of the UTF-8 bytes of s
 *   str_sha1(s)  the digest as a string of 20 characters, one per byte
 *   hex2bin(h)   each pair of hexadecimal digits, either case, becomes one
 *                character whose code is the pair's value
 */
function sha1_utf8(s) {
    return unescape(encodeURIComponent(s));
}

function sha1_words(bytes) {
    var words = [], i;
    for (i = 0; i < bytes.length; i++)
        words[i >> 2] |= (bytes.charCodeAt(i) & 0xFF) << (24 - (i % 4) * 8);
    return words;
}

function sha1_core(bytes) {
    var bitLength = bytes.length * 8;
    var x = sha1_words(bytes);
    x[bitLength >> 5] |= 0x80 << (24 - bitLength % 32);
    x[((bitLength + 64 >> 9) << 4) + 15] = bitLength;

    var w = new Array(80);
    var h0 = 0x67452301, h1 = 0xEFCDAB89, h2 = 0x98BADCFE, h3 = 0x10325476, h4 = 0xC3D2E1F0;
    for (var block = 0; block < x.length; block += 16) {
        var a = h0, b = h1, c = h2, d = h3, e = h4;
        for (var t = 0; t < 80; t++) {
            if (t < 16)
                w[t] = x[block + t] | 0;
            else
                w[t] = sha1_rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
            var f, k;
            if (t < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
            else if (t < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
            else if (t < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
            else { f = b ^ c ^ d; k = 0xCA62C1D6; }
            var temp = (sha1_rol(a, 5) + f + e + k + w[t]) | 0;
            e = d; d = c; c = sha1_rol(b, 30); b = a; a = temp;
        }
        h0 = (h0 + a) | 0; h1 = (h1 + b) | 0; h2 = (h2 + c) | 0; h3 = (h3 + d) | 0; h4 = (h4 + e) | 0;
    }
    return [h0, h1, h2, h3, h4];
}

function sha1_rol(n, count) {
    return (n << count) | (n >>> (32 - count));
}

function str_sha1(s) {
    var h = sha1_core(sha1_utf8(s)), out = '';
    for (var i = 0; i < 20; i++)
        out += String.fromCharCode((h[i >> 2] >>> (24 - (i % 4) * 8)) & 0xFF);
    return out;
}

function hex_sha1(s) {
    var digest = str_sha1(s), digits = '0123456789abcdef', out = '';
    for (var i = 0; i < digest.length; i++) {
        var c = digest.charCodeAt(i);
        out += digits.charAt(c >> 4) + digits.charAt(c & 0xF);
    }
    return out;
}

function hex2bin(hex) {
    var out = '';
    for (var i = 0; i + 1 < hex.length; i += 2)
        out += String.fromCharCode(parseInt(hex.substr(i, 2), 16));
    return out;
}
