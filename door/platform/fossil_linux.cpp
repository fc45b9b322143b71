// The serial driver's FOSSIL functions on Linux. The line behind port p is what FOSSIL_COM<p+1>
// names (a device path, by default /dev/ttyS<p>; "stdio"; "fd:N"), read through a small
// receive buffer so that a peek or a status never takes a byte from the door. The carrier
// is the DCD line where the device has modem lines, else the other side not having hung up.
// Sends wait in a transmit queue, as in a real FOSSIL driver, until the door looks for input
// or waits; a send to a dead line drops the byte: it never blocks for good, spins or kills.
#include "door/platform/fossil.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "door/platform/cp437_linux.h"
#include "door/platform/end_handling.h"
#include "door/platform/files_linux.h"
#include "door/platform/platform_linux.h"
#include "door/platform/tcp_linux.h"
#include "door/platform/telnet_linux.h"

// ---------------------------------------------------------------------------------------
// The line

constexpr size_t ReceiveCapacity = 64;
constexpr size_t TransmitCapacity = 16384;
// Room behind a full queue for the bytes in hand when a wake-up tick ends the wait for the
// line: a byte doubled on a telnet line, or one read's option answers.
constexpr size_t TransmitReserve = TelnetReplyCapacity;

// How the queue reaches the line without ever waiting inside write().
enum class SendWay : uint8_t {
    Plain,        // SendFd does not block: a device opened here, a copy opened here, a file
    SocketNoWait, // a blocking socket: each send asks not to wait
    Toggle,       // a blocking descriptor that cannot be opened again: non-blocking per write
};

struct LineRecord {
    bool Open;
    bool EverOpened;
    bool Stdio; // once true, stays true: the console keeps quiet for the rest of the run
    int16_t Port;
    int InFd;
    int OutFd;
    bool OwnsFd;        // opened here, closed by FossilDeinit
    bool ModemLines;    // the device answers TIOCMGET: the carrier is its DCD line
    bool OutIsTerminal; // OutFd is a terminal the opener holds in raw mode
    bool HungUp;
    bool Utf8; // the caller's terminal takes UTF-8: what is sent leaves converted
    uint8_t Received[ReceiveCapacity];
    size_t ReceivedHead;
    size_t ReceivedCount;
    int SendFd;      // where the queue drains: OutFd, or a non-blocking copy of it
    bool OwnsSendFd; // the copy, closed by FossilDeinit
    SendWay Send;
    bool Dcd;              // the DCD line as last read, on a device with modem lines
    int64_t CarrierSeenUs; // the monotonic clock at the last look at the carrier
    bool WrittenSinceLook; // bytes have left for the line since that look
    size_t TransmitHead;
    size_t TransmitCount;
    uint8_t Transmit[TransmitCapacity + TransmitReserve]; // handed over, not yet sent
};

// On pages of its own, the counts ahead of the queue: the queue touches only the pages of
// the bytes it has held.
alignas(4096) static LineRecord Line;

bool LineWasOpened() { return Line.EverOpened; }
bool LineIsStdio() { return Line.Stdio; }
int LineWaitFd() { return Line.Open && !Line.HungUp ? Line.InFd : -1; }

static bool LineServes(int16_t port) { return Line.Open && Line.Port == port; }

static bool HasModemLines(int fd) {
    if (TerminalIsPseudo(fd)) {
        return false;
    }
    int bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0;
}

// ---------------------------------------------------------------------------------------
// The kinds of line: each opener fills Line's descriptors, or answers why it cannot.

// A serial port or a pseudo-terminal, opened without becoming our controlling terminal and
// without waiting for a carrier.
static const char* OpenDevice(const char* path) {
    const int fd = OpenRetrying(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        return strerror(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        close(fd);
        return "not a character device";
    }
    Line.OutIsTerminal = TerminalEnterRaw(fd, TerminalUser::Line);
    Line.InFd = fd;
    Line.OutFd = fd;
    Line.OwnsFd = true;
    Line.ModemLines = HasModemLines(fd);
    return nullptr;
}

// The door's own standard input and output, the pseudo-terminal the BBS gave it.
// Descriptors 0 and 1 are always open: the program's start opens any that were closed.
static const char* OpenStdio(const char*) {
    TerminalEnterRaw(STDIN_FILENO, TerminalUser::Line);
    // Nothing new when it is the same terminal.
    Line.OutIsTerminal = TerminalEnterRaw(STDOUT_FILENO, TerminalUser::Line);
    Line.InFd = STDIN_FILENO;
    Line.OutFd = STDOUT_FILENO;
    Line.OwnsFd = false;
    Line.ModemLines = HasModemLines(STDIN_FILENO);
    Line.Stdio = true;
    return nullptr;
}

// A descriptor the BBS left open for us: a terminal or a connected socket.
static const char* OpenDescriptor(const char* number) {
    char* end = nullptr;
    errno = 0;
    const long fd = strtol(number, &end, 10);
    if (end == number || *end != '\0' || errno != 0 || fd < 0 || fd > 65535) {
        return "not a descriptor number";
    }
    const int flags = fcntl(static_cast<int>(fd), F_GETFL);
    if (flags < 0) {
        return strerror(errno);
    }
    if ((flags & O_ACCMODE) != O_RDWR) {
        return "not open for reading and writing";
    }
    Line.OutIsTerminal = TerminalEnterRaw(static_cast<int>(fd), TerminalUser::Line);
    Line.InFd = static_cast<int>(fd);
    Line.OutFd = static_cast<int>(fd);
    Line.OwnsFd = false;
    Line.ModemLines = HasModemLines(static_cast<int>(fd));
    return nullptr;
}

static void LineTransmit(const uint8_t* bytes, size_t n);

// A connected socket that speaks telnet to the caller. The opening offers wait in the
// transmit queue and go out ahead of everything the door sends.
static const char* OpenTelnet(const char* number) {
    const char* why = OpenDescriptor(number);
    if (why != nullptr) {
        return why;
    }
    why = TelnetCheckSocket(Line.InFd);
    if (why != nullptr) {
        TerminalLeaveRaw(TerminalUser::Line); // a terminal named by mistake goes back as it was
        return why;
    }
    TelnetStart(TelnetLine);
    LineTransmit(TelnetLine.Reply, TelnetLine.ReplyCount);
    TelnetLine.ReplyCount = 0;
    return nullptr;
}

// One read's worth of option requests always fits the answers' buffer.
static_assert(ReceiveCapacity + 2 <= TelnetReplyCapacity);

// The answers to the caller's option requests leave at once, raw, behind what is queued.
static void TelnetAnswer() {
    if (TelnetLine.ReplyCount == 0) {
        return;
    }
    LineTransmit(TelnetLine.Reply, TelnetLine.ReplyCount);
    TelnetLine.ReplyCount = 0;
    LineDrain();
}

// A port on this machine that the BBS listens on for its door; bytes as they are.
static const char* OpenTcp(const char* address) {
    int fd = -1;
    const char* why = TcpConnect(address, fd);
    if (why != nullptr) {
        return why;
    }
    Line.InFd = fd;
    Line.OutFd = fd;
    Line.OwnsFd = true;
    Line.ModemLines = false;
    return nullptr;
}

struct LineKind {
    const char* Name;
    bool Prefix; // the name is followed by the kind's argument
    const char* (*Open)(const char* argument);
};

// The first row whose name fits wins; anything else is a device path.
constexpr LineKind LineKinds[] = {
    {"stdio",   false, OpenStdio     },
    {"fd:",     true,  OpenDescriptor},
    {"telnet:", true,  OpenTelnet    },
    {"tcp:",    true,  OpenTcp       },
};

static const char* OpenLine(const char* value) {
    TelnetLine.On = false; // until a telnet line opens
    for (const LineKind& kind : LineKinds) {
        const size_t len = strlen(kind.Name);
        if (kind.Prefix ? strncmp(value, kind.Name, len) == 0 : strcmp(value, kind.Name) == 0) {
            return kind.Open(value + (kind.Prefix ? len : 0));
        }
    }
    return OpenDevice(value);
}

// A line for the sysop: into the log in every case, and on standard error unless that is
// the caller's own terminal.
// `len` is what snprintf answered for a buffer of `capacity` bytes.
static void ReportLine(const char* text, int len, size_t capacity) {
    if (len <= 0) {
        return;
    }
    const size_t n = static_cast<size_t>(len) < capacity ? static_cast<size_t>(len) : capacity - 1;
    LogLocalMessage(TextView(text, n)); // the log keeps the reason in every case
    if (StderrReachesTheCaller()) {
        return;
    }
    while (write(STDERR_FILENO, text, n) < 0 && errno == EINTR) {
    }
}

// The one line for the sysop's log: which port, what backs it, why it failed, what to set.
// `origin` tells where the value came from.
static void ReportOpenFailure(int com, const char* value, const char* origin, const char* why) {
    char text[512];
    const int len = snprintf(
        text, sizeof text,
        "COM%d: cannot open %.200s (%s FOSSIL_COM%d): %s; set FOSSIL_COM%d to the caller's "
        "line: a device path, stdio, fd:N, telnet:N or tcp:HOST:PORT\n",
        com, value, origin, com, why, com);
    ReportLine(text, len, sizeof text);
}

// ---------------------------------------------------------------------------------------
// Receiving

// Takes into the receive buffer what the line has, without waiting; notes a hang-up.
static void LineFill() {
    if (!Line.Open || Line.HungUp) {
        return;
    }
    if (Line.ReceivedHead > 0) {
        memmove(Line.Received, Line.Received + Line.ReceivedHead, Line.ReceivedCount);
        Line.ReceivedHead = 0;
    }
    if (Line.ReceivedCount == ReceiveCapacity) {
        return;
    }
    pollfd p{Line.InFd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) {
        return;
    }
    if ((p.revents & POLLIN) != 0) {
        const ssize_t got = read(Line.InFd, Line.Received + Line.ReceivedCount,
                                 ReceiveCapacity - Line.ReceivedCount);
        if (got > 0) {
            size_t taken = static_cast<size_t>(got);
            if (TelnetLine.On) {
                taken = TelnetReceive(TelnetLine, Line.Received + Line.ReceivedCount, taken);
                TelnetAnswer();
            }
            Line.ReceivedCount += taken;
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            Line.HungUp = true; // end of stream, EIO from a hung-up terminal, a reset
        }
        return;
    }
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        Line.HungUp = true;
    }
}

// A byte waits, or the line has hung up: a hang-up reads as a byte, as a modem's NO
// CARRIER would, so that a door waiting for a key reads it and its carrier check ends.
static bool LineHasInput() {
    LineFill();
    return Line.ReceivedCount > 0 || Line.HungUp;
}

static uint16_t PeekAnswer() {
    return Line.ReceivedCount > 0 ? Line.Received[Line.ReceivedHead] : 0;
}

// ---------------------------------------------------------------------------------------
// Sending: the transmit queue

// A line that takes nothing for this long counts as gone.
constexpr int64_t SendStallLimitMs = 30000;
// At the end of the visit the queue gets this long without progress, and this long in all,
// so that a dead line or a caller who stopped reading cannot hold the exit.
constexpr int64_t EndStallLimitMs = 2000;
constexpr int64_t EndDrainLimitMs = 10000;
constexpr int64_t NoDrainLimit = INT_MAX;

// Chooses how the queue reaches OutFd without waiting in write(). A terminal or pipe that
// blocks is opened once more through /proc, non-blocking: a description of our own, so the
// BBS's, which we may share, keeps its flags even if we are killed in the middle of a write.
static void LineChooseSendWay() {
    Line.SendFd = Line.OutFd;
    Line.OwnsSendFd = false;
    Line.Send = SendWay::Plain;
    const int flags = fcntl(Line.OutFd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) != 0) {
        return;
    }
    // A terminal the opener put in raw mode has been looked at: a character device.
    mode_t mode = S_IFCHR;
    if (!Line.OutIsTerminal) {
        struct stat st;
        if (fstat(Line.OutFd, &st) != 0) {
            return;
        }
        mode = st.st_mode;
    }
    if (S_ISREG(mode)) {
        return;
    }
    if (S_ISSOCK(mode)) {
        Line.Send = SendWay::SocketNoWait;
        return;
    }
    if (S_ISCHR(mode) || S_ISFIFO(mode)) {
        char path[40];
        snprintf(path, sizeof path, "/proc/self/fd/%d", Line.OutFd);
        const int fd = OpenRetrying(path, O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            Line.SendFd = fd;
            Line.OwnsSendFd = true;
            return;
        }
    }
    Line.Send = SendWay::Toggle;
}

// Raw bytes leave for the caller here and nowhere else: one write that never waits. Returns
// how many the line took, none when it has no room just now. A line whose other side is
// gone (EPIPE, EIO, ECONNRESET) is marked hung up, and the bytes are dropped.
static size_t LineWrite(const uint8_t* bytes, size_t n) {
    for (;;) {
        ssize_t put;
        int err;
        if (Line.Send == SendWay::SocketNoWait) {
            put = send(Line.SendFd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
            err = errno;
        } else if (Line.Send == SendWay::Toggle) {
            const int flags = fcntl(Line.SendFd, F_GETFL);
            fcntl(Line.SendFd, F_SETFL, flags | O_NONBLOCK);
            put = write(Line.SendFd, bytes, n);
            err = errno;
            fcntl(Line.SendFd, F_SETFL, flags);
        } else {
            put = write(Line.SendFd, bytes, n);
            err = errno;
        }
        if (put >= 0) {
            Line.WrittenSinceLook = Line.WrittenSinceLook || put > 0;
            return static_cast<size_t>(put);
        }
        if (err == EINTR) {
            continue;
        }
        if (err != EAGAIN && err != EWOULDBLOCK) {
            Line.HungUp = true;
        }
        return 0;
    }
}

// Hands the queued bytes to the line, oldest first, until none is left or the line is gone.
// A line that takes nothing for stallMs counts as gone; after totalMs the rest is dropped.
// The head moves with every write, so an ending that begins inside this wait (a signal,
// looked at when it cuts the wait short) drains on from where it stood. While the door
// runs, a wake-up tick (time up) ends the wait too, the rest staying queued, so that a
// caller who reads slowly cannot hold off what that tick changes. True when that happened.
static bool LineDrainWithin(int64_t stallMs, int64_t totalMs, bool wakeable) {
    const int64_t start = NowMs();
    int64_t moved = start;
    bool woken = false;
    // A modem whose carrier is known lost takes nothing more; its flow control might hold
    // the queue for the whole stall.
    while (Line.TransmitCount > 0 && !Line.HungUp && (!Line.ModemLines || Line.Dcd)) {
        const size_t put = LineWrite(Line.Transmit + Line.TransmitHead, Line.TransmitCount);
        if (put > 0) {
            Line.TransmitHead += put;
            Line.TransmitCount -= put;
            moved = NowMs();
            continue;
        }
        if (Line.HungUp) {
            break;
        }
        TickCatchUp(); // the line is slow: ticks may have passed since the door looked
        if (wakeable && TickWakeTaken()) {
            woken = true;
            break;
        }
        const int64_t now = NowMs();
        if (now - moved >= stallMs) {
            Line.HungUp = true;
            break;
        }
        int64_t until = moved + stallMs < start + totalMs ? moved + stallMs : start + totalMs;
        if (until <= now) {
            break;
        }
        const int wakeMs = wakeable ? TickWaitMs() : -1;
        if (wakeMs >= 0 && now + wakeMs < until) {
            until = now + wakeMs;
        }
        pollfd p{Line.SendFd, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(until - now));
        if (ready < 0 && errno == EINTR) {
            CheckEndSignals();
        } else if (ready > 0 && (p.revents & POLLOUT) == 0) {
            Line.HungUp = true; // POLLHUP, POLLERR or POLLNVAL without room to write
        }
    }
    if (woken && Line.TransmitCount > 0) {
        memmove(Line.Transmit, Line.Transmit + Line.TransmitHead, Line.TransmitCount);
    } else {
        Line.TransmitCount = 0; // on the line, or dropped with a line that is gone
    }
    Line.TransmitHead = 0;
    return woken;
}

// A drain cut short by a wake-up tick.
static bool LineDrainWoken() {
    return Line.Open && Line.TransmitCount > 0 &&
           LineDrainWithin(SendStallLimitMs, NoDrainLimit, true);
}

void LineDrain() { LineDrainWoken(); }

void LineFinish() {
    if (Line.Open && Line.TransmitCount > 0) {
        LineDrainWithin(EndStallLimitMs, EndDrainLimitMs, false);
    }
}

// Every byte for the caller enters the queue here, raw, behind those already waiting; a full
// queue goes to the line first, the local screen's bytes before it. When a wake-up tick cut
// that wait short, the bytes in hand go into the reserve behind the queue: the driver has
// taken them, as a FOSSIL does the byte it was waiting to place, and the door goes on to
// look at the tick. A line that is gone takes nothing: the bytes are dropped.
static void LineTransmit(const uint8_t* bytes, size_t n) {
    while (n > 0 && !Line.HungUp) {
        size_t end = Line.TransmitHead + Line.TransmitCount;
        if (end >= TransmitCapacity) {
            ConsoleFlush();
            if (LineDrainWoken()) {
                end = Line.TransmitCount;
                const size_t room = TransmitCapacity + TransmitReserve - end;
                const size_t take = n < room ? n : room;
                memcpy(Line.Transmit + end, bytes, take);
                Line.TransmitCount += take;
                return;
            }
            if (Line.TransmitHead + Line.TransmitCount >= TransmitCapacity) {
                return; // no line to drain to yet: the rest is dropped
            }
            continue;
        }
        const size_t take = n < TransmitCapacity - end ? n : TransmitCapacity - end;
        memcpy(Line.Transmit + end, bytes, take);
        Line.TransmitCount += take;
        bytes += take;
        n -= take;
    }
}

// ---------------------------------------------------------------------------------------
// The carrier

// How old the driver's knowledge of the carrier may grow while the door only sends. A look
// costs a system call, so it is taken at most once in this time (read from the monotonic
// clock, which costs none); a hang-up still shows within a few milliseconds of output.
constexpr int64_t CarrierRefreshUs = 2000;
// While bytes wait in the queue of a line without modem lines and none has left since the
// last look, a look could tell nothing that they depend on: the queue holds them until a
// write, where a hang-up shows, and looks follow that write. Only a door that waits for
// something else with bytes queued (another node's lock) needs to know, and a tenth of a
// second is soon enough there.
constexpr int64_t CarrierRefreshQueuedUs = 100000;

static int64_t CarrierClockUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Looks at the line for a hang-up, and at the DCD line where there is one.
static void LineLookAtCarrier() {
    LineFill(); // a hang-up shows here; the bytes stay for the door
    int bits = 0;
    if (!Line.HungUp && Line.ModemLines && ioctl(Line.InFd, TIOCMGET, &bits) == 0) {
        Line.Dcd = (bits & TIOCM_CAR) != 0;
    }
    Line.CarrierSeenUs = CarrierClockUs();
    Line.WrittenSinceLook = false;
}

// On a line without modem lines a look for input is a look at the carrier too.
static void LineInputLooked() {
    if (!Line.ModemLines) {
        Line.CarrierSeenUs = CarrierClockUs();
    }
}

// ---------------------------------------------------------------------------------------
// What backs a port when FOSSIL_COM<n> is not set

// The descriptor a drop file handed over, for one port.
struct HandOverRecord {
    bool Given;
    int16_t Port;
    int32_t Handle;
    HandedLine Kind;
};
static HandOverRecord HandOver;

void FossilHandOver(int16_t port, int32_t handle, HandedLine kind) {
    HandOver = {true, port, handle, kind};
}

// The line value of the handed-over descriptor, in FOSSIL_COM<n>'s words.
static const char* HandedLineValue(char (&value)[24]) {
    const int fd = static_cast<int>(HandOver.Handle);
    // The door's own standard streams are its standard input and output; a closed handle
    // means the board gave the caller nothing else.
    if (HandOver.Handle <= STDERR_FILENO || fcntl(fd, F_GETFD) < 0) {
        return "stdio";
    }
    struct stat st;
    const bool socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    snprintf(value, sizeof value, "%s:%d",
             HandOver.Kind == HandedLine::Telnet && socket ? "telnet" : "fd", fd);
    return value;
}

// Where the line of a port comes from, and its value in FOSSIL_COM<n>'s words.
struct LineChoice {
    const char* Value;
    bool FromEnvironment;
    bool HandedOver;
};

static LineChoice ChooseLine(int16_t port) {
    static char own[24]; // a handed-over descriptor's value or the default device
    char variable[24];
    snprintf(variable, sizeof variable, "FOSSIL_COM%d", port + 1);
    const char* value = getenv(variable);
    if (value != nullptr && *value != '\0') {
        return {value, true, false};
    }
    if (HandOver.Given && HandOver.Port == port) {
        return {HandedLineValue(own), false, true};
    }
    snprintf(own, sizeof own, "/dev/ttyS%d", port);
    return {own, false, false};
}

const char* FossilLineValue(int16_t port) { return ChooseLine(port).Value; }

// A port that nobody named: the sysop is told which device the door tries and why, in the
// log and on standard error, since a board that meant stdio would show its caller nothing.
static void ReportUnnamedPort(int com, const char* device) {
    char text[256];
    const int len = snprintf(
        text, sizeof text,
        "COM%d: FOSSIL_COM%d is not set and the drop file names no line: trying %s, the "
        "serial port of COM%d; set FOSSIL_COM%d=stdio if the board gives the door its caller "
        "on standard input and output\n",
        com, com, device, com, com);
    ReportLine(text, len, sizeof text);
}

// A serial port taken by default serves only when it is a terminal with its carrier up (a
// terminal without modem lines has its carrier until it hangs up).
static const char* DefaultDeviceCheck() {
    if (isatty(Line.InFd) != 1) {
        return "not a terminal";
    }
    int bits = 0;
    if (Line.ModemLines && ioctl(Line.InFd, TIOCMGET, &bits) == 0 && (bits & TIOCM_CAR) == 0) {
        return "no carrier (DCD is off)";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// The FOSSIL functions

uint16_t FossilInit(int16_t port) {
    PlatformStart();
    CheckEndSignals();
    if (LineServes(port)) {
        return FossilReadyAnswer;
    }
    if (Line.Open) {
        FossilDeinit(Line.Port);
    }
    const int com = port + 1;
    const LineChoice choice = ChooseLine(port);
    const char* value = choice.Value;
    const bool fromEnvironment = choice.FromEnvironment;
    const bool handedOver = choice.HandedOver;
    if (!fromEnvironment && !handedOver && port >= 0) {
        ReportUnnamedPort(com, value);
    }
    Line.HungUp = false;
    Line.OutIsTerminal = false;
    Line.Utf8 = false;
    Line.TransmitHead = 0; // an opener may queue a greeting; it goes out at the first drain
    Line.TransmitCount = 0;
    const char* why = port < 0 ? "no such port" : OpenLine(value);
    if (why == nullptr && !fromEnvironment && !handedOver) {
        why = DefaultDeviceCheck();
        if (why != nullptr) {
            TerminalLeaveRaw(TerminalUser::Line);
            close(Line.InFd);
        }
    }
    if (why != nullptr) {
        ReportOpenFailure(com, value,
                          fromEnvironment ? "from"
                          : handedOver    ? "the drop file's handle, no"
                                          : "no",
                          why);
        return 0;
    }
    Line.Open = true;
    Line.EverOpened = true;
    Line.Port = port;
    Line.HungUp = false;
    Line.ReceivedHead = 0;
    Line.ReceivedCount = 0;
    Line.Dcd = true;
    Line.CarrierSeenUs = CarrierClockUs(); // the open has just found the line there
    LineChooseSendWay();
    return FossilReadyAnswer;
}

// The bytes one byte of the door's becomes on the line: its UTF-8 form on a UTF-8 line;
// on a telnet line a data 0xFF goes out twice, or the caller would take it for IAC (UTF-8
// never holds one).
static size_t LineForm(uint8_t b, uint8_t (&out)[3]) {
    if (Line.Utf8) {
        return Cp437ToUtf8(b, out);
    }
    out[0] = b;
    out[1] = b;
    return TelnetLine.On && b == TelnetIac ? 2 : 1;
}

uint16_t FossilSend(int16_t port, uint8_t b) {
    PlatformStart();
    CheckEndSignals();
    IdleActivity();
    if (LineServes(port)) {
        uint8_t out[3];
        LineTransmit(out, LineForm(b, out)); // queued: answers at once
    }
    return 0;
}

// What the queue takes before it must go to the line; on a telnet line every byte may be a
// doubled 0xFF, on a UTF-8 line three bytes of a glyph.
uint16_t FossilTransmitFree(int16_t port) {
    PlatformStart();
    if (!LineServes(port) || Line.HungUp) {
        return UINT16_MAX; // dropped, as FossilSend drops them
    }
    const size_t end = Line.TransmitHead + Line.TransmitCount;
    const size_t free = end < TransmitCapacity ? TransmitCapacity - end : 0;
    return static_cast<uint16_t>(Line.Utf8 ? free / 3 : TelnetLine.On ? free / 2 : free);
}

uint16_t FossilWriteBlock(int16_t port, const uint8_t* bytes, uint16_t n) {
    PlatformStart();
    CheckEndSignals();
    IdleActivity();
    const uint16_t free = FossilTransmitFree(port);
    const uint16_t take = n < free ? n : free;
    if (!LineServes(port) || Line.HungUp) {
        return take;
    }
    if (!TelnetLine.On && !Line.Utf8) {
        memcpy(Line.Transmit + Line.TransmitHead + Line.TransmitCount, bytes, take);
        Line.TransmitCount += take;
        return take;
    }
    uint8_t* out = Line.Transmit + Line.TransmitHead + Line.TransmitCount;
    for (uint16_t i = 0; i < take; ++i) {
        uint8_t form[3];
        const size_t k = LineForm(bytes[i], form);
        memcpy(out, form, k);
        out += k;
    }
    Line.TransmitCount = static_cast<size_t>(out - (Line.Transmit + Line.TransmitHead));
    return take;
}

void FossilSendUtf8(int16_t port, bool on) {
    PlatformStart();
    if (LineServes(port)) {
        Line.Utf8 = on;
    }
}

// How long one look for a byte in the waiting receive blocks before it looks again.
constexpr int ReceiveWaitMs = 250;

uint16_t FossilReceive(int16_t port) {
    PlatformStart();
    CheckEndSignals();
    TickCatchUp();
    IdleActivity();
    ConsoleFlush();
    if (!LineServes(port)) {
        PlatformFinishStart();
        return 0;
    }
    LineDrain(); // the door looks for input: what it sent goes out first
    PlatformFinishStart();
    // The driver's waiting form; the door asks only after a peek said a byte waits.
    while (!LineHasInput()) {
        pollfd p{Line.InFd, POLLIN, 0};
        poll(&p, 1, ReceiveWaitMs); // a signal cuts it short, and is looked at below
        CheckEndSignals();
    }
    LineInputLooked();
    if (Line.ReceivedCount == 0) {
        return 0; // hung up: nothing more will come
    }
    const uint8_t b = Line.Received[Line.ReceivedHead];
    ++Line.ReceivedHead;
    --Line.ReceivedCount;
    return b;
}

uint16_t FossilPeek(int16_t port) {
    PlatformStart();
    CheckEndSignals();
    TickCatchUp();
    ConsoleFlush();
    if (!LineServes(port)) {
        PlatformFinishStart();
        return FossilNothingWaiting;
    }
    LineDrain(); // the door looks for input: what it sent goes out first
    PlatformFinishStart();
    const bool waiting = LineHasInput();
    LineInputLooked();
    if (waiting) {
        IdleActivity(); // the kit looks at the local side once more before it reads
        return PeekAnswer();
    }
    if (!IdleProbeEmpty()) {
        return FossilNothingWaiting;
    }
    IdleBlock();
    CheckEndSignals();
    if (!LineHasInput()) {
        return FossilNothingWaiting;
    }
    // The byte that ended the wait is in the buffer now, no longer on the descriptor: the
    // looks that follow must not wait for it there.
    IdleActivity();
    return PeekAnswer();
}

// The status bits a FOSSIL driver gives: AL bit 3 is always set, bit 7 is the carrier; AH
// bit 0 says a byte waits, bit 5 that the transmit queue has room (it always has: a full
// one goes out at once), bit 6 that it is empty.
constexpr uint16_t StatusAlwaysSet = 0x0008;
constexpr uint16_t StatusByteWaiting = 0x0100;
constexpr uint16_t StatusTransmitterRoom = 0x2000;
constexpr uint16_t StatusTransmitterEmpty = 0x4000;

uint16_t FossilStatus(int16_t port) {
    PlatformStart();
    CheckEndSignals();
    if (!LineServes(port)) {
        return StatusAlwaysSet;
    }
    // Asked before every run the door sends: most answers come from what is known already.
    const bool queued = !Line.ModemLines && Line.TransmitCount > 0 && !Line.WrittenSinceLook;
    if (CarrierClockUs() - Line.CarrierSeenUs >=
        (queued ? CarrierRefreshQueuedUs : CarrierRefreshUs)) {
        LineLookAtCarrier();
    }
    uint16_t status = StatusAlwaysSet | StatusTransmitterRoom;
    if (Line.ReceivedCount > 0) {
        status |= StatusByteWaiting;
    }
    if (Line.TransmitCount == 0) {
        status |= StatusTransmitterEmpty;
    }
    if (!Line.HungUp && (!Line.ModemLines || Line.Dcd)) {
        status |= FossilCarrier;
    }
    return status;
}

// How often the flush looks at a line that still holds bytes the other side has not taken.
constexpr int FlushLookMs = 10;

// Waits up to waitMs for the other side to hang up. POLLHUP and POLLERR come whatever is
// asked; POLLRDHUP is a socket's peer closing, which shows even behind unread bytes.
static void LineWatchForHangUp(int waitMs) {
    pollfd p{Line.InFd, POLLRDHUP, 0};
    if (poll(&p, 1, waitMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        Line.HungUp = true;
    }
}

// Waits, within the end's bounds, until the line itself holds none of the bytes handed to
// it: a serial port's output queue is on the wire, a socket's send queue taken (by the peer
// program on a local socket, by the peer's system on TCP). A hang-up ends the wait at once.
// Where the line cannot say what it holds (a pipe, a pseudo-terminal), there is no wait.
static void LineWaitUntilSent() {
    const int64_t start = NowMs();
    int64_t moved = start;
    int left = -1;
    for (;;) {
        int held = 0;
        if (Line.HungUp || ioctl(Line.SendFd, TIOCOUTQ, &held) != 0 || held <= 0) {
            return;
        }
        const int64_t now = NowMs();
        if (held != left) {
            left = held;
            moved = now;
        }
        if (now - moved >= EndStallLimitMs || now - start >= EndDrainLimitMs) {
            return;
        }
        LineWatchForHangUp(FlushLookMs);
        CheckEndSignals();
    }
}

// Function 08h, "flush output buffer": returns once everything sent has left. Then the
// carrier is looked at for real, not as last known: a caller who hung up while the last
// bytes went out is found here, behind any bytes of the caller still unread.
void FossilFlush(int16_t port) {
    PlatformStart();
    CheckEndSignals();
    if (!LineServes(port)) {
        return;
    }
    LineFinish();
    LineWaitUntilSent();
    LineWatchForHangUp(0);
    LineLookAtCarrier();
}

void FossilDeinit(int16_t port) {
    PlatformStart();
    if (!LineServes(port)) {
        return;
    }
    ConsoleFinish(); // the local screen's bytes first, before the wait for a slow line
    LineFinish();    // handed over before the end: still the caller's, within the end's bound
    TerminalLeaveRaw(TerminalUser::Line);
    if (Line.OwnsSendFd) {
        close(Line.SendFd);
    }
    if (Line.OwnsFd) {
        close(Line.InFd);
    }
    Line.Open = false;
    Line.ReceivedHead = 0;
    Line.ReceivedCount = 0;
    Line.TransmitHead = 0;
    Line.TransmitCount = 0;
}
