// What the Linux layer's own files share and the door kit never sees: the layer's start (its
// signal handlers) and end, the requests to end that signals leave for the next I/O
// operation, the terminals held in raw mode for the visit, the clock, the idle wait of the
// readiness probes, and what the console and the line driver tell each other. Only
// door/platform/ includes this.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"

// --- end_handling_linux.cpp ---

// The start, once: hang-up, terminate and the break signals set flags, SIGPIPE and SIGXFSZ
// are blocked, and the other signals that end a process wait, blocked, for their handlers.
// Every entry point that may wait or end calls it first; the first look for input calls
// PlatformFinishStart (end_handling.h).
void PlatformStart();
// The platform's own part of every ending, after the end handlers: what the screen and the
// line hold sent, the tick stopped and every terminal still raw put back as it was found.
void PlatformRestore();
// A hang-up (SIGHUP) ends with exit code 0, a terminate request (SIGTERM) with 255. Called
// at every console and line operation; does nothing once the ending has begun.
void CheckEndSignals();
// SIGINT or SIGQUIT from outside: the break, exit code 255. Called at the local key tests.
void CheckBreakSignals();

// --- terminal_linux.cpp ---

enum class TerminalUser : uint8_t { Console = 1, Line = 2 };
constexpr uint8_t TerminalUserCount = 2;

// Puts the terminal behind fd into raw mode for the visit (no echo, no line editing, no
// signal characters, no CR/LF translation, 8 bits; speed and flow control as found) and
// keeps its settings. A terminal that the console and the line share is saved once, by the
// first. False when fd is no terminal or its settings cannot be changed.
bool TerminalEnterRaw(int fd, TerminalUser user);
// True when fd is the descriptor a terminal in raw mode was saved through and that terminal
// is a pseudo-terminal, which has no modem lines to ask (a call only to be refused).
bool TerminalIsPseudo(int fd);
// Gives the user's terminals back; a terminal goes back to its saved settings when its last
// user has let go of it.
void TerminalLeaveRaw(TerminalUser user);
// Every terminal still raw back as it was found, whoever holds it (the ending).
void TerminalRestoreAll();

// --- clock_linux.cpp ---

// The monotonic clock, in milliseconds, that the layer's own waits are measured in.
int64_t NowMs();
// The tick stopped and the vector found at start back (the ending).
void TickStop();
// Hands the installed handler every tick that has fallen due since the last look, in
// order. Called wherever the door looks for input, ends a delay or its output goes out.
void TickCatchUp();
// Milliseconds until the earliest wake-up tick falls due (0 when it has), -1 for none: the
// longest a wait may block.
int TickWaitMs();
// True once for each time a wake-up tick has passed: the wait that takes it comes back at
// once, so the door looks.
bool TickWakeTaken();

// --- idle_linux.cpp ---

// The door looks for input or waits: what it sent goes out, the local screen's first.
void OutputFlush();
// Readiness probes that found nothing since the last read, send, console write or delay.
void IdleActivity();
// Counts one probe that found nothing; true from the fourth in a row on, when the probe
// should block instead of answering at once.
bool IdleProbeEmpty();
// Blocks until an input is readable or hung up, or a signal (the tick) arrives. What the
// screen and the line hold back goes out first.
void IdleBlock();

// --- console_linux.cpp ---

// A wait for input that nothing else ends still comes back after this long.
constexpr int IdleWaitLimitMs = 250;

// Writes out what the local screen holds back (its writes are coalesced until the door
// looks for input, waits, fills the buffer or ends). A failed write ends with the report.
void ConsoleFlush();
// The same during the ending, when the exit code is chosen already: a screen that takes
// nothing then is no reason for a report.
void ConsoleFinish();
// The descriptor the local keyboard is read from, or -1 when it is silent or has ended.
int ConsoleWaitFd();

// True when standard error is the caller's own terminal: the line is the door's standard
// input and output, standard error is that same terminal, and the door leads the
// terminal's session, which only a board that made the terminal for the door gives it (a
// sysop who starts the door from a shell leads no session). A local-only message written
// there would reach the caller's screen, so it goes to the log instead.
bool StderrReachesTheCaller();

// --- log_linux.cpp ---

// Hands a local-only message to the log's sink, if the kit has set one.
void LogLocalMessage(TextView text);

// --- fossil_linux.cpp ---

// True once a line has been opened in this run: the door is in remote mode.
bool LineWasOpened();
// True once the line has been the door's own standard input and output: the local console
// is then silent and the local-only messages go to standard error.
bool LineIsStdio();
// The descriptor the line receives on, or -1 when no line is open or it has hung up.
int LineWaitFd();
// Hands every byte in the transmit queue to the line, waiting while it has no room; a line
// that takes nothing for 30 s counts as hung up. Called wherever the door looks or waits.
void LineDrain();
// The same at the end of the visit, with a bound: at most 2 s without progress and 10 s in
// all, so that a dead line or a caller who stopped reading cannot hold the exit.
void LineFinish();
