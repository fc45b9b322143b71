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

// A name as a board wrote it, made code page 437: valid UTF-8 that holds more than ASCII is
// taken as UTF-8, each character becoming its code page 437 byte, or "?" where code page
// 437 has none; anything else is code page 437 already and stays as it is.
void NameFromUtf8(String255& name);
