#include "vault/text/tw_unicode.h"

#include <array>
#include <iterator>

#include "platform/code_page.h"
#include "platform/unicode.h"

namespace quillet {
namespace {

// Windows-1252 byte by byte, from the one strict conversion pair; its five
// undefined bytes keep their own value.
const std::array<char16_t, 256>& CodePageTable() {
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const auto wide = platform::CodePageToUtf16(std::string(1, static_cast<char>(b)));
            t[b] = wide && wide->size() == 1 ? (*wide)[0] : static_cast<char16_t>(b);
        }
        return t;
    }();
    return table;
}

std::u16string FromCodePage(const std::string& bytes) {
    if (auto strict = platform::CodePageToUtf16(bytes))
        return *strict;
    const auto& table = CodePageTable();
    std::u16string text;
    text.reserve(bytes.size());
    for (unsigned char b : bytes)
        text += table[b];
    return text;
}

std::u16string FromUtf16(const std::string& bytes, bool bigEndian) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 1 : 0)]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 0 : 1)]);
        text[i] = static_cast<char16_t>(hi << 8 | lo);
    }
    return text;
}

}  // namespace

TTextEncoding DetectByteOrderMark(std::istream& stream) {
    const std::istream::pos_type start = stream.tellg();
    if (start == std::istream::pos_type(-1))
        return teCodePage;
    unsigned char mark[3] = {};
    stream.read(reinterpret_cast<char*>(mark), 3);
    const std::streamsize got = stream.gcount();
    stream.clear();
    auto resumeAt = [&](int skip) { stream.seekg(start + std::istream::off_type(skip)); };
    if (got >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
        resumeAt(2);
        return teUtf16LE;
    }
    if (got >= 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
        resumeAt(2);
        return teUtf16BE;
    }
    if (got >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        resumeAt(3);
        return teUtf8;
    }
    resumeAt(0);
    return teCodePage;
}

std::u16string ReadStreamText(std::istream& stream, TTextEncoding& encoding, bool detect) {
    encoding = detect ? DetectByteOrderMark(stream) : teUtf16LE;
    const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    switch (encoding) {
        case teUtf16LE:
            return FromUtf16(bytes, false);
        case teUtf16BE:
            return FromUtf16(bytes, true);
        case teUtf8:
            return platform::Utf8ToUtf16(bytes);
        case teCodePage:
            break;
    }
    return FromCodePage(bytes);
}

}  // namespace quillet
