#pragma once

#include <istream>
#include <string>

namespace quillet {

// The text encodings that a byte-order mark announces.
enum TTextEncoding : int {
    teCodePage = 0,  // no mark: 8-bit text in the system code page
    teUtf16LE = 1,   // FF FE
    teUtf16BE = 2,   // FE FF
    teUtf8 = 3,      // EF BB BF
};

// Reads a byte-order mark at the stream's current position (a binary stream).
// A mark found is passed over; without one the stream stays where it was.
TTextEncoding DetectByteOrderMark(std::istream& stream);

// The rest of the stream as UTF-16. With detect the encoding comes from the
// byte-order mark; without it the text is taken as UTF-16 little-endian. The
// encoding used is handed back.
// UTF-16 drops an odd last byte; code-page bytes that Windows-1252 leaves
// undefined become the control characters of the same value, as on Windows.
std::u16string ReadStreamText(std::istream& stream, TTextEncoding& encoding, bool detect);

}  // namespace quillet
