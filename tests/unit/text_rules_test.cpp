// The small rules every room shares, at their edges: numbers at 0 and the largest, fixed
// widths, text that is almost a number, fields of two and eight bytes, every control byte,
// the UTF-8 lengths' boundaries and the colours' bright halves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "door/base/text_rules.h"
#include "door/platform/cp437_linux.h"
#include "tests/common/escaped.h"

namespace {

using testbytes::Escaped;

// PutDecimal, PutSignedDecimal and PutDigits return the number of characters written, and that
// count sets the string's length. out starts uninitialised, so a count that is too large would
// bring stray bytes into the comparison.
TEST(TextRules, DecimalAtZeroTheLargestAndFixedWidths) {
    const struct {
        std::uint32_t v;
        const char* text;
    } unsigned_cases[] = {
        {0,          "0"         },
        {9,          "9"         },
        {10,         "10"        },
        {255,        "255"       },
        {4294967295, "4294967295"},
    };
    for (const auto& c : unsigned_cases) {
        char out[DecimalMax];
        EXPECT_EQ(std::string(out, PutDecimal(out, c.v)), c.text) << c.v;
    }
    // INT32_MIN is the row that plain negation cannot serve: its magnitude, 2147483648, is one
    // more than INT32_MAX. It is also the longest text here, eleven characters with the sign, and
    // has to fit in SignedDecimalMax.
    const struct {
        std::int32_t v;
        const char* text;
    } signed_cases[] = {
        {0,         "0"          },
        {-1,        "-1"         },
        {INT32_MAX, "2147483647" },
        {INT32_MIN, "-2147483648"},
    };
    for (const auto& c : signed_cases) {
        char out[SignedDecimalMax];
        EXPECT_EQ(std::string(out, PutSignedDecimal(out, c.v)), c.text) << c.v;
    }
    // The width is exact, not a minimum: 5 at width 4 is padded to 0005, while 123 at width 1
    // loses its upper digits and leaves 3.
    const struct {
        std::uint32_t v;
        std::size_t width;
        const char* text;
    } fixed_cases[] = {
        {7,    2, "07"  },
        {0,    2, "00"  },
        {2026, 2, "26"  }, // the last two digits alone
        {5,    4, "0005"},
        {123,  1, "3"   },
    };
    for (const auto& c : fixed_cases) {
        char out[DecimalMax];
        EXPECT_EQ(std::string(out, PutDigits(out, c.v, c.width)), c.text) << c.v;
    }
}

TEST(TextRules, ParseDecimalTakesDigitsAloneUpToItsMost) {
    // max is inclusive: 65535 passes against 65535 and 65536 does not. Length alone refuses
    // nothing, as 22 characters of leading zeros and a 1 still give 1. 18446744073709551616 is 2
    // to the 64th, which a 64-bit sum would wrap to 0 and wrongly accept.
    const struct {
        const char* text;
        std::uint32_t max;
        bool ok;
        std::uint32_t value;
    } cases[] = {
        {"0",                      10,         true,  0         },
        {"007",                    10,         true,  7         },
        {"65535",                  65535,      true,  65535     },
        {"65536",                  65535,      false, 0         },
        {"4294967295",             UINT32_MAX, true,  4294967295},
        {"4294967296",             UINT32_MAX, false, 0         },
        {"18446744073709551616",   UINT32_MAX, false, 0         }, // past 64 bits too
        {"0000000000000000000001", 5,          true,  1         },
        {"",                       10,         false, 0         },
        {"+1",                     10,         false, 0         },
        {"-1",                     10,         false, 0         },
        {" 1",                     10,         false, 0         },
        {"1 ",                     10,         false, 0         },
        {"1a",                     99,         false, 0         },
        {"/",                      10,         false, 0         }, // the bytes either side of the digits
        {":",                      10,         false, 0         },
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        // No row expects 12345, so a refused text that still wrote to out, even a 0, shows up.
        std::uint32_t out = 12345;
        EXPECT_EQ(ParseDecimal(text.data(), text.size(), c.max, out), c.ok) << text;
        EXPECT_EQ(out, c.ok ? c.value : 12345u) << text; // untouched when refused
        // This check knows no maximum, so "65536" is all digits even where ParseDecimal refuses it
        // for its size. The empty text counts as false.
        EXPECT_EQ(AllDecimalDigits(text.data(), text.size()),
                  !text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
            << text;
    }
    // The second argument is how many digits to read: the first four of "19800101" give 1980 and
    // the rest is ignored.
    EXPECT_EQ(DecimalValue("19800101", 4), 1980u);
    EXPECT_EQ(DecimalValue("4294967295", 10), 4294967295u);
}

TEST(TextRules, HexDigitsInEitherCaseAndNothingBeside) {
    // The refused characters are the direct ASCII neighbours of the three digit ranges, where a
    // comparison off by one would show. 0xB0 is '0' with the top bit set, so a reader that looked
    // at seven bits alone would take it for 0.
    const struct {
        int c;
        int value;
    } cases[] = {
        {'0',  0 },
        {'9',  9 },
        {'A',  10},
        {'F',  15},
        {'a',  10},
        {'f',  15},
        {'/',  -1},
        {':',  -1},
        {'@',  -1},
        {'G',  -1},
        {'`',  -1},
        {'g',  -1},
        {' ',  -1},
        {0,    -1},
        {0xB0, -1},
        {-48,  -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexDigitValue(c.c), c.value) << c.c;
    }
    for (std::uint32_t v = 0; v < 16; ++v) { // the writer's digits, read back
        EXPECT_EQ(HexDigitValue(HexDigit(v)), static_cast<int>(v)) << v;
        // Adding 112 leaves the low four bits as they were: 10 + 112 is 0x7A, which must still
        // give the digit for 10.
        EXPECT_EQ(HexDigit(v + 16 * 7), HexDigit(v)) << v; // the low four bits alone
    }
    // The loop above cannot tell the case of the letters, since HexDigitValue takes both, so the
    // lower case is pinned here.
    EXPECT_EQ(HexDigit(10), 'a');
}

TEST(TextRules, LittleEndianFieldsOfTwoAndEightBytes) {
    std::uint8_t two[2];
    // The array's own size sets the field's width, as no length is passed. Of 0x12345 the low 16
    // bits, 0x2345, remain, stored with 0x45 first.
    LeStore(two, 0x12345); // what does not fit is dropped
    EXPECT_EQ(two[0], 0x45);
    EXPECT_EQ(two[1], 0x23);
    EXPECT_EQ(LeValue(two), 0x2345u);
    std::uint8_t eight[8];
    LeStore(eight, 0x0102030405060708ull);
    const std::uint8_t expected[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(eight[i], expected[i]) << i;
    }
    EXPECT_EQ(LeValue(eight), 0x0102030405060708ull);
    LeStore(eight, UINT64_MAX);
    EXPECT_EQ(LeValue(eight), UINT64_MAX);
}

TEST(TextRules, EveryControlByteAndDelAloneAreDrawnAsASpace) {
    std::string spaced;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        // The bytes that change are gathered in rising order, so one list checks both that each
        // control byte is replaced and that no other byte is. A space drawn as itself counts as
        // unchanged and stays out.
        if (DrawnByte(byte) != byte) {
            EXPECT_EQ(DrawnByte(byte), ' ') << b;
            spaced += static_cast<char>(byte);
        }
    }
    // Built a byte at a time because the list begins with a NUL, at which a string made from a
    // plain literal would end.
    std::string expected;
    for (int b = 0; b < 32; ++b) {
        expected += static_cast<char>(b);
    }
    expected += '\x7f';
    EXPECT_EQ(Escaped(spaced), Escaped(expected));
}

TEST(TextRules, Utf8AtEachLengthsBoundaries) {
    // The rows pair the last code point of one length with the first of the next: 0x7F takes one
    // byte, 0x80 two. For 0x80 the upper bits, 00010, go into 0xC2 and the low six, all zero, into
    // 0x80.
    const struct {
        std::uint32_t cp;
        const char* utf8;
    } cases[] = {
        {0x00,     "\x00"            },
        {0x7F,     "\x7f"            },
        {0x80,     "\xc2\x80"        },
        {0x7FF,    "\xdf\xbf"        },
        {0x800,    "\xe0\xa0\x80"    },
        {0xFFFF,   "\xef\xbf\xbf"    },
        {0x10000,  "\xf0\x90\x80\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : cases) {
        char out[Utf8Max];
        // A const char* ends at its first NUL, so the row for code point 0 would read as empty;
        // its one-byte text is made by count instead.
        const std::string want = c.cp == 0 ? std::string(1, '\0') : std::string(c.utf8);
        EXPECT_EQ(Escaped(std::string(out, PutUtf8(out, c.cp))), Escaped(want)) << c.cp;
    }
    // Every glyph of code page 437, read back by the platform's own UTF-8 reader.
    for (int b = 0x80; b < 0x100; ++b) {
        // Three bytes are enough, since no glyph of code page 437 lies above U+FFFF. Byte 0x80,
        // for example, is U+00C7, two bytes in UTF-8.
        std::uint8_t out[3];
        const std::size_t n = Cp437ToUtf8(static_cast<std::uint8_t>(b), out);
        EXPECT_EQ(Utf8CodePoint(out, n), Cp437Glyph(static_cast<std::uint8_t>(b))) << b;
    }
}

TEST(TextRules, ColoursAsTheDoorDrawsThem) {
    // Bit 3 of fg becomes bold (1) and bit 3 of bg becomes blink (5); the low three bits pick the
    // colour. So 14 on 9 is 8 + 6 and 8 + 1, giving 1;5;33;44. The leading 0 clears what an
    // earlier sequence set. For a stored 200, the remainder modulo 8 is 0, and the bright half
    // makes it 8.
    const struct {
        std::uint8_t fg;
        std::uint8_t bg;
        const char* seq;
        std::uint8_t drawnFg;
    } cases[] = {
        {0,   0,  "\x1b[0;30;40m",     0 },
        {1,   4,  "\x1b[0;34;41m",     1 }, // PC blue is ANSI 4, PC red ANSI 1
        {6,   0,  "\x1b[0;33;40m",     6 },
        {7,   0,  "\x1b[0;37;40m",     7 },
        {8,   0,  "\x1b[0;1;30;40m",   8 },
        {14,  9,  "\x1b[0;1;5;33;44m", 14},
        {15,  15, "\x1b[0;1;5;37;47m", 15}, // the longest
        {16,  0,  "\x1b[0;1;30;40m",   8 }, // a stored byte above 15: bright, modulo 8
        {200, 0,  "\x1b[0;1;30;40m",   8 },
        {255, 0,  "\x1b[0;1;37;40m",   15},
    };
    for (const auto& c : cases) {
        char out[ColorSeqMax];
        // The row 15 on 15 fills 14 characters, which ColorSeqMax has to allow for.
        EXPECT_EQ(Escaped(std::string(out, PutColorSeq(out, c.fg, c.bg))), Escaped(c.seq))
            << int{c.fg};
        EXPECT_EQ(DrawnColor(c.fg), c.drawnFg) << int{c.fg};
    }
}

} // namespace
