/*
 * Converts text between UTF-8, UTF-16 and the code page named by kCodePage through iconv, opening
 * a fresh converter for each conversion. UTF-16 is checked for lone surrogates and then goes
 * through UTF-8, and code-page bytes reach UTF-16 through UTF-8 too. A character or byte that
 * cannot be converted gives an empty optional; only an unavailable conversion throws EQuillet.
 * Utf8OrCodePageToUtf16 tries UTF-8, then the code page, then Latin-1, and JsonStringsToUtf8
 * applies the same test to each quoted string separately.
 */
#include "platform/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/unicode.h"

namespace quillet::platform {
namespace {

constexpr const char* kCodePage = "CP1252";

// One iconv conversion descriptor, closed when the converter goes.
class IconvConverter {
public:
    IconvConverter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw EQuillet(std::string("The text conversion from ") + from + " to " + to +
                           " is not available.");
    }
    // A constructor that throws never reaches this destructor, so iconv_close only ever sees a
    // descriptor that opened.
    ~IconvConverter() { iconv_close(m_cd); }
    IconvConverter(const IconvConverter&) = delete;
    IconvConverter& operator=(const IconvConverter&) = delete;

    std::optional<std::string> Convert(std::string_view in) {
        // The buffer must hold the whole result, because one iconv call is made with no retry. A
        // code-page byte needs at most 3 UTF-8 bytes, so 4 per input byte plus 8 is enough; 10
        // input bytes get 48 bytes.
        std::string out(in.size() * 4 + 8, '\0');
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        // A sequence that cannot be converted or that ends mid-character makes iconv return -1,
        // and the whole conversion fails.
        if (iconv(m_cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1))
            return std::nullopt;
        // A call with null input writes out whatever state the conversion still holds.
        if (iconv(m_cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
            return std::nullopt;
        // dstLeft is the unused tail: a 48-byte buffer with 38 left trims to 10 bytes.
        out.resize(out.size() - dstLeft);
        return out;
    }

private:
    iconv_t m_cd;
};

}  // namespace

std::optional<std::string> Utf8ToCodePage(std::string_view utf8) {
    // Malformed UTF-8 is refused before iconv sees it.
    if (!IsValidUtf8(utf8))
        return std::nullopt;
    return IconvConverter(kCodePage, "UTF-8").Convert(utf8);
}

std::optional<std::string> CodePageToUtf8(std::string_view bytes) {
    return IconvConverter("UTF-8", kCodePage).Convert(bytes);
}

std::optional<std::string> Utf16ToCodePage(std::u16string_view text) {
    // A lone surrogate has no character to convert: refuse it rather than guess.
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate followed by a low one is a pair, and its low half is skipped: D83D DE00
        // passes, while DE00 on its own fails.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            return std::nullopt;
    }
    return Utf8ToCodePage(Utf16ToUtf8(text));
}

std::optional<std::u16string> CodePageToUtf16(std::string_view bytes) {
    auto utf8 = CodePageToUtf8(bytes);
    if (!utf8)
        return std::nullopt;
    return Utf8ToUtf16(*utf8);
}

std::u16string Utf8OrCodePageToUtf16(std::string_view bytes) {
    if (IsValidUtf8(bytes))
        return Utf8ToUtf16(bytes);
    if (std::optional<std::u16string> text = CodePageToUtf16(bytes))
        return *text;
    // Bytes the code page rejects are read as Latin-1, so this function has no failure value.
    return Latin1ToUtf16(bytes);
}

std::optional<std::string> JsonStringsToUtf8(std::string_view json) {
    // When the whole text is valid UTF-8, every string in it is valid too, and it is returned as
    // it is.
    if (IsValidUtf8(json))
        return std::string(json);
    std::string out;
    out.reserve(json.size() + json.size() / 4);
    size_t i = 0;
    while (i < json.size()) {
        if (json[i] != '"') {
            // Bytes outside strings are copied unchanged.
            out += json[i++];
            continue;
        }
        // One string: its bytes up to the closing quote that no backslash escapes.
        size_t end = i + 1;
        while (end < json.size() && json[end] != '"')
            end += json[end] == '\\' ? 2 : 1;
        end = std::min(end, json.size());
        const std::string_view content = json.substr(i + 1, end - i - 1);
        out += '"';
        if (IsValidUtf8(content)) {
            out.append(content);
        } else if (std::optional<std::string> converted = CodePageToUtf8(content)) {
            out += *converted;
        } else {
            return std::nullopt;
        }
        // An unterminated string at the end gets no closing quote.
        if (end < json.size())
            out += '"';
        // Steps past the closing quote.
        i = end + 1;
    }
    return out;
}

}  // namespace quillet::platform
