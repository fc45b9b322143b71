// The menu bar on row 22: WRiTE LiNE, WHO WROTE THiS, QUiT.
#pragma once

#include <cstdint>

// The bar's items, 1-based from the left.
constexpr std::uint8_t MenuWrite = 1;
constexpr std::uint8_t MenuWho = 2;
constexpr std::uint8_t MenuQuit = 3;

// Returns MenuWrite to write a liner, MenuQuit to quit.
std::uint8_t RunMenu();
