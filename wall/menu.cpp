// The menu bar on row 22. It starts on QUiT so that Enter alone leaves; WHO WROTE THiS
// never leaves, it switches rows 8-20 between the wall and its authors.
#include "wall/menu.h"

#include "door/counted_string.h"
#include "door/keys.h"
#include "door/output.h"
#include "wall/layout.h"
#include "wall/screens.h"

constexpr TextView ItemLabels[3] = {"WRiTE LiNE", "WHO WROTE THiS", "QUiT"};
// What comes after each label, in dark grey.
constexpr TextView ItemClosers[3] = {"] [", "] [", "]"};

// 36 characters from the bar's place (23, 22): the current item white on blue, the rest
// dark grey.
static void DrawBar(uint8_t current) {
    GotoXY(WallLayout.Bar.Column, WallLayout.Bar.Row);
    SetColor(WallLayout.BarText, WallLayout.Background);
    SendString("[");
    for (uint8_t item = 1; item <= 3; ++item) {
        if (item == current) {
            SetColor(WallLayout.BarChosen, WallLayout.BarChosenBack);
        }
        SendString(ItemLabels[item - 1u]);
        SetColor(WallLayout.BarText, WallLayout.Background);
        SendString(ItemClosers[item - 1u]);
    }
}

uint8_t RunMenu() {
    uint8_t current = MenuQuit;
    bool wallShown = true;
    for (;;) {
        DrawBar(current);
        const KeyCode key = GetKey();
        if (key == KeyCode::KeyRight && current < MenuQuit) {
            ++current;
        } else if (key == KeyCode::KeyLeft && current > MenuWrite) {
            --current;
        } else if (key == KeyCode::KeyEnter) {
            if (current != MenuWho) {
                return current;
            }
            if (wallShown) {
                DrawAuthors();
            } else {
                DrawWall();
            }
            wallShown = !wallShown;
        }
    }
}
