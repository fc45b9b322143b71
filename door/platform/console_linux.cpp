// The local console and the program's surroundings on Linux: standard output as the screen,
// standard input (raw while it is a terminal) as the keyboard, with the terminal's key
// sequences turned into the PC's 0-prefixed form; the environment and /proc/self/exe.
// Screen writes are coalesced until the door looks for input or waits.
#include "door/platform/console.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/platform/cp437_linux.h"
#include "door/platform/end_handling.h"
#include "door/platform/files_linux.h"
#include "door/platform/platform_linux.h"

// ---------------------------------------------------------------------------------------
// Console output

static bool ConsoleStarted;
static bool ConsoleUtf8;    // the local screen (standard output) speaks UTF-8
static int StderrUtf8 = -1; // standard error, asked on its own (a log takes bytes as they are)
static bool StdinTerminal;  // standard input is a terminal, raw for the visit
static bool StdinEnded;     // nothing more will come from standard input

// True when the locale's name says UTF-8 ("en_US.UTF-8", "C.utf8"), from the variables
// that choose it, in their order; the locale itself is not loaded for it.
static bool LocaleSaysUtf8() {
    static constexpr const char* Vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* var : Vars) {
        const char* value = getenv(var);
        if (value == nullptr || value[0] == '\0') {
            continue;
        }
        const char* dot = strchr(value, '.');
        if (dot == nullptr) {
            return false;
        }
        const size_t n = strcspn(dot + 1, "@");
        return (n == 5 && strncasecmp(dot + 1, "utf-8", 5) == 0) ||
               (n == 4 && strncasecmp(dot + 1, "utf8", 4) == 0);
    }
    return false;
}

// A screen behind fd shows code page 437 as UTF-8 when it is a terminal and the locale is
// UTF-8; DOOR_CONSOLE_UTF8=1 asks for it anywhere, =0 never.
static bool ScreenSpeaksUtf8(int fd) {
    const char* asked = getenv("DOOR_CONSOLE_UTF8");
    if (asked != nullptr && strcmp(asked, "1") == 0) {
        return true;
    }
    if (asked != nullptr && strcmp(asked, "0") == 0) {
        return false;
    }
    return LocaleSaysUtf8() && isatty(fd) == 1;
}

// The console's first use: the screen's character set, and the keyboard in raw mode.
static void ConsoleStart() {
    if (ConsoleStarted) {
        return;
    }
    ConsoleStarted = true;
    // A stdio line's console is silent: standard output is the caller's, never converted.
    ConsoleUtf8 = !LineIsStdio() && ScreenSpeaksUtf8(STDOUT_FILENO);
    if (!LineIsStdio()) {
        StdinTerminal = TerminalEnterRaw(STDIN_FILENO, TerminalUser::Console);
    }
}

// Writes all of bytes to fd, across interruptions and partial writes. False on failure,
// with errno telling why.
static bool WriteAll(int fd, const uint8_t* bytes, size_t n) {
    while (n > 0) {
        const ssize_t put = write(fd, bytes, n);
        if (put > 0) {
            bytes += put;
            n -= static_cast<size_t>(put);
        } else if (put < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, IdleWaitLimitMs);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            if (put == 0) {
                errno = EIO;
            }
            return false;
        }
    }
    return true;
}

// The screen's form of one byte: itself, or the UTF-8 of its code page 437 glyph.
static size_t ScreenBytes(uint8_t b, uint8_t (&out)[3], bool utf8) {
    if (!utf8) {
        out[0] = b;
        return 1;
    }
    return Cp437ToUtf8(b, out);
}

// A failed write to the screen ends the program; standard error is a log, and a log that
// takes nothing is no reason to end a visit.
static void ScreenWrite(int fd, const uint8_t* bytes, size_t n) {
    if (!WriteAll(fd, bytes, n) && fd == STDOUT_FILENO) {
        RunError(DosErrorFor(errno, FileOp::Write), "write console");
    }
}

// What the screen has been sent and not yet shown: a screenful costs a few writes, not one
// a byte. It goes out when the door looks for input, waits, fills it, or ends.
constexpr size_t ScreenCapacity = 16384;
// On pages of its own: a visit on a caller's line, which keeps the console quiet, never
// touches them.
alignas(4096) static uint8_t Screen[ScreenCapacity];
static size_t ScreenCount;

// During the ending the exit code is chosen already: a screen that takes nothing then is
// no reason for a report.
static void ScreenFlush(bool mayEnd) {
    const size_t n = ScreenCount;
    ScreenCount = 0; // a failed write is not tried again by the ending
    if (n == 0) {
        return;
    }
    if (mayEnd) {
        ScreenWrite(STDOUT_FILENO, Screen, n);
        TickCatchUp(); // a screen that was slow to take it may have let ticks pass
    } else {
        WriteAll(STDOUT_FILENO, Screen, n);
    }
}

void ConsoleFlush() { ScreenFlush(true); }

void ConsoleFinish() { ScreenFlush(false); }

void ConsoleWriteByte(uint8_t b) {
    PlatformStart();
    CheckEndSignals();
    ConsoleStart();
    IdleActivity();
    if (LineIsStdio()) {
        return; // the screen is the caller's line: the byte goes there through the driver
    }
    uint8_t out[3];
    const size_t n = ScreenBytes(b, out, ConsoleUtf8);
    if (ScreenCount + n > ScreenCapacity) {
        ConsoleFlush();
    }
    memcpy(Screen + ScreenCount, out, n);
    ScreenCount += n;
}

// A silent screen takes everything; a UTF-8 one may need three bytes for each.
size_t ConsoleRoom() {
    PlatformStart();
    ConsoleStart();
    if (LineIsStdio()) {
        return SIZE_MAX;
    }
    const size_t free = ScreenCapacity - ScreenCount;
    return ConsoleUtf8 ? free / 3 : free;
}

void ConsoleWriteBlock(const uint8_t* bytes, size_t n) {
    PlatformStart();
    CheckEndSignals();
    ConsoleStart();
    IdleActivity();
    if (LineIsStdio()) {
        return;
    }
    if (!ConsoleUtf8) {
        memcpy(Screen + ScreenCount, bytes, n);
        ScreenCount += n;
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        uint8_t out[3];
        const size_t k = ScreenBytes(bytes[i], out, true);
        memcpy(Screen + ScreenCount, out, k);
        ScreenCount += k;
    }
}

bool StderrReachesTheCaller() {
    if (!LineIsStdio()) {
        return false;
    }
    struct stat err {};
    struct stat out {};
    return fstat(STDERR_FILENO, &err) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
           S_ISCHR(err.st_mode) && S_ISCHR(out.st_mode) && err.st_rdev == out.st_rdev &&
           getsid(0) == getpid();
}

void ConsoleWriteText(TextView text) {
    PlatformStart();
    CheckEndSignals();
    ConsoleStart();
    IdleActivity();
    ConsoleFlush(); // the bytes before it first
    if (StderrReachesTheCaller()) {
        LogLocalMessage(text);
        return;
    }
    const int fd = LineIsStdio() ? STDERR_FILENO : STDOUT_FILENO;
    if (fd == STDERR_FILENO && StderrUtf8 < 0) {
        StderrUtf8 = ScreenSpeaksUtf8(STDERR_FILENO) ? 1 : 0;
    }
    const bool utf8 = fd == STDERR_FILENO ? StderrUtf8 == 1 : ConsoleUtf8;
    uint8_t chunk[512];
    size_t used = 0;
    for (const char c : text) {
        if (used + 3 > sizeof chunk) {
            ScreenWrite(fd, chunk, used);
            used = 0;
        }
        uint8_t out[3];
        const size_t n = ScreenBytes(static_cast<uint8_t>(c), out, utf8);
        memcpy(chunk + used, out, n);
        used += n;
    }
    ScreenWrite(fd, chunk, used);
}

// ---------------------------------------------------------------------------------------
// Console input: the keyboard's bytes and the terminal's key sequences

constexpr uint8_t Esc = 0x1B;
constexpr uint8_t CtrlC = 0x03;
constexpr uint8_t CtrlBackslash = 0x1C; // stands in for Ctrl-Break
// How long an ESC typed at the local terminal waits for the rest of a key sequence before
// it counts as the Escape key. The caller's line has its own, longer wait in the kit.
constexpr int KeySequenceWaitMs = 15;

struct KeySequence {
    const char* Bytes;
    uint8_t Scan; // the PC scan code the key gives after its 0 byte
};

constexpr KeySequence KeySequences[] = {
    {"\x1b[A",  0x48}, // ESC "[A" cursor up
    {"\x1b[B",  0x50}, // ESC "[B" cursor down
    {"\x1b[C",  0x4D}, // ESC "[C" cursor right
    {"\x1b[D",  0x4B}, // ESC "[D" cursor left
    {"\x1bOA",  0x48}, // ESC "OA" cursor up, in the terminal's application-cursor mode
    {"\x1bOB",  0x50}, // ESC "OB" cursor down, application mode
    {"\x1bOC",  0x4D}, // ESC "OC" cursor right, application mode
    {"\x1bOD",  0x4B}, // ESC "OD" cursor left, application mode
    {"\x1b[5~", 0x49}, // ESC "[5~" page up
    {"\x1b[6~", 0x51}, // ESC "[6~" page down
    {"\x1b[H",  0x47}, // ESC "[H" home (xterm)
    {"\x1b[F",  0x4F}, // ESC "[F" end (xterm)
    {"\x1bOH",  0x47}, // ESC "OH" home, application mode
    {"\x1bOF",  0x4F}, // ESC "OF" end, application mode
    {"\x1b[1~", 0x47}, // ESC "[1~" home (VT220, Linux console)
    {"\x1b[4~", 0x4F}, // ESC "[4~" end (VT220, Linux console)
    {"\x1b[7~", 0x47}, // ESC "[7~" home (rxvt)
    {"\x1b[8~", 0x4F}, // ESC "[8~" end (rxvt)
    {"\x1b[2~", 0x52}, // ESC "[2~" insert
    {"\x1b[3~", 0x53}, // ESC "[3~" delete
};

constexpr size_t LongestKeySequence = 4;

enum class SequenceMatch : uint8_t { None, Prefix, Whole };

// Bytes read from standard input and not yet decoded, and the decoded bytes the door takes.
constexpr size_t TypedCapacity = 16;
static uint8_t Typed[TypedCapacity];
static size_t TypedCount;
constexpr size_t KeyCapacity = 32;
static uint8_t Keys[KeyCapacity];
static size_t KeyHead;
static size_t KeyCount;

static bool ConsoleReadsInput() { return !LineIsStdio() && !StdinEnded; }

int ConsoleWaitFd() { return ConsoleReadsInput() ? STDIN_FILENO : -1; }

// Waits up to ms for fd to have something to read (or to have hung up). Ticks do not cut
// the wait short.
static bool WaitReadable(int fd, int ms) {
    const int64_t deadline = NowMs() + ms;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int64_t left = deadline - NowMs();
        const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r > 0) {
            return true;
        }
        if ((r == 0 || errno != EINTR) || left <= 0) {
            return false;
        }
    }
}

// Reads what the keyboard has, waiting up to ms for it. A break key typed at the terminal
// ends the program here; it is never delivered as a key.
static bool ReadKeyboard(int ms) {
    if (!ConsoleReadsInput() || TypedCount == TypedCapacity || !WaitReadable(STDIN_FILENO, ms)) {
        return false;
    }
    const ssize_t got = read(STDIN_FILENO, Typed + TypedCount, TypedCapacity - TypedCount);
    if (got <= 0) {
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            StdinEnded = true; // the end of input, or a terminal that went away (EIO)
        }
        return false;
    }
    const size_t first = TypedCount;
    TypedCount += static_cast<size_t>(got);
    for (size_t i = first; StdinTerminal && i < TypedCount; ++i) {
        if (Typed[i] == CtrlC || Typed[i] == CtrlBackslash) {
            Halt(255);
        }
    }
    return true;
}

static void DropTyped(size_t n) {
    memmove(Typed, Typed + n, TypedCount - n);
    TypedCount -= n;
}

static void PushKey(uint8_t b) { Keys[KeyHead + KeyCount++] = b; }

// How the first n typed bytes stand to the table of key sequences.
static SequenceMatch MatchTyped(size_t n, uint8_t& scan) {
    SequenceMatch best = SequenceMatch::None;
    for (const KeySequence& seq : KeySequences) {
        const size_t len = strlen(seq.Bytes);
        if (len < n || memcmp(seq.Bytes, Typed, n) != 0) {
            continue;
        }
        if (len == n) {
            scan = seq.Scan;
            return SequenceMatch::Whole;
        }
        best = SequenceMatch::Prefix;
    }
    return best;
}

// On a UTF-8 terminal a character beyond ASCII comes as several bytes: a well-formed
// sequence becomes its one code page 437 byte ("?" where code page 437 has none). Bytes that
// are no such sequence, or one cut short (nothing more within the wait), are keys as typed.
static void DecodeUtf8Key() {
    const size_t n = Utf8SequenceLength(Typed[0]);
    while (TypedCount < n && ReadKeyboard(KeySequenceWaitMs)) {
    }
    const int32_t cp = TypedCount >= n ? Utf8CodePoint(Typed, n) : -1;
    if (cp < 0) {
        PushKey(Typed[0]);
        DropTyped(1);
        return;
    }
    PushKey(Cp437FromCodePoint(static_cast<uint32_t>(cp)));
    DropTyped(n);
}

// Turns the typed bytes into keys. An ESC that starts a known sequence becomes 0 and the
// scan code; an ESC that starts nothing known is a key of its own, and the bytes after it
// are keys too; a sequence cut short (nothing more within the wait) comes out as typed.
static void DecodeTyped() {
    while (TypedCount > 0 && KeyHead + KeyCount + LongestKeySequence <= KeyCapacity) {
        if (ConsoleUtf8 && Utf8SequenceLength(Typed[0]) != 0) {
            DecodeUtf8Key();
            continue;
        }
        if (Typed[0] != Esc) {
            PushKey(Typed[0]);
            DropTyped(1);
            continue;
        }
        size_t n = 1;
        for (;;) {
            uint8_t scan = 0;
            const SequenceMatch match = MatchTyped(n, scan);
            if (match == SequenceMatch::Whole) {
                PushKey(0);
                PushKey(scan);
                DropTyped(n);
                break;
            }
            if (match == SequenceMatch::None) {
                PushKey(Esc);
                DropTyped(1);
                break;
            }
            if (n < TypedCount) {
                ++n;
            } else if (!ReadKeyboard(KeySequenceWaitMs)) {
                for (size_t i = 0; i < n; ++i) {
                    PushKey(Typed[i]);
                }
                DropTyped(n);
                break;
            }
        }
    }
}

// In local mode the keyboard is the only way in: once standard input has ended and every
// typed key is read, nobody can type any more.
static bool LocalInputGone() {
    return KeyCount == 0 && StdinEnded && !LineIsStdio() && !LineWasOpened();
}

bool ConsoleInputEnded() {
    PlatformStart();
    return LocalInputGone();
}

// True when a key waits, without waiting for one. A keyboard that is gone shows as a key
// waiting, as a hang-up does on a line, so that a door that waits reads it and finds out.
static bool KeyAvailable() {
    if (KeyCount > 0) {
        return true;
    }
    KeyHead = 0;
    ReadKeyboard(0);
    DecodeTyped();
    return KeyCount > 0 || LocalInputGone();
}

bool ConsoleKeyWaiting() {
    PlatformStart();
    CheckEndSignals();
    CheckBreakSignals();
    ConsoleStart();
    TickCatchUp();
    OutputFlush();
    PlatformFinishStart(); // what the door sent is out: the rest of the start comes now
    if (KeyAvailable()) {
        IdleActivity(); // the kit looks at the other side once more before it reads
        return true;
    }
    if (!IdleProbeEmpty()) {
        return false;
    }
    IdleBlock();
    CheckEndSignals();
    CheckBreakSignals();
    if (!KeyAvailable()) {
        return false;
    }
    IdleActivity(); // as above: the key that ended the wait is read already
    return true;
}

uint8_t ConsoleReadByte() {
    PlatformStart();
    CheckEndSignals();
    CheckBreakSignals();
    ConsoleStart();
    TickCatchUp();
    IdleActivity();
    OutputFlush();
    PlatformFinishStart();
    // The door asks only after a key test said yes; without a key, this waits like DOS.
    while (!KeyAvailable()) {
        if (!ConsoleReadsInput()) {
            return 0; // a silent keyboard gives nothing
        }
        WaitReadable(STDIN_FILENO, IdleWaitLimitMs);
        CheckEndSignals();
        CheckBreakSignals();
    }
    if (KeyCount == 0) {
        return 0; // the keyboard is gone: nothing to read
    }
    const uint8_t b = Keys[KeyHead];
    ++KeyHead;
    --KeyCount;
    return b;
}

// ---------------------------------------------------------------------------------------
// The program's surroundings

String255 LookupEnvVar(TextView name) {
    char key[32];
    const size_t len = name.size() < 31 ? name.size() : 31;
    for (size_t i = 0; i < len; ++i) {
        const char c = name[i];
        key[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    key[len] = '\0';
    String255 value{};
    if (const char* found = getenv(key)) {
        StrStore(value, TextView(found, strnlen(found, 255)));
    }
    return value;
}

String255 ProgramPath() {
    char path[256];
    String255 result{};
    const ssize_t len = readlink("/proc/self/exe", path, sizeof path);
    if (len > 0) {
        StrStore(result, TextView(path, static_cast<size_t>(len)));
    }
    return result;
}
