// The menu bar on row 22: WRiTE LiNE, WHO WROTE THiS, QUiT.
#pragma once

#include <cstdint>

// Returns 1 to write a liner, 3 to quit.
std::uint8_t RunMenu();
