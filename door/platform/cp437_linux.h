// The code page 437 glyphs of bytes 80h-FFh as Unicode code points, for a local screen and a
// caller's line that speak UTF-8, and the way back: a well-formed UTF-8 sequence to the one
// byte of code page 437 that shows its character ("?" where code page 437 has none), for
// names that boards write in UTF-8 and keys typed at a UTF-8 terminal. Bytes below 80h are
// ASCII and need no table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "door/base/text_rules.h"

constexpr uint16_t Cp437HighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8-FF
};
static_assert(sizeof(Cp437HighGlyphs) / sizeof(Cp437HighGlyphs[0]) == 128);
static_assert(Cp437HighGlyphs[0xFE - 0x80] == 0x25A0); // the message bullet is a black square

// The code point of one byte of code page 437.
constexpr uint16_t Cp437Glyph(uint8_t b) {
    return b < 0x80 ? uint16_t{b} : Cp437HighGlyphs[b - 0x80];
}

// The UTF-8 form of one byte of code page 437: the byte itself below 80h, else the two or
// three bytes of its glyph. Returns how many it wrote.
constexpr size_t Cp437ToUtf8(uint8_t b, uint8_t (&out)[3]) {
    return PutUtf8(out, Cp437Glyph(b)); // a glyph below 10000h takes at most three
}

// The byte of code page 437 whose glyph is code point cp; "?" when there is none. ASCII is
// itself; the control glyphs of bytes 01h-1Fh are not looked for (they are control bytes).
constexpr uint8_t Cp437FromCodePoint(uint32_t cp) {
    if (cp < 0x80) {
        return static_cast<uint8_t>(cp);
    }
    for (size_t i = 0; i < 128; ++i) {
        if (Cp437HighGlyphs[i] == cp) {
            return static_cast<uint8_t>(0x80 + i);
        }
    }
    return '?';
}
static_assert(Cp437FromCodePoint(0x00F6) == 0x94 && Cp437FromCodePoint(0x00DF) == 0xE1);
static_assert(Cp437FromCodePoint(0x20AC) == '?'); // the euro sign is not in code page 437

// How long the UTF-8 sequence is that lead byte b starts: 2 to 4, or 0 when b starts none
// (ASCII, a continuation byte, C0h, C1h and F5h-FFh, which never appear in UTF-8).
constexpr size_t Utf8SequenceLength(uint8_t b) {
    return b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
}

// The code point of the well-formed multi-byte UTF-8 sequence that fills bytes[0, n) whole,
// or -1 when those n bytes are not one: a wrong length, a byte that does not continue it, an
// overlong form, a surrogate or a value past U+10FFFF.
constexpr int32_t Utf8CodePoint(const uint8_t* bytes, size_t n) {
    if (n < 2 || Utf8SequenceLength(bytes[0]) != n) {
        return -1;
    }
    uint32_t cp = bytes[0] & (0x7Fu >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            return -1;
        }
        cp = (cp << 6) | (bytes[i] & 0x3Fu);
    }
    constexpr uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return -1;
    }
    return static_cast<int32_t>(cp);
}
