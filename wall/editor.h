// The liner editor: scroll the wall, take up to 70 characters each in its own colour.
#pragma once

#include <stdint.h>

void ShowLinerPrompt(uint8_t color);
void EditLiner();
