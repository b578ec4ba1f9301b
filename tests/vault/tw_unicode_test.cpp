/*
 * Tests byte order mark detection and stream decoding from tw_unicode.h on in-memory binary
 * streams. DetectByteOrderMark reads from the stream's current position and passes over a mark
 * only when the whole mark is there. ReadStreamText decodes the rest of a stream, optionally
 * detecting a mark first, and reports the encoding it used through its reference argument.
 */
#include "vault/text/tw_unicode.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillet {
namespace {

// Binary mode keeps every byte, NULs included, exactly as given.
std::istringstream Bytes(std::string bytes) {
    return std::istringstream(std::move(bytes), std::ios::binary);
}

struct MarkCase {
    std::string bytes;
    TTextEncoding encoding;
    // Counted from where detection began, so after a three-byte UTF-8 mark it is 3.
    int position;  // where the stream stands afterwards
};
void PrintTo(const MarkCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.bytes);
}
class DetectByteOrderMarkTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(DetectByteOrderMarkTest, PassesOverAMarkOnly) {
    const auto& c = GetParam();
    auto in = Bytes("x" + c.bytes);
    in.get();  // detection starts at the current position, not at the start
    EXPECT_EQ(DetectByteOrderMark(in), c.encoding);
    // The leading "x" adds 1. A partial mark such as "\xEF\xBB", or a mark's bytes in the wrong
    // order, leaves the stream where it stood, so the bytes are still there to be read as
    // code-page text.
    EXPECT_EQ(in.tellg(), c.position + 1);
    // Even on empty or short input the stream must stay good, so the caller can go on reading.
    EXPECT_TRUE(in.good());
}
INSTANTIATE_TEST_SUITE_P(
    Text, DetectByteOrderMarkTest,
    ::testing::Values(MarkCase{"\xFF\xFE", teUtf16LE, 2}, MarkCase{"\xFF\xFEt\0", teUtf16LE, 2},
                      MarkCase{"\xFE\xFF\0t", teUtf16BE, 2}, MarkCase{"\xEF\xBB\xBFtext", teUtf8, 3},
                      MarkCase{"\xEF\xBB", teCodePage, 0}, MarkCase{"\xEF", teCodePage, 0},
                      MarkCase{"", teCodePage, 0}, MarkCase{"\xFF", teCodePage, 0},
                      MarkCase{"abc", teCodePage, 0}, MarkCase{"\xBB\xEF\xBF", teCodePage, 0}));

struct ReadCase {
    std::string bytes;
    bool detect;
    TTextEncoding encoding;
    std::u16string text;
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.bytes) << (c.detect ? " detect" : "");
}
class ReadStreamTextTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadStreamTextTest, DecodesTheRest) {
    const auto& c = GetParam();
    auto in = Bytes(c.bytes);
    // Seeded with teUtf8 so every case checks the encoding actually reported, not the starting
    // value.
    TTextEncoding encoding = teUtf8;
    EXPECT_EQ(ReadStreamText(in, encoding, c.detect), c.text);
    EXPECT_EQ(encoding, c.encoding);
}
// In the code page, 0xE9 gives U+00E9, 0x80 gives U+20AC and 0x9F gives U+0178. A UTF-16 surrogate
// pair comes through as two units. A mark with nothing after it gives empty text, yet still
// reports its encoding.
INSTANTIATE_TEST_SUITE_P(
    Text, ReadStreamTextTest,
    ::testing::Values(ReadCase{std::string("\xFE\xFF\x00\xE9", 4), true, teUtf16BE, u"\u00e9"},
                      ReadCase{std::string("\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE", 8), true, teUtf16LE,
                               u"\u00e9\U0001F600"},
                      // Every unit is swapped, also behind a zero unit.
                      ReadCase{std::string("\xFE\xFF\x00"
                                           "a\x00\x00\x00"
                                           "b",
                                           8),
                               true, teUtf16BE, std::u16string(u"a\0b", 3)},
                      ReadCase{std::string("\xFF\xFE"
                                           "a\x00"
                                           "b",
                                           5),
                               true, teUtf16LE, u"a"},  // an odd last byte is dropped
                      ReadCase{"\xFF\xFE"
                               "a",
                               true, teUtf16LE, u""},
                      ReadCase{"\xEF\xBB\xBF"
                               "caf\xC3\xA9",
                               true, teUtf8, u"caf\u00e9"},
                      ReadCase{"caf\xE9 \x80 \x9F", true, teCodePage, u"caf\u00e9 \u20ac \u0178"},
                      // The five bytes Windows-1252 leaves undefined keep their value, as on Windows.
                      ReadCase{"a\x81"
                               "b\x9D",
                               true, teCodePage, u"a\u0081b\u009d"},
                      ReadCase{std::string("a\x00"
                                           "b\x00",
                                           4),
                               false, teUtf16LE, u"ab"},
                      ReadCase{"\xEF\xBB\xBF", true, teUtf8, u""}, ReadCase{"", true, teCodePage, u""}));

}  // namespace
}  // namespace quillet
