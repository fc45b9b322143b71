// Runs a scenario of real platform calls in a child process whose standard input and output
// are a pseudo-terminal (or pipes), while the test plays the terminal, the caller and the
// BBS from the other ends. Every wait is bounded: a child that outlives its time is killed
// and the test fails instead of hanging.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <utility>
#include <vector>

#include "door/counted_string.h"
#include "tests/common/escaped.h"

namespace ptytest {

enum class Stream { Pty, Pipe, Inherit };

struct ChildOptions {
    Stream Stdin = Stream::Pty;
    Stream Stdout = Stream::Pty;
    Stream Stderr = Stream::Inherit;
    std::vector<std::pair<std::string, std::string>> Env;
    bool AsNobody = false; // drop root, so that permissions count
    int PassFd = -1;       // handed to the child as descriptor PassedFd
};

// The number a descriptor handed over with PassFd has in the child.
constexpr int PassedFd = 5;

struct Exit {
    bool Exited = false; // false: killed on time-out or by a signal
    int Code = -1;
    int Signal = 0;
    double CpuSeconds = 0;
};

// One child and the test's ends of its streams (-1 where there is none).
struct Child {
    pid_t Pid = -1;
    int Master = -1;     // the terminal's side of the child's pseudo-terminal
    int Slave = -1;      // kept open here, to read the terminal's settings
    int StdinWrite = -1; // Stdin == Pipe
    int StdoutRead = -1; // Stdout == Pipe
    int StderrRead = -1; // Stderr == Pipe
    int ReportRead = -1; // the lines the scenario sends with Report()
    int GoWrite = -1;    // the scenario waits in AwaitGo() for a byte here
    termios Initial{};   // the terminal's settings before the child started
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();
};

// Starts scenario in a child. A scenario that returns instead of ending exits with 200.
void Start(Child& child, const ChildOptions& options, const std::function<void()>& scenario);
// Waits for the child's end; kills it after timeoutMs.
Exit Wait(Child& child, int timeoutMs = 5000);

// Reads fd until the text holds needle, the stream ends, or timeoutMs pass.
std::string ReadUntil(int fd, std::string_view needle, int timeoutMs = 3000);
// Reads fd until the stream ends or timeoutMs pass.
std::string ReadAll(int fd, int timeoutMs = 3000);
// Reads fd until it has n bytes, the stream ends, or timeoutMs pass.
std::string ReadCount(int fd, std::size_t n, int timeoutMs = 3000);
void WriteAll(int fd, std::string_view bytes);
// Waits until the child sleeps in poll(): it has reached a wait for input (and not merely
// the report before it). False when timeoutMs pass first.
bool WaitUntilPolling(const Child& child, int timeoutMs = 3000);
// Lets the scenario past its next AwaitGo().
void Go(Child& child);
void SleepMs(int ms);

// In the child: one line to the test, and a wait for its go.
void Report(const std::string& line);
void AwaitGo();

// A second pseudo-terminal for a line device, named by its slave's path.
struct PtyPair {
    int Master = -1;
    int Slave = -1;
    std::string Path;
    PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    ~PtyPair();
    void CloseMaster();
};

// The terminal settings a test compares: flags, control characters and speeds.
bool SameSettings(const termios& a, const termios& b);
// What raw mode means here: no echo, no line editing, no signal characters, no CR/LF
// translation either way, 8 bits.
bool IsRaw(const termios& t);
termios SettingsOf(int fd);

// Bytes as readable text (tests/common/escaped.h).
using testbytes::Escaped;

// The monotonic clock the platform measures its waits and ticks on, in nanoseconds.
long long MonotonicNs();
// Times the process was put on a processor: one for each wake-up of a sleeping process.
long RunCount(pid_t pid);
// A counted string holding text, for the platform's file calls.
String255 S(const std::string& text);

// ESC "[0;1;31m" light red, then the bullet: what the kit sends when the caller's time is up.
inline const std::string TimeUpMessage = "\x1b[0;1;31m\xfe BUMMER! Time is up.....\r\n";

} // namespace ptytest
