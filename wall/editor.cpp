// The liner editor. The wall scrolls up by one before the first key and the caller types
// into the new bottom liner, row 20, picking a colour per character with Up and Down.
// Enter ends the liner; Enter with no typed cell (nothing typed, or all of it erased
// again) leaves without one, so a caller who picked WRiTE LiNE by mistake can get out.
#include "wall/editor.h"

#include "door/door_state.h"
#include "door/keys.h"
#include "door/output.h"
#include "wall/layout.h"
#include "wall/screens.h"
#include "wall/store/records.h"
#include "wall/store/wall_state.h"

constexpr int EndPosition = CellsPerLiner + 1; // all 70 cells filled
// DEL: what most of today's terminals and telnet clients send for the Backspace key.
constexpr KeyCode KeyDelete = static_cast<KeyCode>(127);

// A liner holds code page 437 text, 32-126 and 128-254. A control code stored in a cell
// would move, clear or ring every later caller's terminal, so the codes without a row of
// their own in the editor (Tab, line feed, the cursor codes, 255 ...) are not characters.
static bool Storable(KeyCode key) {
    const uint8_t b = KeyByte(key);
    return b >= 32 && b != 127 && b != 255;
}

// Covers the menu bar exactly: 36 characters from the bar's place, leaving light grey on
// black set.
void ShowLinerPrompt(uint8_t color) {
    GotoXY(WallLayout.Bar.Column, WallLayout.Bar.Row);
    SetColor(WallLayout.Prompt, WallLayout.Background);
    SendString("Write your liner - Current Color [");
    SetColor(color, WallLayout.Background);
    SendString("\xfe"); // the colour swatch
    SetColor(WallLayout.Prompt, WallLayout.Background);
    SendString("]");
}

static void Ink(uint8_t color) { SetColor(color, WallLayout.Background); }

// The cursor on the new liner's cell at `position`.
static void GoToCell(int position) {
    const ScreenPlace at = CellPlace(LinersOnWall, position);
    GotoXY(at.Column, at.Row);
}

static void ScrollWall() {
    for (int k = 1; k <= LinersOnWall - 1; ++k) {
        Liner(k) = Liner(k + 1); // whole records: the bytes behind a short author move too
    }
    LinerRecord& newest = Liner(LinersOnWall);
    for (int j = 1; j <= CellsPerLiner; ++j) {
        Cell(newest, j) = BlankCell;
    }
    StrStore(newest.Author, StrView(DoorState.UserName));
}

// Black would type black on black, so the colours run blue to white and wrap.
static uint8_t NextColor(uint8_t color, KeyCode key) {
    if (key == KeyCode::KeyUp) {
        return color == WallLayout.HighestInk ? WallLayout.LowestInk
                                              : static_cast<uint8_t>(color + 1);
    }
    return color == WallLayout.LowestInk ? WallLayout.HighestInk : static_cast<uint8_t>(color - 1);
}

void EditLiner() {
    ScrollWall();
    DrawWall();
    LinerRecord& liner = Liner(LinersOnWall);
    uint8_t color = WallLayout.FirstInk;
    ShowLinerPrompt(color);
    Ink(color);
    GoToCell(1);
    int position = 1;
    for (KeyCode key = GetKey(); key != KeyCode::KeyEnter; key = GetKey()) {
        if (key == KeyDelete) {
            key = KeyCode::KeyBackspace;
        }
        switch (key) {
        case KeyCode::KeyUp:
        case KeyCode::KeyDown:
            color = NextColor(color, key);
            ShowLinerPrompt(color);
            Ink(color);
            GoToCell(position);
            break;
        case KeyCode::KeyBackspace:
            if (position > 1) {
                GoToCell(position - 1);
                Ink(BlankCell.Color);
                SendChar(BlankCell.Ch);
                Ink(color);
                GoToCell(position - 1);
                --position;
                Cell(liner, position) = BlankCell;
            }
            break;
        default:
            if (Storable(key) && position < EndPosition) {
                Cell(liner, position) = LinerCell{KeyByte(key), color};
                const char echo = static_cast<char>(KeyByte(key));
                SendString(TextView(&echo, 1));
                ++position;
            }
            break;
        }
    }
    LinerWritten = position > 1; // an empty liner is not a liner
}
