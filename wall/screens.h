// The wall's screens: the top-six panel, the wall view and the authors view.
#pragma once

#include <array>
#include <cstdint>

constexpr std::array<std::uint8_t, 6> TopSixColumn = {11, 11, 11, 48, 48, 48};
constexpr std::array<std::uint8_t, 6> TopSixRow = {2, 3, 4, 2, 3, 4};

void DrawTopSix();
void DrawWall();
void DrawAuthors();
