// How every ending goes, as one table that runs against the real layer (in a child on a
// pipe) and against the stand-in: the chain of end handlers runs once, newest first; a Halt
// or RunError from inside a handler carries the ending on and changes neither its exit code
// nor its one report; the handlers see the code and the place the ending began with; the
// report comes after the handlers' own output.
#pragma once

#include <string>

#include "door/platform/console.h"
#include "door/platform/end_handling.h"

namespace endingcases {

// Where a handler notes that it ran, set by the side that runs the table.
inline void (*Note)(const std::string& line) = nullptr;

inline EndHandler SavedByB = nullptr;

// "A 30 'load QUARVEX.TOP'": who ran, and the ending as that handler saw it.
inline void NoteRun(const char* who) {
    Note(std::string(who) + " " + std::to_string(EndingExitCode()) + " '" + EndingErrorPlace() +
         "'");
}

inline void HandlerA() {
    NoteRun("A");
    ConsoleWriteText("[A]");
}

// Takes over the chain as a door's own handler does, and puts the one it found back.
inline void HandlerB() {
    NoteRun("B");
    SetEndHandler(SavedByB);
}

inline void HandlerBThatHalts() {
    HandlerB();
    Halt(3);
}

inline void HandlerBThatFails() {
    HandlerB();
    RunError(101, "save QUARVEX.LIN");
}

struct EndCase {
    const char* Name;
    EndHandler B;
    bool WithError; // the ending begins with RunError(30, "load QUARVEX.TOP"), else Halt(7)
    int Code;
    const char* Notes;
    const char* Screen; // what the local screen shows, the handlers' output and the report
};

constexpr const char* AfterHalt = "B 7 ''\nA 7 ''\n";
constexpr const char* AfterError = "B 30 'load QUARVEX.TOP'\nA 30 'load QUARVEX.TOP'\n";
constexpr const char* ErrorScreen = "[A]Runtime error 30 at load QUARVEX.TOP.\r\n";

constexpr EndCase Cases[] = {
    {"Halt",                             HandlerB,          false, 7,  AfterHalt,  "[A]"      },
    {"RunError",                         HandlerB,          true,  30, AfterError, ErrorScreen},
    {"HaltInsideAHandler",               HandlerBThatHalts, false, 7,  AfterHalt,  "[A]"      },
    {"HaltInsideAHandlerAfterAnError",   HandlerBThatHalts, true,  30, AfterError, ErrorScreen},
    {"RunErrorInsideAHandler",           HandlerBThatFails, false, 7,  AfterHalt,  "[A]"      },
    {"RunErrorInsideAHandlerAfterError", HandlerBThatFails, true,  30, AfterError, ErrorScreen},
};

// Installs A, then B over it, and begins the case's ending; never returns.
[[noreturn]] inline void Run(const EndCase& c) {
    SetEndHandler(HandlerA);
    SavedByB = GetEndHandler();
    SetEndHandler(c.B);
    if (c.WithError) {
        RunError(30, "load QUARVEX.TOP");
    }
    Halt(7);
}

inline std::string CaseName(const EndCase& c) { return c.Name; }

} // namespace endingcases
