// The scripted stand-in for the platform: it fills the FOSSIL, console, clock and end
// headers of door/platform/ (the file services, the attribute query among them, stay the
// real ones, over a scratch folder).
// A test scripts local keys and caller bytes with their arrival times, a carrier that
// drops on cue, and catches the program's end with its exit code instead of exiting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/escaped.h"

namespace fake {

// Thrown by Halt once the end handlers have run: the program's end, caught. Files the
// program left open are closed first, as the exit of a process closes them.
struct ProgramEnd {
    int code;
};
// Thrown when the door waits for input that no script will ever bring (no tick running).
struct Starved {};

// Back to a fresh machine: empty scripts and captures, clock at 0, no environment, the
// program path "/doors/wall/plinthar", FossilInit answering 1954h, carrier present, no end
// handler and no tick vector installed. It does not touch DoorState or the wall's globals.
void Reset();

// The virtual clock, in microseconds since Reset. Ticks fall every 54945 us and call the
// installed tick vector, as many times as boundaries were crossed.
std::uint64_t NowUs();
// The virtual time of the wake-up tick a slot holds (WakeAfterTicks), 0 for none. A door
// waiting with nothing scripted wakes only for these, as on the real layer.
std::uint64_t WakeUs(std::uint8_t slot);

void SetEnv(const std::string& name, const std::string& value);
void SetProgramPath(const std::string& path);

// Input, each byte arriving at the given virtual time (ms since Reset). Bytes queued for
// the same side keep their order.
void LocalKeys(std::string_view bytes, std::uint32_t atMs = 0);
void RemoteBytes(std::string_view bytes, std::uint32_t atMs = 0);

// The carrier drops at a virtual time, or once n bytes have reached the caller.
void DropCarrierAtMs(std::uint32_t ms);
void DropCarrierAfterSent(std::size_t n);

void SetFossilInitAnswer(std::uint16_t answer);
// The next n calls of FossilSend answer "send again" (bit 15) without taking the byte.
void SendBusyFor(int n);

// What reached the local screen (SendChar's bytes and the local-only messages, in order)
// and what reached the caller.
const std::string& Local();
const std::string& Remote();
// Driver and clock effects, one line each, in order: "FossilInit 0", "FossilDeinit 0",
// "delay 25", "vector set", "vector restored", "end 0", "message <escaped text>".
const std::vector<std::string>& Log();

// Runs fn and returns the exit code it ended with; -1 when fn returned without ending.
int Run(void (*fn)());

// Bytes as readable text (tests/common/escaped.h).
using testbytes::Escaped;

} // namespace fake
