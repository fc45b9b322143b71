// The child-process runner behind the pseudo-terminal tests: openpty, fork, the child's
// streams wired to the terminal or to pipes, and bounded reads and waits on the test's side.
#include "tests/pty/pty_child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ptytest {

// Where the child finds its report pipe and its go pipe.
constexpr int ReportFd = 3;
constexpr int GoFd = 4;

static void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

Child::~Child() {
    if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
    for (int* fd :
         {&Master, &Slave, &StdinWrite, &StdoutRead, &StderrRead, &ReportRead, &GoWrite}) {
        CloseFd(*fd);
    }
}

static void MakePipe(int (&fds)[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::abort();
    }
}

// Moves fd to a number of its own above the standard streams and the two pipes, so that
// the dup2 calls that follow cannot overwrite one another.
static int Lift(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD, 10); }

void Start(Child& child, const ChildOptions& options, const std::function<void()>& scenario) {
    const bool usesPty = options.Stdin == Stream::Pty || options.Stdout == Stream::Pty;
    if (usesPty) {
        if (openpty(&child.Master, &child.Slave, nullptr, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::abort();
        }
        fcntl(child.Master, F_SETFD, FD_CLOEXEC);
        fcntl(child.Slave, F_SETFD, FD_CLOEXEC);
        tcgetattr(child.Slave, &child.Initial);
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int report[2] = {-1, -1};
    int go[2] = {-1, -1};
    if (options.Stdin == Stream::Pipe)
        MakePipe(in);
    if (options.Stdout == Stream::Pipe)
        MakePipe(out);
    if (options.Stderr == Stream::Pipe)
        MakePipe(err);
    MakePipe(report);
    MakePipe(go);
    std::fflush(nullptr); // nothing of the test's buffered output may reach the child's
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::abort();
    }
    if (pid == 0) {
        const int slave = Lift(child.Slave);
        const int inR = Lift(in[0]);
        const int outW = Lift(out[1]);
        const int errW = Lift(err[1]);
        const int reportW = Lift(report[1]);
        const int goR = Lift(go[0]);
        const int passed = Lift(options.PassFd);
        if (usesPty) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
        }
        dup2(options.Stdin == Stream::Pty ? slave : inR, STDIN_FILENO);
        dup2(options.Stdout == Stream::Pty ? slave : outW, STDOUT_FILENO);
        if (options.Stderr == Stream::Pipe) {
            dup2(errW, STDERR_FILENO);
        }
        dup2(reportW, ReportFd);
        dup2(goR, GoFd);
        if (passed >= 0) {
            dup2(passed, PassedFd);
        }
        close_range(PassedFd + 1, ~0U, 0);
        if (passed < 0) {
            close(PassedFd);
        }
        for (const auto& [name, value] : options.Env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (options.AsNobody && getuid() == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(201);
            }
        }
        scenario();
        std::exit(200);
    }
    child.Pid = pid;
    CloseFd(in[0]);
    CloseFd(out[1]);
    CloseFd(err[1]);
    CloseFd(report[1]);
    CloseFd(go[0]);
    child.StdinWrite = in[1];
    child.StdoutRead = out[0];
    child.StderrRead = err[0];
    child.ReportRead = report[0];
    child.GoWrite = go[1];
}

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

static std::int64_t NowMs() { return MonotonicNs() / 1000000; }

long RunCount(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/schedstat");
    long long onCpu = 0;
    long long waiting = 0;
    long runs = -1;
    file >> onCpu >> waiting >> runs;
    return runs;
}

String255 S(const std::string& text) {
    String255 s{};
    StrStore(s, text);
    return s;
}

void SleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The kernel names the system call a thread is in (its number first, "running" when it is
// in none); the child is asleep in its wait when that is poll or ppoll and it is sleeping.
static bool SleepsInPoll(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    char stat[512] = {};
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        return false;
    }
    const std::size_t got = std::fread(stat, 1, sizeof stat - 1, f);
    std::fclose(f);
    const char* close = std::strrchr(stat, ')'); // the name in parentheses may hold anything
    if (got == 0 || close == nullptr || close[1] != ' ' || close[2] != 'S') {
        return false;
    }
    std::snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(pid));
    f = std::fopen(path, "r");
    if (f == nullptr) {
        return false;
    }
    long number = -1;
    const int read = std::fscanf(f, "%ld", &number);
    std::fclose(f);
    if (read != 1) {
        return false;
    }
#ifdef SYS_poll
    if (number == SYS_poll) {
        return true;
    }
#endif
    return number == SYS_ppoll;
}

bool WaitUntilPolling(const Child& child, int timeoutMs) {
    const std::int64_t deadline = NowMs() + timeoutMs;
    while (!SleepsInPoll(child.Pid)) {
        if (NowMs() > deadline) {
            return false;
        }
        SleepMs(1);
    }
    return true;
}

Exit Wait(Child& child, int timeoutMs) {
    Exit result;
    const std::int64_t deadline = NowMs() + timeoutMs;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(child.Pid, &status, WNOHANG, &usage);
        if (done == child.Pid) {
            break;
        }
        if (NowMs() > deadline) {
            kill(child.Pid, SIGKILL);
            wait4(child.Pid, &status, 0, &usage);
            child.Pid = -1;
            return result;
        }
        SleepMs(5);
    }
    child.Pid = -1;
    result.Exited = WIFEXITED(status);
    result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return result;
}

// Reads fd until the text holds needle (when one is given), holds limit bytes, the stream
// ends, or timeoutMs pass.
static std::string Read(int fd, std::string_view needle, std::size_t limit, int timeoutMs) {
    std::string text;
    const std::int64_t deadline = NowMs() + timeoutMs;
    while (fd >= 0 && text.size() < limit) {
        if (!needle.empty() && text.find(needle) != std::string::npos) {
            break;
        }
        const std::int64_t left = deadline - NowMs();
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        // Byte by byte while looking for a needle, so that nothing after it is taken.
        char buf[65536];
        const std::size_t room =
            limit - text.size() < sizeof buf ? limit - text.size() : sizeof buf;
        const ssize_t got = read(fd, buf, needle.empty() ? room : 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break; // the end of the stream, or EIO from a terminal whose last user left
        }
        text.append(buf, static_cast<std::size_t>(got));
    }
    return text;
}

constexpr std::size_t NoLimit = static_cast<std::size_t>(-1);

std::string ReadUntil(int fd, std::string_view needle, int timeoutMs) {
    return Read(fd, needle, NoLimit, timeoutMs);
}

std::string ReadAll(int fd, int timeoutMs) { return Read(fd, {}, NoLimit, timeoutMs); }

std::string ReadCount(int fd, std::size_t n, int timeoutMs) { return Read(fd, {}, n, timeoutMs); }

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

void Go(Child& child) { WriteAll(child.GoWrite, "g"); }

void Report(const std::string& line) {
    const std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t put = write(ReportFd, p, left);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
}

void AwaitGo() {
    // Bounded, so that a test that never says go does not leave the child behind.
    const std::int64_t deadline = NowMs() + 10000;
    for (;;) {
        pollfd p{GoFd, POLLIN, 0};
        const std::int64_t left = deadline - NowMs();
        if (left <= 0) {
            _exit(202);
        }
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0) {
            char c;
            if (read(GoFd, &c, 1) == 1) {
                return;
            }
            _exit(203);
        }
        if (r < 0 && errno != EINTR) {
            _exit(204);
        }
    }
}

PtyPair::PtyPair() {
    char name[128];
    if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::abort();
    }
    fcntl(Master, F_SETFD, FD_CLOEXEC);
    fcntl(Slave, F_SETFD, FD_CLOEXEC);
    Path = name;
}

void PtyPair::CloseMaster() { CloseFd(Master); }

PtyPair::~PtyPair() {
    CloseFd(Master);
    CloseFd(Slave);
}

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool IsRaw(const termios& t) {
    return (t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 &&
           (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) == 0 && (t.c_oflag & OPOST) == 0 &&
           (t.c_cflag & CSIZE) == CS8 && (t.c_cflag & PARENB) == 0;
}

termios SettingsOf(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

} // namespace ptytest
