// The program's end on Linux: the chain of end handlers, the run-time error report and the
// exit, run once whatever ends the program; and the signals that ask for an end (hang-up,
// terminate, the break from outside), which only raise flags here. The next console or line
// operation acts on them, so no ending ever cuts a file write in two.
#include "door/platform/end_handling.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "door/platform/platform_linux.h"

static EndHandler CurrentEndHandler;

// The ending under way: its exit code and report are those of the call that began it.
static bool EndingBegun;
static uint8_t EndingCode;
static bool ReportPending;
// Written only by a run-time error, which ends the visit: on a page of its own, not among the
// records every visit writes.
alignas(4096) static char ReportPlace[200];

// Written by the signal handler only; read and acted on by the I/O operations.
static volatile sig_atomic_t HangUpRequested;
static volatile sig_atomic_t TerminateRequested;
static volatile sig_atomic_t BreakRequested;

static bool Started;
static bool StartFinished;
static bool PlatformRestored;

static void OnEndSignal(int sig) {
    switch (sig) {
    case SIGHUP: HangUpRequested = 1; break;
    case SIGTERM: TerminateRequested = 1; break;
    default: BreakRequested = 1; break; // SIGINT, SIGQUIT
    }
}

// A signal that was ignored when the program started (nohup, a background job) stays
// ignored, as the one who started it asked. One call sets the handler and reads back what
// stood before; only a signal that was ignored gets a second, to ignore it again.
static void CatchUnlessIgnored(int sig) {
    struct sigaction act {};
    act.sa_handler = OnEndSignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0; // no restart: a wait in poll() or a sleep comes back to look at the flag
    struct sigaction old {};
    if (sigaction(sig, &act, &old) == 0 && old.sa_handler == SIG_IGN) {
        sigaction(sig, &old, nullptr);
    }
}

// A signal that ends the process by default and that the door does not act on itself
// (SIGXCPU, SIGUSR1, a fault): the terminals go back as they were found first, then the
// signal ends the process as it would have.
static void OnFatalSignal(int sig) {
    TerminalRestoreAll();
    signal(sig, SIG_DFL);
    raise(sig);
}

constexpr int SentSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                               SIGXCPU, SIGPOLL, SIGPWR,  SIGSTKFLT};
constexpr int FaultSignals[] = {SIGSYS, SIGTRAP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Only where the default still stands: an ignored signal stays ignored, and a handler that
// was there first (a sanitizer's) keeps its signal. One call sets and reads back what stood
// before; only the rare signal that was not at its default gets a second, to put it back.
static void RestoreTerminalsOn(int sig) {
    struct sigaction act {};
    act.sa_handler = OnFatalSignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0; // the signal waits, blocked, until the handler returns to the default
    struct sigaction old {};
    if (sigaction(sig, &act, &old) == 0 && old.sa_handler != SIG_DFL) {
        sigaction(sig, &old, nullptr);
    }
}

// Descriptors 0, 1 and 2 that the program was started without (a BBS or a script may close
// them) are opened on /dev/null before anything else runs: otherwise the first file or line
// opened would take one of their numbers, and what goes to the screen would go there too.
// One poll() asks for the three at once: a closed one answers POLLNVAL.
__attribute__((constructor)) static void OpenClosedStandardDescriptors() {
    pollfd fds[3] = {
        {0, 0, 0},
        {1, 0, 0},
        {2, 0, 0}
    };
    if (poll(fds, 3, 0) < 0) {
        return;
    }
    // In order, so the lowest free number, which open() takes, is always this one.
    for (const pollfd& p : fds) {
        if ((p.revents & POLLNVAL) != 0) {
            open("/dev/null", O_RDWR | O_NOCTTY);
        }
    }
}

// The signals that wait, blocked, from the start until the handlers that put the terminals
// back are set (PlatformFinishStart); SIGPIPE and SIGXFSZ stay blocked for the whole run.
// The first real-time signal is never blocked: the lock wait lends it out for its timer.
static sigset_t HeldAtStart;
// Of those, the ones blocked already when the program started: they stay blocked.
static sigset_t BlockedBefore;

static void HoldSignals() {
    sigemptyset(&HeldAtStart);
    // A send to a line whose other side is gone fails with EPIPE instead of killing us; a
    // file grown past the size limit fails its write with EFBIG, reported as a short write
    // (101), instead of killing the process with nothing said.
    sigaddset(&HeldAtStart, SIGPIPE);
    sigaddset(&HeldAtStart, SIGXFSZ);
    for (const int sig : SentSignals) {
        sigaddset(&HeldAtStart, sig);
    }
    for (int sig = SIGRTMIN + 1; sig <= SIGRTMAX; ++sig) {
        sigaddset(&HeldAtStart, sig);
    }
    sigprocmask(SIG_BLOCK, &HeldAtStart, &BlockedBefore);
}

// The start sets only what the first screen needs: the ending signals' handlers, one call
// each, and one call that holds back the signals whose handlers come later, so that none of
// them can end the process before its handler is there.
void PlatformStart() {
    if (Started) {
        return;
    }
    Started = true;
    HoldSignals();
    CatchUnlessIgnored(SIGHUP);
    CatchUnlessIgnored(SIGTERM);
    CatchUnlessIgnored(SIGINT);
    CatchUnlessIgnored(SIGQUIT);
}

// The whole pages of the buffers the start is done with, given back as it finishes: a node
// that waits at its menu holds no page of what only its start wrote (the drop file's and the
// background's text, the first screen's sent bytes).
struct PageSpan {
    uintptr_t Begin;
    uintptr_t End;
};
constexpr size_t MostStartBuffers = 4;
static PageSpan StartBuffers[MostStartBuffers];
static size_t StartBufferCount;

bool GiveBackAfterStart(void* begin, size_t size) {
    if (StartFinished) {
        return false;
    }
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<uintptr_t>(begin);
    const PageSpan span{(first + page - 1) / page * page, (first + size) / page * page};
    if (span.End <= span.Begin) {
        return false;
    }
    for (size_t i = 0; i < StartBufferCount; ++i) {
        if (StartBuffers[i].Begin == span.Begin) {
            StartBuffers[i].End = span.End > StartBuffers[i].End ? span.End : StartBuffers[i].End;
            return true;
        }
    }
    if (StartBufferCount == MostStartBuffers) {
        return false;
    }
    StartBuffers[StartBufferCount++] = span;
    return true;
}

// The rest of the start, the first time the door looks for input, with its first screen
// out: a handler on every other signal that ends a process, then the held ones let through;
// one that came in the meantime acts now, as it would have then.
void PlatformFinishStart() {
    PlatformStart();
    if (StartFinished) {
        return;
    }
    LineGiveBackSent();
    StartFinished = true;
    for (size_t i = 0; i < StartBufferCount; ++i) {
        madvise(reinterpret_cast<void*>(StartBuffers[i].Begin),
                StartBuffers[i].End - StartBuffers[i].Begin, MADV_DONTNEED);
    }
    for (const int sig : SentSignals) {
        RestoreTerminalsOn(sig);
    }
    for (const int sig : FaultSignals) {
        RestoreTerminalsOn(sig);
    }
    // The real-time signals end a process too.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        RestoreTerminalsOn(sig);
    }
    sigset_t release = HeldAtStart;
    sigdelset(&release, SIGPIPE);
    sigdelset(&release, SIGXFSZ);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&BlockedBefore, sig) == 1) {
            sigdelset(&release, sig);
        }
    }
    sigprocmask(SIG_UNBLOCK, &release, nullptr);
}

// What the screen and the line still hold goes out before the terminals leave raw mode,
// which would translate it, and before the report.
void PlatformRestore() {
    ConsoleFinish();
    LineFinish();
    TickStop();
    TerminalRestoreAll();
}

void CheckEndSignals() {
    if (EndingBegun) {
        return;
    }
    if (HangUpRequested != 0) {
        Halt(0);
    }
    if (TerminateRequested != 0) {
        Halt(255);
    }
}

void CheckBreakSignals() {
    if (!EndingBegun && BreakRequested != 0) {
        Halt(255);
    }
}

void EndIfAsked() {
    PlatformStart();
    CheckEndSignals();
    CheckBreakSignals();
}

EndHandler GetEndHandler() {
    PlatformStart();
    return CurrentEndHandler;
}

void SetEndHandler(EndHandler handler) {
    PlatformStart();
    CurrentEndHandler = handler;
}

uint8_t EndingExitCode() { return EndingCode; }

const char* EndingErrorPlace() { return ReportPending ? ReportPlace : ""; }

// Every byte of the report, or as much as the stream takes; nothing is left to report to.
// Held back from a standard error that the caller would see, it goes to the log instead.
static void WriteReport(int fd, bool toLog) {
    char text[sizeof(ReportPlace) + 40];
    const int len = snprintf(text, sizeof text, "Runtime error %u at %s.\r\n",
                             static_cast<unsigned>(EndingCode), ReportPlace);
    if (len <= 0) {
        return;
    }
    size_t left =
        static_cast<size_t>(len) < sizeof text ? static_cast<size_t>(len) : sizeof text - 1;
    if (toLog) {
        LogLocalMessage(TextView(text, left));
        return;
    }
    const char* p = text;
    while (left > 0) {
        const ssize_t put = write(fd, p, left);
        if (put > 0) {
            p += put;
            left -= static_cast<size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// Runs what is left of the ending. A handler is taken off the chain before it runs, so a
// Halt from inside a handler carries on from here and no handler ever runs twice.
[[noreturn]] static void FinishEnding() {
    EndHandler handler;
    while ((handler = CurrentEndHandler) != nullptr) {
        CurrentEndHandler = nullptr;
        handler();
    }
    if (!PlatformRestored) {
        PlatformRestored = true;
        PlatformRestore();
    }
    if (ReportPending) {
        ReportPending = false;
        WriteReport(LineIsStdio() ? STDERR_FILENO : STDOUT_FILENO, StderrReachesTheCaller());
    }
    exit(EndingCode);
}

void Halt(uint8_t code) {
    if (!EndingBegun) {
        EndingBegun = true;
        EndingCode = code;
    }
    FinishEnding();
}

void RunError(uint8_t code, const char* place) {
    if (!EndingBegun) {
        ReportPending = true;
        snprintf(ReportPlace, sizeof ReportPlace, "%s", place != nullptr ? place : "");
    }
    Halt(code);
}
