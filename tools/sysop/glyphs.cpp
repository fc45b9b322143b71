// Code page 437 to UTF-8 and back, for the sysop's terminal and command line. The data files
// hold code page 437 bytes; the sysop sees and types UTF-8. The high half comes from the
// local console's table, the low control bytes from the pictures DOS showed for them.
#include <array>
#include <cstdint>

#include "door/platform/cp437_linux.h"
#include "tools/sysop/sysop.h"

// Bytes 01h-1Fh as DOS drew them on screen; byte 0 has no picture and shows as a space.
constexpr std::array<std::uint16_t, 32> Cp437LowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, // 18-1F
};
static_assert(Cp437LowGlyphs[0x1B] == 0x2190);     // ESC is a left arrow, never an escape
constexpr std::uint16_t Cp437DeleteGlyph = 0x2302; // 7Fh, a little house

static std::uint16_t GlyphOf(std::uint8_t b) {
    if (b < 0x20) {
        return Cp437LowGlyphs[b];
    }
    if (b == 0x7F) {
        return Cp437DeleteGlyph;
    }
    return Cp437Glyph(b);
}

static void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendGlyph(std::string& out, std::uint8_t b) { AppendUtf8(out, GlyphOf(b)); }

std::string NameForTerminal(std::string_view cp437) {
    std::string out;
    for (const char c : cp437) {
        AppendGlyph(out, static_cast<std::uint8_t>(c));
    }
    return out;
}

// The code page 437 byte that shows as code point cp; false when there is none. Plain ASCII
// stands for itself, so a typed space or tab is that byte and not a picture.
static bool ByteOfGlyph(std::uint32_t cp, std::uint8_t& b) {
    if (cp < 0x80) {
        b = static_cast<std::uint8_t>(cp);
        return true;
    }
    for (int i = 1; i <= 255; ++i) {
        if (GlyphOf(static_cast<std::uint8_t>(i)) == cp) {
            b = static_cast<std::uint8_t>(i);
            return true;
        }
    }
    return false;
}

// One UTF-8 character from s at pos (shortest form only); false when the bytes are not one.
static bool DecodeUtf8(std::string_view s, std::size_t& pos, std::uint32_t& cp) {
    const auto lead = static_cast<std::uint8_t>(s[pos]);
    int more = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        cp = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        more = 1, cp = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2, cp = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3, cp = lead & 0x07u, least = 0x10000;
    } else {
        return false;
    }
    if (s.size() - pos <= static_cast<std::size_t>(more)) {
        return false;
    }
    for (int i = 1; i <= more; ++i) {
        const auto next = static_cast<std::uint8_t>(s[pos + static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        cp = cp << 6 | (next & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    pos += static_cast<std::size_t>(more) + 1;
    return true;
}

std::string NameFromArgument(std::string_view arg) {
    std::string out;
    std::size_t pos = 0;
    while (pos < arg.size()) {
        std::uint32_t cp = 0;
        std::uint8_t b = 0;
        if (!DecodeUtf8(arg, pos, cp) || !ByteOfGlyph(cp, b)) {
            return std::string(arg); // not UTF-8 of code page 437: the bytes as given
        }
        out += static_cast<char>(b);
    }
    return out;
}
