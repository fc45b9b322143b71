// The local console, the clock and the program's surroundings: what DOS and the BIOS gave
// the door. The Linux layer fills these from standard input and output, the monotonic
// clock, the environment, /proc/self/exe and stat().
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "door/counted_string.h"

// One byte to the local screen, flushed at once.
void ConsoleWriteByte(uint8_t b);
// How many bytes the screen takes now without passing anything on: a block of at most this
// many goes in with no write in between, and so with no tick looked at.
size_t ConsoleRoom();
// Bytes to the local screen as ConsoleWriteByte shows them, n at most ConsoleRoom().
void ConsoleWriteBlock(const uint8_t* bytes, size_t n);
// A local-only message (set-up errors, driver failure, carrier lost), whole, then flushed.
void ConsoleWriteText(TextView text);
// A keyboard that can give nothing more (local mode, standard input at its end) answers
// "a key waits", and reading it gives 0: ConsoleInputEnded then tells the two apart.
bool ConsoleKeyWaiting();
bool ConsoleInputEnded();
// An extended key gives 0, then its scan code on the next call.
uint8_t ConsoleReadByte();

// Sleeps the whole time asked, even when a signal wakes it; the ticks that fell due meanwhile
// are handed to the tick handler at its end.
void DelayMs(uint32_t ms);

// The timer-tick vector (1Ch). Setting a handler starts the 18.2 Hz tick into it; putting
// the saved vector back stops it. The handler sees every tick, in order, by the time the
// door next looks for input, ends a delay or sends.
constexpr uint8_t TimerTickVector = 0x1C;
using TickVector = void (*)();
TickVector GetIntVector(uint8_t vector);
void SetIntVector(uint8_t vector, TickVector handler);
void SendEndOfInterrupt();

// Wake-up ticks. A door that waits for a key sleeps until a byte comes; the tick handler is
// then shown the ticks only when the door next looks. A deadline that must end the wait
// (the tick that raises time up) is handed over here: the wait, and a send that waits for
// room on the line, come back once the handler has seen `ticks` more ticks from now, so that
// the door looks at what that tick changed. Each slot holds one deadline, replaced by the
// next call for it; 0 ticks clears the slot.
constexpr uint8_t WakeSlotCount = 4;
void WakeAfterTicks(uint8_t slot, uint32_t ticks);

// The value of an environment variable, empty when it is not set. The name is upper-cased.
String255 LookupEnvVar(TextView name);
// The running program's full path, empty when the system gives none.
String255 ProgramPath();

constexpr uint8_t FileAttrVolume = 0x08;
constexpr uint8_t FileAttrDirectory = 0x10;
// The attribute query of one path; false when the path cannot be queried.
bool GetFileAttr(const String255& path, uint8_t& attr);
// Whether the path (in any spelling) names something that is not a folder, as GetFileAttr
// finds it, without its look at write access.
bool FileIsPresent(const String255& path);
