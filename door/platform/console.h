// The local console, the clock and the program's surroundings: what DOS and the BIOS gave
// the door. The Linux layer fills these from standard input and output, an interval timer,
// the environment, /proc/self/exe and stat().
#pragma once

#include <cstdint>
#include <string_view>

#include "door/counted_string.h"

// One byte to the local screen, flushed at once.
void ConsoleWriteByte(std::uint8_t b);
// A local-only message (set-up errors, driver failure, carrier lost), whole, then flushed.
void ConsoleWriteText(std::string_view text);
bool ConsoleKeyWaiting();
// An extended key gives 0, then its scan code on the next call.
std::uint8_t ConsoleReadByte();

// Sleeps the whole time asked, even when ticks interrupt it.
void DelayMs(std::uint32_t ms);

// The timer-tick vector (1Ch). Setting a handler starts the 18.2 Hz tick into it; putting
// the saved vector back stops it.
constexpr std::uint8_t TimerTickVector = 0x1C;
using TickVector = void (*)();
TickVector GetIntVector(std::uint8_t vector);
void SetIntVector(std::uint8_t vector, TickVector handler);
void SendEndOfInterrupt();

// The value of an environment variable, empty when it is not set. The name is upper-cased.
String255 LookupEnvVar(std::string_view name);
// The running program's full path, empty when the system gives none.
String255 ProgramPath();

constexpr std::uint8_t FileAttrVolume = 0x08;
constexpr std::uint8_t FileAttrDirectory = 0x10;
// The attribute query of one path; false when the path cannot be queried.
bool GetFileAttr(const String255& path, std::uint8_t& attr);
