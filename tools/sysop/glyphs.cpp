// Code page 437 to the terminal's character set and back, for the sysop's terminal and
// command line. The data files hold code page 437 bytes; the sysop sees and types the
// locale's character set (UTF-8, or an 8-bit set such as ISO-8859-15). The high half comes
// from the local console's table, the low control bytes from the pictures DOS showed.
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "door/platform/cp437_linux.h"
#include "door/platform/locale_text.h"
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

std::uint16_t Cp437Picture(std::uint8_t b) {
    if (b < 0x20) {
        return Cp437LowGlyphs[b];
    }
    if (b == 0x7F) {
        return Cp437DeleteGlyph;
    }
    return Cp437Glyph(b);
}

void AppendGlyph(std::string& out, std::uint8_t b) {
    char bytes[8];
    out.append(bytes, UnicodeToLocaleText(Cp437Picture(b), bytes));
}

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
        if (Cp437Picture(static_cast<std::uint8_t>(i)) == cp) {
            b = static_cast<std::uint8_t>(i);
            return true;
        }
    }
    return false;
}

// The text of one code point in the terminal's character set.
static std::string LocaleChar(std::uint32_t cp) {
    char bytes[8];
    return std::string(bytes, UnicodeToLocaleText(cp, bytes));
}

bool NameFromArgument(std::string_view arg, std::string& name, std::string& why) {
    std::vector<std::uint32_t> points(arg.size() + 1);
    std::size_t bad = 0;
    const int count =
        LocaleTextToUnicode(arg.data(), arg.size(), points.data(), points.size(), bad);
    if (count == -2 || (count < 0 && bad >= arg.size())) {
        why = std::string("the terminal's character set, ") + LocaleCharset() +
              ", is not one this system converts (set LANG or LC_ALL, e.g. to C.UTF-8)";
        return false;
    }
    if (count < 0) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X",
                      static_cast<unsigned>(static_cast<std::uint8_t>(arg[bad])));
        why = std::string("byte ") + std::to_string(bad + 1) + " of the name (" + hex +
              ") is no character of the terminal's character set, " + LocaleCharset() +
              " (set LANG or LC_ALL to the terminal's, e.g. C.UTF-8)";
        return false;
    }
    name.clear();
    std::string missing;
    for (int i = 0; i < count; ++i) {
        std::uint8_t b = 0;
        if (ByteOfGlyph(points[static_cast<std::size_t>(i)], b)) {
            name += static_cast<char>(b);
        } else {
            missing +=
                (missing.empty() ? "" : " ") + LocaleChar(points[static_cast<std::size_t>(i)]);
        }
    }
    if (!missing.empty()) {
        why = "\"" + std::string(arg) + "\" holds what code page 437 cannot: " + missing;
        return false;
    }
    return true;
}
