// The small rules of text and numbers, written once for the platform, the door kit, the
// wall and the sysop's tool: a number in decimal and back, a hexadecimal digit and back, a
// little-endian field, a control byte drawn as a space, a code point in UTF-8, a PC colour as
// the door draws it. The bottom of the tree: it includes C's integer headers alone, nothing
// of any room and no system call, so every room may include it. Writers take the bytes' type
// (char or uint8_t) of the buffer they fill and return how many bytes they wrote.
#pragma once

#include <stddef.h>
#include <stdint.h>

// -- numbers in decimal ------------------------------------------------------------------

// The most digits a 32-bit number takes, and with a sign.
constexpr size_t DecimalMax = 10;
constexpr size_t SignedDecimalMax = 11;

// v in decimal, no sign, no leading zero ("0" for 0).
template <typename Byte> constexpr size_t PutDecimal(Byte* out, uint32_t v) {
    Byte digits[DecimalMax] = {};
    size_t n = 0;
    do {
        digits[n++] = static_cast<Byte>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i) {
        out[i] = digits[n - 1 - i];
    }
    return n;
}

// v in decimal, "-" before a negative one.
template <typename Byte> constexpr size_t PutSignedDecimal(Byte* out, int32_t v) {
    if (v >= 0) {
        return PutDecimal(out, static_cast<uint32_t>(v));
    }
    out[0] = static_cast<Byte>('-');
    return 1 + PutDecimal(out + 1, 0u - static_cast<uint32_t>(v));
}

// The last `width` digits of v, zeros in front: a month is "07", a year's last two "26".
template <typename Byte> constexpr size_t PutDigits(Byte* out, uint32_t v, size_t width) {
    for (size_t i = width; i > 0; --i) {
        out[i - 1] = static_cast<Byte>('0' + v % 10);
        v /= 10;
    }
    return width;
}

constexpr bool IsDecimalDigit(int c) { return c >= '0' && c <= '9'; }

// One digit or more, and nothing else.
constexpr bool AllDecimalDigits(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!IsDecimalDigit(text[i])) {
            return false;
        }
    }
    return n > 0;
}

// The value of n bytes already known to be decimal digits (a date's fields).
constexpr uint32_t DecimalValue(const char* digits, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = v * 10 + static_cast<uint32_t>(digits[i] - '0');
    }
    return v;
}

// A text of decimal digits alone (zeros in front allowed) whose value is at most `max`, into
// `out`; false, and `out` as it was, for anything else: an empty text, a sign, a blank, a
// value above `max` however many digits it takes.
constexpr bool ParseDecimal(const char* text, size_t n, uint32_t max, uint32_t& out) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!IsDecimalDigit(text[i])) {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
        if (v > max) {
            return false;
        }
    }
    if (n == 0) {
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// 0-15 for a hexadecimal digit in either case, -1 for any other byte.
constexpr int HexDigitValue(int c) {
    if (IsDecimalDigit(c)) {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The low four bits of v as a hexadecimal digit, in lower case as the liner message writes
// its fields and serials.
constexpr char HexDigit(uint32_t v) { return "0123456789abcdef"[v & 15]; }

// -- little-endian fields ----------------------------------------------------------------

// A field of N bytes (up to 8) stored least significant byte first, whatever the host.
template <size_t N> constexpr uint64_t LeValue(const uint8_t (&bytes)[N]) {
    static_assert(N >= 1 && N <= 8);
    uint64_t v = 0;
    for (size_t i = N; i > 0; --i) {
        v = v << 8 | bytes[i - 1];
    }
    return v;
}

// Stores the low N bytes of v; the rest of it is dropped.
template <size_t N> constexpr void LeStore(uint8_t (&bytes)[N], uint64_t v) {
    static_assert(N >= 1 && N <= 8);
    for (size_t i = 0; i < N; ++i) {
        bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// -- bytes on a screen -------------------------------------------------------------------

// The bytes below 32 and DEL: a stored ESC, line feed, form feed or bell would rewrite a
// reader's screen.
constexpr bool IsControlByte(uint8_t b) { return b < 32 || b == 127; }

// A byte as the door draws it in a cell or a name: a control byte goes out as a space, so
// every column keeps its place; every other byte is itself.
constexpr uint8_t DrawnByte(uint8_t b) { return IsControlByte(b) ? uint8_t{' '} : b; }

// -- UTF-8 -------------------------------------------------------------------------------

// The most bytes a code point takes; one below 800h takes at most two, one below 10000h
// (every glyph of code page 437) at most three.
constexpr size_t Utf8Max = 4;

// The UTF-8 form of code point cp (at most 10FFFFh).
template <typename Byte> constexpr size_t PutUtf8(Byte* out, uint32_t cp) {
    if (cp < 0x80) {
        out[0] = static_cast<Byte>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<Byte>(0xC0 | cp >> 6);
        out[1] = static_cast<Byte>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<Byte>(0xE0 | cp >> 12);
        out[1] = static_cast<Byte>(0x80 | (cp >> 6 & 0x3F));
        out[2] = static_cast<Byte>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<Byte>(0xF0 | cp >> 18);
    out[1] = static_cast<Byte>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<Byte>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<Byte>(0x80 | (cp & 0x3F));
    return 4;
}

// -- colours -----------------------------------------------------------------------------

// A PC colour modulo 8 as the ANSI colour digit: PC blue (1) is ANSI 4, PC red (4) is ANSI 1.
constexpr uint8_t AnsiColorMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A colour byte as stored stands for its bright half above 7 (bold for a foreground, blink
// for a background) and for the colour itself modulo 8: 200 is drawn as 8 + 200 % 8.
constexpr bool ColorIsBright(uint8_t c) { return c > 7; }
constexpr uint8_t DrawnColor(uint8_t c) {
    return static_cast<uint8_t>((ColorIsBright(c) ? 8 : 0) + c % 8);
}

// The longest colour sequence, ESC "[0;1;5;37;47m".
constexpr size_t ColorSeqMax = 14;

// The door's sequence for `fg` on `bg`. Every colour starts with a full reset, ESC "[0;", so
// no attribute of the last one stays.
template <typename Byte> constexpr size_t PutColorSeq(Byte* out, uint8_t fg, uint8_t bg) {
    size_t n = 0;
    out[n++] = static_cast<Byte>(0x1b);
    out[n++] = static_cast<Byte>('[');
    out[n++] = static_cast<Byte>('0');
    out[n++] = static_cast<Byte>(';');
    if (ColorIsBright(fg)) {
        out[n++] = static_cast<Byte>('1');
        out[n++] = static_cast<Byte>(';');
    }
    if (ColorIsBright(bg)) {
        out[n++] = static_cast<Byte>('5');
        out[n++] = static_cast<Byte>(';');
    }
    out[n++] = static_cast<Byte>('3');
    out[n++] = static_cast<Byte>('0' + AnsiColorMap[fg % 8]);
    out[n++] = static_cast<Byte>(';');
    out[n++] = static_cast<Byte>('4');
    out[n++] = static_cast<Byte>('0' + AnsiColorMap[bg % 8]);
    out[n++] = static_cast<Byte>('m');
    return n;
}
