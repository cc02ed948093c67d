// UTF-8 repair and percent-decoding.

#include "mv/assets/text.hpp"

#include <gtest/gtest.h>

namespace {

using mv::assets::percent_decode_lossy;
using mv::assets::utf8_lossy;

// The UTF-8 bytes of U+FFFD, the replacement character; every repaired subpart below must become
// exactly one copy of it.
const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ValidTextIsUnchanged) {
    // Empty, ASCII and multi-byte sequences of up to four bytes, among them values at the edges of
    // the valid ranges, must come back unaltered.
    for (const char* text : {"", "ascii", "gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                             "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}) {
        EXPECT_EQ(utf8_lossy(text), text);
    }
}

// A sequence cut short, by the end of input or by a byte that cannot continue it, yields one
// replacement for the bytes read so far. A byte that can begin no valid sequence at that point
// yields one replacement of its own, so the three bytes of a surrogate give three.
TEST(Utf8Lossy, EachMaximalInvalidSubpartBecomesOneReplacement) {
    EXPECT_EQ(utf8_lossy("\xFF"), fffd);
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a" + fffd + "b");
    EXPECT_EQ(utf8_lossy("\xFF\xFE"), fffd + fffd);
    EXPECT_EQ(utf8_lossy("\xE2\x82"), fffd) << "a truncated sequence is one subpart";
    EXPECT_EQ(utf8_lossy("\xE2\x82 x"), fffd + " x");
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), fffd + fffd) << "overlong forms never start a sequence";
    EXPECT_EQ(utf8_lossy("\xE0\x80\xAF"), fffd + fffd + fffd);
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), fffd + fffd + fffd) << "surrogates";
    EXPECT_EQ(utf8_lossy("\xF4\x90\x80\x80"), fffd + fffd + fffd + fffd) << "above U+10FFFF";
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), fffd);
    EXPECT_EQ(utf8_lossy("\x80"), fffd);
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80\x80"), "\xF0\x9F\x98\x80" + fffd);
}

// Hex digits are accepted in either case, and the output is not decoded a second time, so %2525
// gives %25 rather than %.
TEST(PercentDecode, DecodesEscapes) {
    EXPECT_EQ(percent_decode_lossy("%6Dain"), "main");
    EXPECT_EQ(percent_decode_lossy("%6dain"), "main");
    EXPECT_EQ(percent_decode_lossy("a%20b"), "a b");
    EXPECT_EQ(percent_decode_lossy("%C3%BC"), "\xC3\xBC");
    EXPECT_EQ(percent_decode_lossy("%2F%2f"), "//");
    EXPECT_EQ(percent_decode_lossy("%25"), "%");
    EXPECT_EQ(percent_decode_lossy("%2525"), "%25") << "decoded once";
}

// A percent sign without two hex digits after it is copied as it stands, and scanning goes on, so
// a later valid escape still decodes.
TEST(PercentDecode, KeepsAPercentWithoutTwoHexDigits) {
    EXPECT_EQ(percent_decode_lossy("%"), "%");
    EXPECT_EQ(percent_decode_lossy("a%"), "a%");
    EXPECT_EQ(percent_decode_lossy("%2"), "%2");
    EXPECT_EQ(percent_decode_lossy("%zz"), "%zz");
    EXPECT_EQ(percent_decode_lossy("%g1%41"), "%g1A");
}

// Decoded bytes pass through the same repair as utf8_lossy; a NUL byte is valid UTF-8 and stays.
TEST(PercentDecode, InvalidUtf8IsReplaced) {
    EXPECT_EQ(percent_decode_lossy("%FF"), fffd);
    EXPECT_EQ(percent_decode_lossy("a%C3"), "a" + fffd);
    EXPECT_EQ(percent_decode_lossy("%00"), std::string(1, '\0'));
}

}  // namespace
