// The liner editor. The wall scrolls up by one before the first key and the caller types
// into the new bottom liner, row 20, picking a colour per character with Up and Down.
// Enter ends the liner; Enter with no typed cell (nothing typed, or all of it erased
// again) leaves without one, so a caller who picked WRiTE LiNE by mistake can get out.
#include "wall/editor.h"

#include "door/door_state.h"
#include "door/keys.h"
#include "door/output.h"
#include "wall/main_flow.h"
#include "wall/records.h"
#include "wall/screens.h"

constexpr std::uint8_t EditRow = 20;
constexpr std::uint8_t FirstColor = 15;
constexpr std::uint8_t Grey = 7;
constexpr std::uint8_t DarkGrey = 8;
constexpr int EndPosition = CellsPerLiner + 1; // all 70 cells filled
// DEL: what most of today's terminals and telnet clients send for the Backspace key.
constexpr KeyCode KeyDelete = static_cast<KeyCode>(127);

// A liner holds code page 437 text, 32-126 and 128-254. A control code stored in a cell
// would move, clear or ring every later caller's terminal, so the codes without a row of
// their own in the editor (Tab, line feed, the cursor codes, 255 ...) are not characters.
static bool Storable(KeyCode key) {
    const std::uint8_t b = KeyByte(key);
    return b >= 32 && b != 127 && b != 255;
}

// Covers the menu bar exactly: 36 characters from (23, 22), leaving colour 7 on 0 set.
void ShowLinerPrompt(std::uint8_t color) {
    GotoXY(23, 22);
    SetColor(Grey, 0);
    SendString("Write your liner - Current Color [");
    SetColor(color, 0);
    SendString("\xfe"); // the colour swatch
    SetColor(Grey, 0);
    SendString("]");
}

static std::uint8_t Column(int position) { return static_cast<std::uint8_t>(position + 5); }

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

// Colour 0 would type black on black, so the colours run 1 to 15 and wrap.
static std::uint8_t NextColor(std::uint8_t color, KeyCode key) {
    if (key == KeyCode::KeyUp) {
        return color == 15 ? 1 : static_cast<std::uint8_t>(color + 1);
    }
    return color == 1 ? 15 : static_cast<std::uint8_t>(color - 1);
}

void EditLiner() {
    ScrollWall();
    DrawWall();
    LinerRecord& liner = Liner(LinersOnWall);
    std::uint8_t color = FirstColor;
    ShowLinerPrompt(color);
    SetColor(color, 0);
    GotoXY(Column(1), EditRow);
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
            SetColor(color, 0);
            GotoXY(Column(position), EditRow);
            break;
        case KeyCode::KeyBackspace:
            if (position > 1) {
                GotoXY(Column(position - 1), EditRow);
                SetColor(DarkGrey, 0);
                SendString("\xfa"); // the empty cell's dot
                SetColor(color, 0);
                GotoXY(Column(position - 1), EditRow);
                --position;
                Cell(liner, position) = BlankCell;
            }
            break;
        default:
            if (Storable(key) && position < EndPosition) {
                Cell(liner, position) = LinerCell{KeyByte(key), color};
                const char echo = static_cast<char>(KeyByte(key));
                SendString(std::string_view(&echo, 1));
                ++position;
            }
            break;
        }
    }
    LinerWritten = position > 1; // an empty liner is not a liner
}
