// The drop file readers: DOOR.SYS's 52 lines, or DOOR32.SYS's 11, into DoorState, then the
// start of the time count.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"
#include "door/door_state.h"

void ReadDropFile(const String255& dir);

// What a type-2 (telnet) handle of DOOR32.SYS carries: telnet, plain bytes, or what the
// board that wrote the file does (Auto: Synchronet's socket carries plain bytes, the
// format's own meaning of type 2 and the other boards' sockets speak telnet).
enum class Door32Socket : uint8_t { Auto, Telnet, Plain };

struct Door32Choices {
    bool UseAlias;       // the wall shows line 7, the alias, instead of line 6, the real name
    Door32Socket Socket; // what a type-2 handle carries
};

// Reads DOOR32.SYS from `dir` into DoorState as ReadDropFile reads DOOR.SYS: the comm type
// and handle (which the line driver is told of), the name, the minutes left, the emulation
// and the node. A file that does not open leaves the defaults, as with DOOR.SYS; a damaged
// one (a comm type other than 0, 1 or 2, a number line that holds no number, no name) is a
// set-up error: its line on the local screen and exit code 255.
void ReadDoor32File(const String255& dir, const Door32Choices& choices);

// The exit code of a DOOR32.SYS that cannot be read as one.
constexpr uint8_t DropFileDamagedExitCode = 255;

// A name as a board wrote it, made code page 437: valid UTF-8 that holds more than ASCII is
// taken as UTF-8, each character becoming its code page 437 byte, or "?" where code page
// 437 has none; anything else is code page 437 already and stays as it is.
void NameFromUtf8(String255& name);
void ParseDropDate(const String255& text, DropDate& date);
void ParseDropTime(const String255& text, DropTime& time);

// The number rule: leading blanks, an optional sign, then decimal digits or "$" and hex
// digits to the end of the text; anything else, or a value outside 32 bits, gives 0.
int32_t ParseDropNumber(TextView text);
