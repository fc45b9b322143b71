// Plain models that the hostile-input tests and the fuzzers hold the door to: the text-line
// rule, the number rule, what the three wall screens must show for the records loaded, and
// the tally's exchange sort with every pass. Written out for clarity, not speed; shared by
// tests/unit/ and fuzz/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/output.h"
#include "tests/fake/fake_platform.h"
#include "wall/layout.h"
#include "wall/screens.h"
#include "wall/store/records.h"

namespace fuzz {

// The line rule written out plainly: a line ends at CR, CR LF or LF; 255 bytes of it are
// kept; 1Ah ends the text. A reader that goes on while bytes remain sees at least one line
// in any non-empty buffer, and no empty line after a final line end.
inline std::vector<std::string> ModelLines(std::string_view data) {
    std::vector<std::string> lines;
    if (data.empty()) {
        return lines;
    }
    std::string current;
    bool open = false; // bytes seen since the last line end
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char b = data[i];
        if (b == '\x1A') {
            break;
        }
        if (b == '\r' || b == '\n') {
            lines.push_back(current);
            current.clear();
            open = false;
            if (b == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
                ++i;
            }
            continue;
        }
        open = true;
        if (current.size() < 255) {
            current += b;
        }
    }
    if (open || lines.empty()) {
        lines.push_back(current);
    }
    return lines;
}

// The number rule written out plainly: blanks, a sign, decimal digits or "$" and hex
// digits to the end; anything else, or a value outside the signed 32-bit range, is 0.
inline std::int32_t ModelNumber(std::string_view text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return 0;
    }
    std::string_view t = text.substr(start);
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    std::string_view digits = "0123456789";
    std::uint64_t base = 10;
    if (!t.empty() && t[0] == '$') {
        digits = "0123456789ABCDEFabcdef";
        base = 16;
        t.remove_prefix(1);
    }
    if (t.empty() || t.find_first_not_of(digits) != std::string_view::npos) {
        return 0;
    }
    const std::size_t first = t.find_first_not_of('0');
    t = first == std::string_view::npos ? std::string_view{} : t.substr(first);
    if (t.size() > (base == 10 ? 10u : 8u)) {
        return 0; // more digits than any 32-bit value has
    }
    std::uint64_t value = 0;
    for (const char c : t) {
        const std::size_t d =
            std::string_view("0123456789abcdef")
                .find(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
        value = value * base + d;
    }
    const std::int64_t v =
        negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    if (v > INT32_MAX || v < INT32_MIN) {
        return 0;
    }
    return static_cast<std::int32_t>(v);
}

// What `draw` sends to the local screen (the caller gets the same bytes on a line).
template <typename Draw> std::string LocalOutputOf(Draw draw) {
    const std::size_t before = fake::Local().size();
    draw();
    return fake::Local().substr(before);
}

// ESC "[row;columnH" moves the cursor.
inline std::string GotoSeq(int column, int row) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}
// The colour sequence as the kit builds it for any stored colour byte on black.
inline std::string ColorSeq(std::uint8_t fg) {
    return LocalOutputOf([fg] { SetColor(fg, 0); });
}

// A control byte (below 32) or DEL goes to a terminal as a space; every other byte as it is.
inline char Drawn(char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return b < 32 || b == 127 ? ' ' : c;
}

// The name's whole field as it is drawn.
inline std::string FieldOf(const Name24& name) {
    std::string field(reinterpret_cast<const char*>(name.Text), sizeof name.Text);
    for (char& c : field) {
        c = Drawn(c);
    }
    return field;
}

// How many bytes of a name `shown` begins with, where a length byte within the field must
// show exactly that many and a longer one at most the field's 24 (how it is cut is the
// door's choice); -1 when `shown` holds anything else, such as a byte from beside the field.
// `rest` must follow the name: spaces only when empty-handed, else exactly that text.
inline int ShownNameLength(std::string_view shown, const Name24& name, std::string_view rest,
                           bool spacesAfter) {
    const std::size_t lo = name.Len <= 24 ? name.Len : 0;
    const std::size_t hi = name.Len <= 24 ? name.Len : 24;
    for (std::size_t k = hi + 1; k-- > lo;) {
        if (shown.substr(0, k) != FieldOf(name).substr(0, k)) {
            continue;
        }
        const std::string_view after = shown.substr(k);
        if (spacesAfter ? after.find_first_not_of(' ') == std::string_view::npos
                        : after.substr(0, rest.size()) == rest) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

// The authors view: per row the cursor, light magenta, then the name and spaces filling
// the 71 columns 6-76. Answers "" or what is wrong first.
inline std::string AuthorsViewProblem(std::string_view out) {
    std::size_t at = 0;
    for (int i = 1; i <= LinersOnWall; ++i) {
        const std::string head = GotoSeq(6, 7 + i) + ColorSeq(13);
        if (out.substr(at, head.size()) != head) {
            return "authors row " + std::to_string(i) + ": not the cursor and colour expected";
        }
        at += head.size();
        if (out.size() < at + 71) {
            return "authors row " + std::to_string(i) + ": fewer than 71 columns";
        }
        if (ShownNameLength(out.substr(at, 71), Liner(i).Author, "", true) < 0) {
            return "authors row " + std::to_string(i) + ": \"" + fake::Escaped(out.substr(at, 71)) +
                   "\" is not the name and spaces";
        }
        at += 71;
    }
    return at == out.size() ? "" : "authors view: bytes after row 13";
}

// Right-aligned in three columns, wider as the count needs, but never into column 80: a
// count too wide for the room up to column 79 shows as that many nines.
inline std::string CountText(std::int32_t count, int column) {
    const std::string digits = std::to_string(count);
    const std::size_t room = static_cast<std::size_t>(80 - column);
    if (digits.size() > room) {
        return std::string(room, '9');
    }
    return std::string(digits.size() < 3 ? 3 - digits.size() : 0, ' ') + digits;
}

// The panel: places with a count above zero, the name in white at its place and the count
// right-aligned in three columns, 26 columns to its right, ending by column 79.
inline std::string TopSixProblem(std::string_view out) {
    std::size_t at = 0;
    for (int p = 1; p <= 6; ++p) {
        const TopEntry& e = Entry(p);
        if (CountOf(e) <= 0) {
            continue;
        }
        const int column = PanelPlace(p).Column;
        const int row = PanelPlace(p).Row;
        const std::string head = GotoSeq(column, row) + ColorSeq(15);
        if (out.substr(at, head.size()) != head) {
            return "panel place " + std::to_string(p) + ": not the cursor and colour expected";
        }
        at += head.size();
        const std::string tail =
            GotoSeq(column + 26, row) + ColorSeq(15) + CountText(CountOf(e), column + 26);
        const int shown = ShownNameLength(out.substr(at), e.Name, tail, false);
        if (shown < 0) {
            return "panel place " + std::to_string(p) + ": \"" + fake::Escaped(out.substr(at, 40)) +
                   "\" is not the name and its count";
        }
        at += static_cast<std::size_t>(shown) + tail.size();
    }
    return at == out.size() ? "" : "panel: bytes after the last place";
}

// The wall view: a stored control byte or DEL shows as a space; a colour sequence opens each liner
// and marks each change of colour along it.
inline std::string ExpectedWallView() {
    std::string expected;
    for (int i = 1; i <= LinersOnWall; ++i) {
        LinerRecord& liner = Liner(i);
        std::uint8_t running = Cell(liner, 1).Color;
        expected += GotoSeq(6, 7 + i) + ColorSeq(running);
        for (int j = 1; j <= CellsPerLiner; ++j) {
            const LinerCell cell = Cell(liner, j);
            if (cell.Color != running) {
                running = cell.Color;
                expected += ColorSeq(running);
            }
            expected += Drawn(static_cast<char>(cell.Ch));
        }
    }
    return expected;
}

// The tally's exchange sort as the design gives it: for i = 1-500, for j = i-500, entries i
// and j change places when the count of i is less, compared as signed 32-bit numbers; entry
// j goes whole to place i, and place j takes the old entry i's name (its length and text
// bytes only) and count. All 125,250 comparisons, none skipped.
inline void ModelSortTopTable(TopTableRecord& table) {
    for (int i = 0; i < TopEntries; ++i) {
        for (int j = i; j < TopEntries; ++j) {
            TopEntry& a = table.Entries[i];
            TopEntry& b = table.Entries[j];
            if (CountOf(a) < CountOf(b)) {
                const TopEntry old = a;
                a = b;
                const std::size_t len = StrLength(old.Name);
                b.Name.Len = static_cast<std::uint8_t>(len);
                for (std::size_t k = 0; k < len; ++k) {
                    b.Name.Text[k] = old.Name.Text[k];
                }
                b.Count = old.Count;
            }
        }
    }
}

} // namespace fuzz
