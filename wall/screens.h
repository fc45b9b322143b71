// The wall's screens: the top-six panel, the wall view and the authors view.
#pragma once

void DrawTopSix();
void DrawWall();
void DrawAuthors();
