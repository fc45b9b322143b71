// The liner editor: scroll the wall, take up to 70 characters each in its own colour.
#pragma once

#include <cstdint>

void ShowLinerPrompt(std::uint8_t color);
void EditLiner();
