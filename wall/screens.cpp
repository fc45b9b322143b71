// The wall's screens, drawn over the background: the top-six panel on rows 2-4, and rows
// 8-20 in either the wall view (each liner's 70 cells in their colours) or the authors view.
// They only write through the kit's output; they change no data.
#include "wall/screens.h"

#include "door/base/text_rules.h"
#include "door/output.h"
#include "wall/layout.h"
#include "wall/net_flow.h"
#include "wall/store/records.h"

static void Ink(uint8_t color) { SetColor(color, WallLayout.Background); }

// The cursor on cell 1 of liner i, where both views start the liner's row.
static void GoToLiner(int liner) {
    const ScreenPlace at = CellPlace(liner, 1);
    GotoXY(at.Column, at.Row);
}

// A name as stored (a name from the board's user base, or another board's, may hold
// anything), drawn safely, in one run. A control byte in a cell or a name goes out as a space
// (DrawnByte): a stored ESC, line feed, form feed or bell would rewrite every later caller's
// screen. The stored byte stays as it is, and every column keeps its place.
template <size_t N> static void SendName(const CountedString<N>& name) {
    uint8_t text[N];
    const size_t len = StrLength(name);
    for (size_t i = 0; i < len; ++i) {
        text[i] = DrawnByte(name.Text[i]);
    }
    SendBytes(text, len);
}

// Right-aligned in three characters; a count of 1000 or more takes what it needs, up to
// column 79: one too wide for that shows as the most its room holds (999999 on the right).
static void SendCount(int32_t count, uint8_t column) {
    uint8_t text[2 + DecimalMax] = {' ', ' '};
    // only counts above zero are drawn
    const size_t len = PutDecimal(text + 2, static_cast<uint32_t>(count));
    size_t width = len < 3 ? 3 : len;
    uint8_t* const start = text + 2 + len - width;
    const size_t room = LastTextColumn + 1u - column;
    if (width > room) {
        width = room;
        for (size_t i = 0; i < width; ++i) {
            start[i] = '9';
        }
    }
    SendBytes(start, width);
}

void DrawTopSix() {
    for (int p = 1; p <= 6; ++p) {
        const TopEntry& entry = Entry(p);
        if (CountOf(entry) <= 0) {
            continue; // the background shows through
        }
        const ScreenPlace at = PanelPlace(p);
        GotoXY(at.Column, at.Row);
        Ink(WallLayout.PanelText);
        SendName(entry.Name);
        const auto countColumn = static_cast<uint8_t>(at.Column + WallLayout.PanelCountOffset);
        GotoXY(countColumn, at.Row);
        Ink(WallLayout.PanelText);
        SendCount(CountOf(entry), countColumn);
    }
}

// The whole wall as one run: each liner's cursor move, its cells, a colour before each
// change of colour.
void DrawWall() {
    OutputRun run{};
    for (int i = 1; i <= LinersOnWall; ++i) {
        LinerRecord& liner = Liner(i);
        const ScreenPlace at = CellPlace(i, 1);
        RunGotoXY(run, at.Column, at.Row);
        uint8_t running = Cell(liner, 1).Color;
        RunColor(run, running, WallLayout.Background);
        for (int j = 1; j <= CellsPerLiner; ++j) {
            const LinerCell& cell = Cell(liner, j);
            if (cell.Color != running) {
                running = cell.Color;
                RunColor(run, running, WallLayout.Background);
            }
            RunByte(run, DrawnByte(cell.Ch));
        }
    }
    SendRun(run);
}

// A liner from another board names its board after the author, in the same 71 columns;
// the colour is back to light magenta before the padding, as on every other row.
static size_t SendBoard(int liner) {
    if (!NetworkOn() || Origin(liner).Remote == 0) {
        return 0;
    }
    Ink(WallLayout.BoardMark);
    SendString(" @ ");
    Ink(WallLayout.Board);
    SendName(Origin(liner).Board);
    Ink(WallLayout.Author);
    return 3 + StrLength(Origin(liner).Board);
}

void DrawAuthors() {
    for (int i = 1; i <= LinersOnWall; ++i) {
        const LinerRecord& liner = Liner(i);
        GoToLiner(i);
        Ink(WallLayout.Author);
        SendName(liner.Author);
        const size_t used = StrLength(liner.Author) + SendBoard(i);
        uint8_t padding[256]; // the widest an 8-bit column count can ask for
        const size_t columns = WallLayout.AuthorColumns;
        const size_t pad = used < columns ? columns - used : 0;
        for (size_t n = 0; n < pad; ++n) {
            padding[n] = ' ';
        }
        SendBytes(padding, pad);
    }
}
