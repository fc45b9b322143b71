// The terminals held in raw mode for the visit: standard input, standard output when it is
// another terminal, and a line device. Each is saved once, when its first user puts it in
// raw mode, and put back when its last user lets go of it or when the program ends.
// The settings are read and written with the kernel's own record (TCGETS2, TCSETS2): glibc's
// tcsetattr reads them before and after each change, three calls where one does.
#include <asm/termbits.h>
#include <errno.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#ifndef TCGETS2
#include <asm/ioctls.h> // a C library whose own list of requests stops short of these
#endif

#include "door/platform/platform_linux.h"

struct RawTerminal {
    bool InUse;
    dev_t Device;
    int SavedFrom; // the descriptor its settings were read through
    termios2 Saved;
    uint8_t Users;                 // one bit per TerminalUser
    int Fd[TerminalUserCount + 1]; // by TerminalUser, valid where its bit is set
};

// Standard input, standard output when it is another terminal, and a line device.
constexpr size_t RawTerminalCount = 3;
// Page-aligned, and the last such record in the link's order (the linker sorts the records
// by alignment, widest first): the small records every visit writes follow it on its page,
// which every visit writes anyway, and not on the page of a record only telnet uses.
alignas(4096) static RawTerminal RawTerminals[RawTerminalCount];

static uint8_t UserBit(TerminalUser user) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(user));
}

// The request in the type the C library's ioctl declares: glibc's takes an unsigned long,
// musl's an int, and TCGETS2 does not fit an int's positive half. The kernel reads the
// request's low 32 bits either way.
template <typename Request> static Request RequestTypeOf(int (*)(int, Request, ...));
using IoctlRequest = decltype(RequestTypeOf(&ioctl));

// At once, as tcsetattr's TCSANOW: the kernel takes the settings whole or answers why not.
static bool SetTerminal(int fd, const termios2& settings) {
    int r;
    do {
        r = ioctl(fd, static_cast<IoctlRequest>(TCSETS2), &settings);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

static bool GetTerminal(int fd, termios2& settings) {
    int r;
    do {
        r = ioctl(fd, static_cast<IoctlRequest>(TCGETS2), &settings);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// Raw for a door: every byte as typed, nothing added on output. The speed and the flow
// control (IXON, IXOFF, CRTSCTS) stay as the BBS left them.
static void MakeRaw(termios2& t) {
    // Input: IGNBRK and BRKINT off, so a break reads as a 0 byte and raises no SIGINT;
    // PARMRK off, so no byte is doubled or prefixed; ISTRIP off, so the 8th bit (code page
    // 437's frame and block glyphs) survives; INLCR, IGNCR and ICRNL off, so Enter reads as
    // the CR the door waits for and LF as LF; INPCK off, so no parity check drops a byte.
    t.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK);
    // Output: OPOST off, so the screen gets the door's bytes as sent (no LF to CR LF); the
    // door writes its own CR LF pairs and cursor moves.
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Local: ECHO and ECHONL off, as the door echoes what it takes; ICANON off, so a byte is
    // read as it is typed, not at the end of a line; ISIG off, so Ctrl-C and Ctrl-\ arrive
    // as bytes (typed at the local keyboard they end the visit through the door's own
    // ending, which puts the terminal back); IEXTEN off, so Ctrl-V and Ctrl-O are bytes too.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Control: 8 data bits, no parity bit, for the full byte range.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1; // a read waits for one byte; the probes poll before they read
    t.c_cc[VTIME] = 0;
}

// A terminal is a character device whose settings can be read: the device number finds one
// already held (standard output on the same terminal as standard input) without asking it
// again, and reading the settings to save them is the test for the rest.
bool TerminalEnterRaw(int fd, TerminalUser user) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const auto u = static_cast<size_t>(user);
    for (RawTerminal& t : RawTerminals) {
        if (t.InUse && t.Device == st.st_rdev) {
            t.Users = static_cast<uint8_t>(t.Users | UserBit(user));
            t.Fd[u] = fd;
            return true;
        }
    }
    for (RawTerminal& t : RawTerminals) {
        if (t.InUse) {
            continue;
        }
        if (!GetTerminal(fd, t.Saved)) {
            return false;
        }
        termios2 raw = t.Saved;
        MakeRaw(raw);
        if (!SetTerminal(fd, raw)) {
            return false;
        }
        t.InUse = true;
        t.Device = st.st_rdev;
        t.SavedFrom = fd;
        t.Users = UserBit(user);
        t.Fd[u] = fd;
        return true;
    }
    return false;
}

// The slave sides of the kernel's pseudo-terminals have these major numbers (the Unix98
// ones, 136 to 143); their driver has no modem lines.
constexpr unsigned PseudoTerminalMajorFirst = 136;
constexpr unsigned PseudoTerminalMajorLast = 143;

bool TerminalIsPseudo(int fd) {
    for (const RawTerminal& t : RawTerminals) {
        if (t.InUse && t.SavedFrom == fd) {
            const unsigned m = major(t.Device);
            return m >= PseudoTerminalMajorFirst && m <= PseudoTerminalMajorLast;
        }
    }
    return false;
}

void TerminalLeaveRaw(TerminalUser user) {
    const auto u = static_cast<size_t>(user);
    for (RawTerminal& t : RawTerminals) {
        if (!t.InUse || (t.Users & UserBit(user)) == 0) {
            continue;
        }
        t.Users = static_cast<uint8_t>(t.Users & ~UserBit(user));
        if (t.Users == 0) {
            SetTerminal(t.Fd[u], t.Saved);
            t.InUse = false;
        }
    }
}

void TerminalRestoreAll() {
    for (RawTerminal& t : RawTerminals) {
        if (!t.InUse) {
            continue;
        }
        for (size_t u = 1; u <= TerminalUserCount; ++u) {
            if ((t.Users & (1u << u)) != 0) {
                SetTerminal(t.Fd[u], t.Saved);
                break;
            }
        }
        t.InUse = false;
        t.Users = 0;
    }
}
