// The program's end: one chain of end handlers that runs exactly once at every ending,
// after the ending has chosen its exit code, then the run-time error report if there is
// one, then the exit itself.
#pragma once

#include <stdint.h>

using EndHandler = void (*)();

EndHandler GetEndHandler();
void SetEndHandler(EndHandler handler);

// Ends the program with `code`. A handler that takes over the chain puts the one it found
// back when it runs, and the chain goes on with that one.
[[noreturn]] void Halt(uint8_t code);
// "Runtime error N at PLACE." and CR LF, then the end with exit code N.
[[noreturn]] void RunError(uint8_t code, const char* place);

// Ends the program at once when a hang-up, terminate or break signal asked for it, as the
// next console or line operation would. The waits outside the console and the line call it.
void EndIfAsked();

// The rest of the start: the handlers that put the terminals back before any other signal
// ends the process, and the signals held back until then let through. The first look for
// input calls it, once the first screen is out; a program that shows none calls it itself.
void PlatformFinishStart();

// The ending under way, for an end handler that records it: its exit code, and the place
// of its run-time error report ("" when it has none).
uint8_t EndingExitCode();
const char* EndingErrorPlace();

// DOS error numbers the kit and the wall name themselves.
constexpr uint8_t ErrorPathNotFound = 3; // also a path too long for the names it must hold
constexpr uint8_t ErrorAccessDenied = 5; // also a name that is no regular file
constexpr uint8_t ErrorShortRead = 100;
constexpr uint8_t ErrorShortWrite = 101;
