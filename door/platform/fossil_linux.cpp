// The serial driver's six functions on Linux. The line behind port p is what FOSSIL_COM<p+1>
// names (a device path, by default /dev/ttyS<p>; "stdio"; "fd:N"), read through a small
// receive buffer so that a peek or a status never takes a byte from the door. The carrier
// is the DCD line where the device has modem lines, else the other side not having hung up.
// A send to a dead line drops the byte: it never blocks for good, spins or kills the door.
#include "door/platform/fossil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/platform/platform_linux.h"

// ---------------------------------------------------------------------------------------
// The line

constexpr std::size_t ReceiveCapacity = 64;

struct LineRecord {
    bool Open;
    bool EverOpened;
    bool Stdio; // once true, stays true: the console keeps quiet for the rest of the run
    std::int16_t Port;
    int InFd;
    int OutFd;
    bool OwnsFd;     // opened here, closed by FossilDeinit
    bool ModemLines; // the device answers TIOCMGET: the carrier is its DCD line
    bool HungUp;
    std::uint8_t Received[ReceiveCapacity];
    std::size_t ReceivedHead;
    std::size_t ReceivedCount;
};

static LineRecord Line;

bool LineWasOpened() { return Line.EverOpened; }
bool LineIsStdio() { return Line.Stdio; }
int LineWaitFd() { return Line.Open && !Line.HungUp ? Line.InFd : -1; }

static bool LineServes(std::int16_t port) { return Line.Open && Line.Port == port; }

static bool HasModemLines(int fd) {
    int bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0;
}

// ---------------------------------------------------------------------------------------
// The kinds of line: each opener fills Line's descriptors, or answers why it cannot.

// A serial port or a pseudo-terminal, opened without becoming our controlling terminal and
// without waiting for a carrier.
static const char* OpenDevice(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::strerror(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        close(fd);
        return "not a character device";
    }
    TerminalEnterRaw(fd, TerminalUser::Line);
    Line.InFd = fd;
    Line.OutFd = fd;
    Line.OwnsFd = true;
    Line.ModemLines = HasModemLines(fd);
    return nullptr;
}

// The door's own standard input and output, the pseudo-terminal the BBS gave it.
static const char* OpenStdio(const char*) {
    if (fcntl(STDIN_FILENO, F_GETFL) < 0 || fcntl(STDOUT_FILENO, F_GETFL) < 0) {
        return std::strerror(EBADF);
    }
    TerminalEnterRaw(STDIN_FILENO, TerminalUser::Line);
    TerminalEnterRaw(STDOUT_FILENO, TerminalUser::Line); // nothing new when it is the same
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
    const long fd = std::strtol(number, &end, 10);
    if (end == number || *end != '\0' || errno != 0 || fd < 0 || fd > 65535) {
        return "not a descriptor number";
    }
    const int flags = fcntl(static_cast<int>(fd), F_GETFL);
    if (flags < 0) {
        return std::strerror(errno);
    }
    if ((flags & O_ACCMODE) != O_RDWR) {
        return "not open for reading and writing";
    }
    TerminalEnterRaw(static_cast<int>(fd), TerminalUser::Line);
    Line.InFd = static_cast<int>(fd);
    Line.OutFd = static_cast<int>(fd);
    Line.OwnsFd = false;
    Line.ModemLines = HasModemLines(static_cast<int>(fd));
    return nullptr;
}

struct LineKind {
    const char* Name;
    bool Prefix; // the name is followed by the kind's argument
    const char* (*Open)(const char* argument);
};

// The first row whose name fits wins; anything else is a device path.
constexpr LineKind LineKinds[] = {
    {"stdio", false, OpenStdio     },
    {"fd:",   true,  OpenDescriptor},
};

static const LineKind& LineKindAt(std::size_t i) { return LineKinds[i - 1]; }

static const char* OpenLine(const char* value) {
    for (std::size_t i = 1; i <= std::size(LineKinds); ++i) {
        const LineKind& kind = LineKindAt(i);
        const std::size_t len = std::strlen(kind.Name);
        if (kind.Prefix ? std::strncmp(value, kind.Name, len) == 0
                        : std::strcmp(value, kind.Name) == 0) {
            return kind.Open(value + (kind.Prefix ? len : 0));
        }
    }
    return OpenDevice(value);
}

// The one line for the sysop's log: which port, what backs it, why it failed, what to set.
static void ReportOpenFailure(int com, const char* value, bool fromEnvironment, const char* why) {
    char text[512];
    const int len = std::snprintf(
        text, sizeof text,
        "COM%d: cannot open %.200s (%s FOSSIL_COM%d): %s; set FOSSIL_COM%d to the caller's "
        "line: a device path, stdio or fd:N\n",
        com, value, fromEnvironment ? "from" : "no", com, why, com);
    if (len <= 0) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(len) < sizeof text
                              ? static_cast<std::size_t>(len)
                              : sizeof text - 1;
    while (write(STDERR_FILENO, text, n) < 0 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------------------------------
// Receiving

// Takes into the receive buffer what the line has, without waiting; notes a hang-up.
static void LineFill() {
    if (!Line.Open || Line.HungUp) {
        return;
    }
    if (Line.ReceivedHead > 0) {
        std::memmove(Line.Received, Line.Received + Line.ReceivedHead, Line.ReceivedCount);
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
            Line.ReceivedCount += static_cast<std::size_t>(got);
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

static std::uint16_t PeekAnswer() {
    return Line.ReceivedCount > 0 ? Line.Received[Line.ReceivedHead] : 0;
}

// ---------------------------------------------------------------------------------------
// Sending

// A line that takes nothing for this long counts as gone.
constexpr int SendStallLimitMs = 30000;

static std::int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Every byte that leaves for the caller goes through here.
static void LineTransmit(const std::uint8_t* bytes, std::size_t n) {
    std::int64_t deadline = NowMs() + SendStallLimitMs;
    while (n > 0 && !Line.HungUp) {
        const std::int64_t left = deadline - NowMs();
        if (left <= 0) {
            Line.HungUp = true;
            return;
        }
        pollfd p{Line.OutFd, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue; // the time left decides
        }
        if ((p.revents & POLLOUT) == 0) {
            Line.HungUp = true; // POLLHUP, POLLERR or POLLNVAL without room to write
            return;
        }
        const ssize_t put = write(Line.OutFd, bytes, n);
        if (put > 0) {
            bytes += put;
            n -= static_cast<std::size_t>(put);
            deadline = NowMs() + SendStallLimitMs;
        } else if (put < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        } else {
            Line.HungUp = true; // EPIPE, EIO, ECONNRESET: the byte is dropped
        }
    }
}

// ---------------------------------------------------------------------------------------
// The six functions

std::uint16_t FossilInit(std::int16_t port) {
    PlatformStart();
    CheckEndSignals();
    if (LineServes(port)) {
        return FossilReadyAnswer;
    }
    if (Line.Open) {
        FossilDeinit(Line.Port);
    }
    const int com = port + 1;
    char variable[24];
    std::snprintf(variable, sizeof variable, "FOSSIL_COM%d", com);
    const char* value = std::getenv(variable);
    const bool fromEnvironment = value != nullptr && *value != '\0';
    char device[24];
    if (!fromEnvironment) {
        std::snprintf(device, sizeof device, "/dev/ttyS%d", port);
        value = device;
    }
    const char* why = port < 0 ? "no such port" : OpenLine(value);
    if (why != nullptr) {
        ReportOpenFailure(com, value, fromEnvironment, why);
        return 0;
    }
    Line.Open = true;
    Line.EverOpened = true;
    Line.Port = port;
    Line.HungUp = false;
    Line.ReceivedHead = 0;
    Line.ReceivedCount = 0;
    return FossilReadyAnswer;
}

std::uint16_t FossilSend(std::int16_t port, std::uint8_t b) {
    PlatformStart();
    CheckEndSignals();
    IdleActivity();
    if (LineServes(port)) {
        LineTransmit(&b, 1);
    }
    return 0;
}

// How long one look for a byte in the waiting receive blocks before it looks again.
constexpr int ReceiveWaitMs = 250;

std::uint16_t FossilReceive(std::int16_t port) {
    PlatformStart();
    CheckEndSignals();
    IdleActivity();
    if (!LineServes(port)) {
        return 0;
    }
    // The driver's waiting form; the door asks only after a peek said a byte waits.
    while (!LineHasInput()) {
        pollfd p{Line.InFd, POLLIN, 0};
        poll(&p, 1, ReceiveWaitMs); // a signal cuts it short, and is looked at below
        CheckEndSignals();
    }
    if (Line.ReceivedCount == 0) {
        return 0; // hung up: nothing more will come
    }
    const std::uint8_t b = Line.Received[Line.ReceivedHead];
    ++Line.ReceivedHead;
    --Line.ReceivedCount;
    return b;
}

std::uint16_t FossilPeek(std::int16_t port) {
    PlatformStart();
    CheckEndSignals();
    if (!LineServes(port)) {
        return FossilNothingWaiting;
    }
    if (LineHasInput()) {
        IdleActivity(); // the kit looks at the local side once more before it reads
        return PeekAnswer();
    }
    if (!IdleProbeEmpty()) {
        return FossilNothingWaiting;
    }
    IdleBlock();
    CheckEndSignals();
    return LineHasInput() ? PeekAnswer() : FossilNothingWaiting;
}

// The status bits a FOSSIL driver gives: AL bit 3 is always set, bit 7 is the carrier; AH
// bit 0 says a byte waits, bits 5 and 6 that the transmitter has room and is empty.
constexpr std::uint16_t StatusAlwaysSet = 0x0008;
constexpr std::uint16_t StatusByteWaiting = 0x0100;
constexpr std::uint16_t StatusTransmitterEmpty = 0x6000;

std::uint16_t FossilStatus(std::int16_t port) {
    PlatformStart();
    CheckEndSignals();
    if (!LineServes(port)) {
        return StatusAlwaysSet;
    }
    LineFill(); // a hang-up shows here; the bytes stay for the door
    std::uint16_t status = StatusAlwaysSet | StatusTransmitterEmpty;
    if (Line.ReceivedCount > 0) {
        status |= StatusByteWaiting;
    }
    bool carrier = !Line.HungUp;
    int bits = 0;
    if (carrier && Line.ModemLines && ioctl(Line.InFd, TIOCMGET, &bits) == 0) {
        carrier = (bits & TIOCM_CAR) != 0;
    }
    if (carrier) {
        status |= FossilCarrier;
    }
    return status;
}

void FossilDeinit(std::int16_t port) {
    PlatformStart();
    if (!LineServes(port)) {
        return;
    }
    TerminalLeaveRaw(TerminalUser::Line);
    if (Line.OwnsFd) {
        close(Line.InFd);
    }
    Line.Open = false;
    Line.ReceivedHead = 0;
    Line.ReceivedCount = 0;
}
