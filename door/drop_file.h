// The DOOR.SYS reader: 52 lines into DoorState, then the start of the time count.
#pragma once

#include <cstdint>

#include "door/counted_string.h"
#include "door/door_state.h"

void ReadDropFile(const String255& dir);
void ParseDropDate(const String255& text, DropDate& date);
void ParseDropTime(const String255& text, DropTime& time);

// The number rule: leading blanks, an optional sign, then decimal digits or "$" and hex
// digits to the end of the text; anything else, or a value outside 32 bits, gives 0.
std::int32_t ParseDropNumber(std::string_view text);
