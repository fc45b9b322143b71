// The wall's screen in one place: where each part sits on the 80 x 25 screen, as 1-based
// {column, row} pairs, and the colours each is drawn in, by name. The screens, the menu,
// the editor and the banner take their places and colours from here and nowhere else.
// Everything fits a screen of 24 rows as well (SyncTERM with its status line): nothing is
// drawn below row 24, and nothing in column 80, which a terminal may wrap at once.
#pragma once

#include <stdint.h>

#include "door/idle_limit.h"

// The smallest screen the wall is drawn for: rows 1-24, and columns 1-79 for the door's text.
constexpr uint8_t ScreenRows = 24;
constexpr uint8_t LastTextColumn = 79;

// PcColor numbers, in PC text-attribute order, by their names.
namespace PcColor {
constexpr uint8_t Black = 0;
constexpr uint8_t Blue = 1;
constexpr uint8_t Green = 2;
constexpr uint8_t Cyan = 3;
constexpr uint8_t Red = 4;
constexpr uint8_t Magenta = 5;
constexpr uint8_t Brown = 6;
constexpr uint8_t LightGrey = 7;
constexpr uint8_t DarkGrey = 8;
constexpr uint8_t LightBlue = 9;
constexpr uint8_t LightGreen = 10;
constexpr uint8_t LightCyan = 11;
constexpr uint8_t LightRed = 12;
constexpr uint8_t LightMagenta = 13;
constexpr uint8_t Yellow = 14;
constexpr uint8_t White = 15;
} // namespace PcColor

struct ScreenPlace {
    uint8_t Column;
    uint8_t Row;
};

struct WallLayoutRecord {
    // Where things start.
    ScreenPlace PanelName[6]; // panel places 1-3 down the left, 4-6 down the right
    uint8_t PanelCountOffset; // a place's count starts this far right of its name
    ScreenPlace FirstCell;    // cell 1 of liner 1; the liners run down, cells right
    uint8_t AuthorColumns;    // the authors view fills one column more than a liner
    ScreenPlace Bar;          // the menu bar, and the editor's prompt over it
    ScreenPlace Message;      // the idle limit's messages, on the empty line under the bar
    // What they are drawn in, on the background colour but for the chosen item.
    uint8_t Background;
    uint8_t PanelText;     // names and counts
    uint8_t Author;        // the authors view
    uint8_t BoardMark;     // the " @ " before another board's name
    uint8_t Board;         // that board's name
    uint8_t BarText;       // brackets and the items not chosen
    uint8_t BarChosen;     // the item chosen, on BarChosenBack
    uint8_t BarChosenBack; // the blue behind it
    uint8_t Prompt;        // the editor's prompt around the swatch
    uint8_t FirstInk;      // the colour a liner starts in
    uint8_t BannerText;    // the farewell banner
    uint8_t BannerName;    // the names in it
    uint8_t LowestInk;     // the colours a caller can pick run from here ...
    uint8_t HighestInk;    // ... to here, and wrap: black on black would not show
};

// Laid out by hand: the places' pairs read as {column, row}, which the aligner would scatter.
// clang-format off
constexpr WallLayoutRecord WallLayout = {
    .PanelName = {{11, 2}, {11, 3}, {11, 4}, {48, 2}, {48, 3}, {48, 4}},
    .PanelCountOffset = 26,
    .FirstCell = {6, 8},
    .AuthorColumns = 71,
    .Bar = {23, 22},
    .Message = {11, 23},
    .Background = PcColor::Black,
    .PanelText = PcColor::White,
    .Author = PcColor::LightMagenta,
    .BoardMark = PcColor::DarkGrey,
    .Board = PcColor::LightCyan,
    .BarText = PcColor::DarkGrey,
    .BarChosen = PcColor::White,
    .BarChosenBack = PcColor::Blue,
    .Prompt = PcColor::LightGrey,
    .FirstInk = PcColor::White,
    .BannerText = PcColor::DarkGrey,
    .BannerName = PcColor::White,
    .LowestInk = PcColor::Blue,
    .HighestInk = PcColor::White,
};
// clang-format on

// Where cell j of liner i sits: the wall view, and the editor typing into liner 13.
constexpr ScreenPlace CellPlace(int liner, int cell) {
    return {static_cast<uint8_t>(WallLayout.FirstCell.Column + cell - 1),
            static_cast<uint8_t>(WallLayout.FirstCell.Row + liner - 1)};
}

// Panel place p, 1-6.
constexpr ScreenPlace PanelPlace(int p) { return WallLayout.PanelName[static_cast<size_t>(p - 1)]; }

// The geometry the rest relies on: liner 13's last cell at (75, 20), under the bar's row.
static_assert(CellPlace(13, 70).Column == 75 && CellPlace(13, 70).Row == 20);
static_assert(CellPlace(13, 1).Row < WallLayout.Bar.Row);
static_assert(PanelPlace(4).Column == 48 && PanelPlace(6).Row == 4);
// The messages sit inside the frame's columns 3-78, under the bar and above the bottom row:
// the idle end's line end then takes the cursor to row 24 at most.
static_assert(WallLayout.Message.Row > WallLayout.Bar.Row && WallLayout.Message.Row < ScreenRows);
static_assert(WallLayout.Message.Column >= 3 && WallLayout.Message.Column + IdleMessageWidth <= 79);
