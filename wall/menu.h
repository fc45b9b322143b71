// The menu bar on row 22: WRiTE LiNE, WHO WROTE THiS, QUiT.
#pragma once

#include <stdint.h>

// The bar's items, 1-based from the left.
constexpr uint8_t MenuWrite = 1;
constexpr uint8_t MenuWho = 2;
constexpr uint8_t MenuQuit = 3;

// Returns MenuWrite to write a liner, MenuQuit to quit.
uint8_t RunMenu();
