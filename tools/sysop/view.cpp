// The tool's read-only views: `show` (the wall, liner 1 first, with its authors, as text or
// in the door's colours) and `top` (the tally). Each reads its one file plainly, without the
// lock: a save replaces a file in one step, so a read sees the old bytes or the new.
#include <cstdio>
#include <string>

#include "door/base/text_rules.h"
#include "tools/sysop/sysop.h"
#include "wall/layout.h"
#include "wall/store/file_names.h"
#include "wall/store/records.h"

constexpr int NameColumns = 24;
constexpr std::uint8_t AuthorColor = WallLayout.Author; // as in the door's authors view

// The door's colour sequence for `fg` on black, byte for byte: ESC "[0;" resets, "1;" is the
// bright half, then the foreground and the black background. The colour byte is used as
// stored, as the door's wall view does.
static void AppendColor(std::string& out, std::uint8_t fg) {
    char seq[ColorSeqMax];
    out.append(seq, PutColorSeq(seq, fg, 0));
}

// The name for the terminal and spaces after it to 24 columns; every code page 437 byte is
// one column.
static void AppendPaddedName(std::string& out, const Name24& name) {
    out += NameForTerminal(StrView(name));
    out.append(static_cast<std::size_t>(NameColumns) - StrLength(name), ' ');
}

// A cell's character as the wall view draws it: 0 and ESC become a space, so no escape byte
// stored in a liner reaches the terminal.
static void AppendCell(std::string& out, const LinerCell& cell) {
    AppendGlyph(out, cell.Ch == 27 ? std::uint8_t{' '} : cell.Ch);
}

// The colour goes out at the start of the liner and again wherever it changes along it.
static void AppendLiner(std::string& out, LinerRecord& liner, bool ansi) {
    std::uint8_t running = Cell(liner, 1).Color;
    if (ansi) {
        AppendColor(out, running);
    }
    for (int j = 1; j <= CellsPerLiner; ++j) {
        if (ansi && Cell(liner, j).Color != running) {
            running = Cell(liner, j).Color;
            AppendColor(out, running);
        }
        AppendCell(out, Cell(liner, j));
    }
    if (ansi) {
        out += "\x1b[0m"; // back to the terminal's own colours
    }
}

// Each liner takes two lines, so the wall fits an 80-column terminal: its number and author,
// then its 70 cells under the author.
int ShowCommand(bool ansi) {
    const FileLook look = LookAtFile(WallFileName, &LinerWall, sizeof LinerWall);
    const std::string why = WhyNotUsable(WallFileName, look, sizeof LinerWall);
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return ExitRefused;
    }
    std::string out;
    for (int k = 1; k <= LinersOnWall; ++k) {
        char number[8];
        std::snprintf(number, sizeof number, "%2d  ", k);
        out += number;
        if (ansi) {
            AppendColor(out, AuthorColor);
        }
        out += NameForTerminal(StrView(Liner(k).Author));
        if (ansi) {
            out += "\x1b[0m";
        }
        out += "\n    ";
        AppendLiner(out, Liner(k), ansi);
        out += '\n';
    }
    std::fputs(out.c_str(), stdout);
    return ExitDone;
}

// Every used entry in table order: its place in the table, its name and its liners.
int TopCommand() {
    const FileLook look = LookAtFile(TallyFileName, &TopTable, sizeof TopTable);
    const std::string why = WhyNotUsable(TallyFileName, look, sizeof TopTable);
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return ExitRefused;
    }
    std::string out;
    for (int k = 1; k <= TopEntries; ++k) {
        if (StrLength(Entry(k).Name) == 0) {
            continue; // a free entry
        }
        char place[8];
        std::snprintf(place, sizeof place, "%3d  ", k);
        out += place;
        AppendPaddedName(out, Entry(k).Name);
        char count[16];
        std::snprintf(count, sizeof count, "  %6d\n", static_cast<int>(CountOf(Entry(k))));
        out += count;
    }
    if (out.empty()) {
        out = "the tally is empty: no liner has been written here yet\n";
    }
    std::fputs(out.c_str(), stdout);
    return ExitDone;
}
