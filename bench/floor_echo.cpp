// The floor the door is measured against: the least a program can do to echo a line.
// Plain mode sleeps in poll() until a byte comes and writes it straight back; with the
// argument "--busy" it spins on a non-blocking read instead, to show what a busy wait costs.
// A bench tool, not part of the door: it makes its own system calls.
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

static termios SavedTerm;
static bool TermSaved;

// Raw mode as the door sets it for its visit, so the two see the same line.
static void MakeRaw() {
    if (tcgetattr(STDIN_FILENO, &SavedTerm) != 0) {
        return;
    }
    TermSaved = true;
    termios raw = SavedTerm;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

static void RestoreTerm() {
    if (TermSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerm);
    }
}

// False when the other side is gone.
static bool WriteAll(const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = write(STDOUT_FILENO, bytes, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads what is there and echoes it; false at the end of the line (a read of 0, EIO).
// Nothing there yet (EAGAIN, only in busy mode) is not the end.
static bool EchoOnce() {
    unsigned char buf[4096];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
            return true;
        }
        return false;
    }
    if (n == 0) {
        return false;
    }
    return WriteAll(buf, static_cast<std::size_t>(n));
}

static void EchoPolling() {
    for (;;) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (!EchoOnce()) {
            return;
        }
    }
}

static void EchoBusy() {
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags < 0 || fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) < 0) {
        return;
    }
    while (EchoOnce()) {
    }
    fcntl(STDIN_FILENO, F_SETFL, flags);
}

int main(int argc, char** argv) {
    const bool busy = argc > 1 && std::strcmp(argv[1], "--busy") == 0;
    MakeRaw();
    if (busy) {
        EchoBusy();
    } else {
        EchoPolling();
    }
    RestoreTerm();
    return 0;
}
