// The floor the door is measured against: the least a program can do to echo a line.
// Plain mode sleeps in poll() until a byte comes and writes it straight back; with the
// argument "--busy" it spins on a non-blocking read instead, to show what a busy wait costs.
// "--screen FILE" first writes FILE's bytes in one write, as the least a program can do to
// show the door's first screen, then echoes as plain mode does. "--wall FILE" formats a
// QUARVEX.LIN's thirteen liners into one buffer (each row's cursor move, each colour change)
// and writes it: the least work of drawing a wall. A bench tool, not part of the door: it
// makes its own system calls.
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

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
static bool WriteAll(const unsigned char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = write(STDOUT_FILENO, bytes, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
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
    return WriteAll(buf, static_cast<size_t>(n));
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

// The whole of a small file, or nothing; its length.
static size_t ReadFile(const char* path, unsigned char* buf, size_t size) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return 0;
    }
    size_t got = 0;
    for (;;) {
        const ssize_t n = read(fd, buf + got, size - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    return got;
}

static unsigned char* Decimal(unsigned char* out, unsigned v) {
    if (v >= 10) {
        *out++ = static_cast<unsigned char>('0' + v / 10);
    }
    *out++ = static_cast<unsigned char>('0' + v % 10);
    return out;
}

// The wall as the door draws it: liner i's 70 cells from column 6 of row 8 + i, each
// colour change as ESC "[0;" (bold "1;") "3f;40m" before its cells, a control byte as a space.
static void DrawWall(const char* path) {
    constexpr int Cells = 70, Liners = 13, Record = 25 + 2 * Cells;
    // On the heap, so that the plain echo's memory, the floor of the memory figures, is
    // as it was.
    unsigned char* const wall = static_cast<unsigned char*>(malloc(Liners * Record));
    unsigned char* const out = static_cast<unsigned char*>(malloc(Liners * (8 + Cells * 14)));
    if (wall == nullptr || out == nullptr ||
        ReadFile(path, wall, Liners * Record) != Liners * Record) {
        return;
    }
    static const unsigned char ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    unsigned char* o = out;
    for (int i = 0; i < Liners; ++i) {
        const unsigned char* cells = wall + i * Record + 25;
        *o++ = 27;
        *o++ = '[';
        o = Decimal(o, static_cast<unsigned>(8 + i));
        *o++ = ';';
        *o++ = '6';
        *o++ = 'H';
        int running = -1;
        for (int j = 0; j < Cells; ++j) {
            const unsigned char ch = cells[2 * j];
            const unsigned char color = cells[2 * j + 1];
            if (color != running) {
                running = color;
                memcpy(o, "\x1b[0;", 4);
                o += 4;
                if (color > 7) {
                    *o++ = '1';
                    *o++ = ';';
                }
                *o++ = '3';
                *o++ = static_cast<unsigned char>('0' + ansi[color % 8]);
                memcpy(o, ";40m", 4);
                o += 4;
            }
            *o++ = ch < 32 || ch == 127 ? ' ' : ch;
        }
    }
    WriteAll(out, static_cast<size_t>(o - out));
}

int main(int argc, char** argv) {
    const bool busy = argc > 1 && strcmp(argv[1], "--busy") == 0;
    if (argc > 2 && strcmp(argv[1], "--wall") == 0) {
        DrawWall(argv[2]);
        return 0;
    }
    MakeRaw();
    if (argc > 2 && strcmp(argv[1], "--screen") == 0) {
        constexpr size_t Most = 1 << 21; // the bench's largest background, and more
        unsigned char* const screen = static_cast<unsigned char*>(malloc(Most));
        if (screen != nullptr) {
            WriteAll(screen, ReadFile(argv[2], screen, Most));
        }
    }
    if (busy) {
        EchoBusy();
    } else {
        EchoPolling();
    }
    RestoreTerm();
    return 0;
}
