// The line driver's transmit queue over real lines (a pseudo-terminal device, the door's own
// terminal, its own pipes, an inherited socket): every byte in its order across drains, the
// points where the queue goes out, the guards of the real kit's SendChar (time up, a lost
// carrier) with bytes queued around them, and the bounded wait at the end for a caller who
// stopped reading.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "door/door_state.h"
#include "door/output.h"
#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/fossil.h"
#include "tests/pty/pty_child.h"

using namespace ptytest;

namespace {

// ESC "[0m" ESC "[2J" ESC "[H": what OpenPort sends first.
const std::string Clear = "\x1b[0m\x1b[2J\x1b[H";
// ESC "[0;1;31m" light red, then the bullet.
const std::string CarrierLost = "\x1b[0;1;31m\xfe CARRIER LOST!!!\x1b[0m";

// The transmit queue and the screen's buffer hold this many bytes before they go out of
// themselves.
constexpr std::size_t QueueBytes = 16384;

// What stands behind FOSSIL_COM1, and where the test plays the caller.
enum class Kind { Device, Stdio, StdioPipes, Socket };

std::string KindName(Kind k) {
    switch (k) {
    case Kind::Device: return "Device";
    case Kind::Stdio: return "Stdio";
    case Kind::StdioPipes: return "StdioPipes";
    case Kind::Socket: return "Socket";
    }
    return "?";
}

struct Caller {
    Kind K;
    PtyPair Pty; // the line device (Device only)
    int Sockets[2] = {-1, -1};
    int ClosedFd = -1;
    ChildOptions Options;

    explicit Caller(Kind k) : K(k) {
        switch (k) {
        case Kind::Device:
            Options.Stdin = Stream::Pipe;
            Options.Stdout = Stream::Pipe; // the local screen
            Options.Env = {
                {"FOSSIL_COM1", Pty.Path}
            };
            break;
        case Kind::Stdio:
            Options.Env = {
                {"FOSSIL_COM1", "stdio"}
            };
            break;
        case Kind::StdioPipes:
            Options.Stdin = Stream::Pipe;
            Options.Stdout = Stream::Pipe;
            Options.Env = {
                {"FOSSIL_COM1", "stdio"}
            };
            break;
        case Kind::Socket:
            Options.Stdin = Stream::Pipe;
            Options.Stdout = Stream::Pipe;
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Sockets);
            Options.PassFd = Sockets[1];
            Options.Env = {
                {"FOSSIL_COM1", "fd:" + std::to_string(PassedFd)}
            };
            break;
        }
        Options.Stderr = Stream::Pipe;
    }
    ~Caller() {
        for (int fd : Sockets) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    void Started() {
        if (Sockets[1] >= 0) {
            close(Sockets[1]);
            Sockets[1] = -1;
        }
    }
    // Where the caller reads what the door sends.
    int ReadFd(const Child& child) const {
        switch (K) {
        case Kind::Device: return Pty.Master;
        case Kind::Stdio: return child.Master;
        case Kind::StdioPipes: return child.StdoutRead;
        case Kind::Socket: return Sockets[0];
        }
        return -1;
    }
    // The local screen, where the door has one of its own.
    bool HasScreen() const { return K == Kind::Device || K == Kind::Socket; }
    int ScreenFd(const Child& child) const { return HasScreen() ? child.StdoutRead : -1; }
    void HangUp(Child& child) {
        switch (K) {
        case Kind::Device: Pty.CloseMaster(); break;
        case Kind::Stdio:
            close(child.Master);
            child.Master = -1;
            break;
        case Kind::StdioPipes:
            close(child.StdoutRead);
            child.StdoutRead = -1;
            close(child.StdinWrite);
            child.StdinWrite = -1;
            break;
        case Kind::Socket:
            close(Sockets[0]);
            Sockets[0] = -1;
            break;
        }
    }
    // A second, non-blocking way into the bytes bound for the caller, from the door's side of
    // a terminal: the test fills the caller's buffer through it. Its own open, so the door's
    // descriptors keep their flags.
    int OpenFiller(const Child& child) const {
        const std::string path = K == Kind::Device ? Pty.Path : std::string(ptsname(child.Master));
        return open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
};

std::string NameOf(const ::testing::TestParamInfo<Kind>& p) { return KindName(p.param); }
void PrintTo(Kind k, std::ostream* os) { *os << KindName(k); }

// The n bytes a test expects, and whatever follows them within a short look: a stream that
// holds more than it should shows it.
std::string ReadStream(int fd, std::size_t n, int timeoutMs) {
    std::string text = ReadCount(fd, n, timeoutMs);
    return text.size() < n ? text : text + ReadCount(fd, 1, 100);
}

// Empty when got is want; otherwise where and how they first part, in a line short enough
// for a failure message about a stream of hundreds of kilobytes.
std::string Difference(const std::string& want, const std::string& got) {
    std::size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) {
        ++i;
    }
    if (i == want.size() && i == got.size()) {
        return "";
    }
    const auto around = [i](const std::string& s) {
        const std::size_t from = i < 8 ? 0 : i - 8;
        return Escaped(s.substr(from, 24));
    };
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(want.size()) +
           " (got " + std::to_string(got.size()) + "): want \"" + around(want) + "\" got \"" +
           around(got) + "\"";
}

double MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// A door's visit as far as these tests need one: the kit's state, its end handler and the
// line opened by OpenPort, which sends the clear-screen sequence through SendChar.
void OpenDoor() {
    DoorInit();
    OpenPort(1);
}

// ---------------------------------------------------------------------------------------
// Every byte, in order, across every kind of drain

class Queue : public ::testing::TestWithParam<Kind> {};

TEST_P(Queue, KeepsEveryByteInOrderAcrossDrains) {
    // Every byte value, NUL and 0xFF among them, in a stream many queues long; the door
    // looks for input, waits or asks the status at random points between them.
    std::mt19937 rng(20261222);
    std::string stream(300000, '\0');
    for (char& c : stream) {
        c = static_cast<char>(rng() & 0xFF);
    }
    Caller caller(GetParam());
    Child child;
    Start(child, caller.Options, [&stream] {
        if (FossilInit(0) != FossilReadyAnswer) {
            Halt(1);
        }
        std::mt19937 when(7);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
        for (std::size_t i = 0; i < stream.size();) {
            // Byte by byte, or a run of what the queue takes now without waiting.
            const std::size_t left = stream.size() - i;
            std::size_t run = when() % 4 == 0 ? 1 + when() % 3000 : 0;
            run = run < left ? run : left;
            const std::uint16_t free = FossilTransmitFree(0);
            run = run < free ? run : free;
            if (run == 0) {
                FossilSend(0, bytes[i++]);
            } else if (FossilWriteBlock(0, bytes + i, static_cast<std::uint16_t>(run)) == run) {
                i += run;
            } else {
                Halt(2); // the block took less than the room it was given
            }
            switch (when() % 97) {
            case 0: FossilPeek(0); break;
            case 1: DelayMs(0); break;
            case 2: ConsoleKeyWaiting(); break;
            case 3: FossilStatus(0); break;
            default: break;
            }
        }
        FossilDeinit(0);
        Halt(0);
    });
    caller.Started();
    const std::string got = ReadStream(caller.ReadFd(child), stream.size(), 10000);
    EXPECT_EQ(Difference(stream, got), "");
    EXPECT_EQ(Wait(child).Code, 0);
}

// ---------------------------------------------------------------------------------------
// Where the queue goes out: the caller sees the bytes while the door is still waiting there

struct DrainCase {
    const char* Name;
    std::size_t Count; // bytes sent, to the line and to the local screen
    std::size_t Seen;  // of which the caller and the screen must have them before "go"
    std::function<void()> Look;
};

void PrintTo(const DrainCase& c, std::ostream* os) { *os << c.Name; }

class DrainPoint : public ::testing::TestWithParam<DrainCase> {};

TEST_P(DrainPoint, SendsWhatWaitsBeforeTheDoorGoesOn) {
    const DrainCase& c = GetParam();
    std::string sent;
    for (std::size_t i = 0; i < c.Count; ++i) {
        sent += static_cast<char>('a' + i % 26);
    }
    Caller caller(Kind::Device);
    Child child;
    Start(child, caller.Options, [&c, &sent] {
        if (FossilInit(0) != FossilReadyAnswer) {
            Halt(1);
        }
        for (const char b : sent) {
            ConsoleWriteByte(static_cast<std::uint8_t>(b));
            FossilSend(0, static_cast<std::uint8_t>(b));
        }
        if (c.Look) {
            c.Look();
        }
        Report("looked");
        AwaitGo(); // the door stays here until the test has looked at both sides
        Halt(0);
    });
    // The caller reads as the bytes come (a full queue is more than a terminal holds unread),
    // all while the door has not been let go.
    const std::string want = sent.substr(0, c.Seen);
    EXPECT_EQ(Difference(want, ReadCount(caller.ReadFd(child), c.Seen, 3000)), "") << "line";
    EXPECT_EQ(Difference(want, ReadCount(caller.ScreenFd(child), c.Seen, 3000)), "") << "screen";
    ASSERT_EQ(ReadUntil(child.ReportRead, "looked\n"), "looked\n");
    Go(child);
    EXPECT_EQ(Wait(child).Code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, DrainPoint,
    ::testing::Values(DrainCase{"Peek", 3, 3, [] { FossilPeek(0); }},
                      DrainCase{"Delay", 3, 3, [] { DelayMs(1); }},
                      DrainCase{"LocalKeyTest", 3, 3, [] { ConsoleKeyWaiting(); }},
                      // A full queue and a full screen buffer go out of themselves.
                      DrainCase{"Full", QueueBytes + 904, QueueBytes, nullptr}),
    [](const ::testing::TestParamInfo<DrainCase>& p) { return std::string(p.param.Name); });

// ---------------------------------------------------------------------------------------
// Time up between two bytes

struct TimeUpCase {
    const char* Name;
    std::size_t At; // the byte SendChar has in hand when the time is up
};

void PrintTo(const TimeUpCase& c, std::ostream* os) { *os << c.Name; }

class TimeUpInQueue : public ::testing::TestWithParam<TimeUpCase> {};

TEST_P(TimeUpInQueue, NothingAfterItReachesTheCallerButTheTimeUpLineDoes) {
    const std::size_t at = GetParam().At;
    std::string text;
    for (std::size_t i = 0; text.size() < at + 3000; ++i) {
        text += std::to_string(i) + ' ';
    }
    Caller caller(Kind::Device);
    Child child;
    Start(child, caller.Options, [&text, at] {
        OpenDoor();
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i == at) {
                DoorState.TimeUp = true; // as the tick would set it between two bytes
            }
            SendChar(static_cast<std::uint8_t>(text[i]));
        }
        Halt(99); // the guard let the rest through
    });
    // Read while the door runs: a few queues are more than a terminal holds unread.
    const std::string caller_sees = Clear + text.substr(0, at) + TimeUpMessage;
    EXPECT_EQ(Difference(caller_sees, ReadStream(caller.ReadFd(child), caller_sees.size(), 5000)),
              "");
    const Exit end = Wait(child);
    EXPECT_EQ(end.Code, 0);
    // The byte in hand was shown on the local screen, never sent.
    const std::string screen_sees = Clear + text.substr(0, at + 1) + TimeUpMessage;
    EXPECT_EQ(Difference(screen_sees, ReadAll(caller.ScreenFd(child), 2000)), "");
}

INSTANTIATE_TEST_SUITE_P(Points, TimeUpInQueue,
                         // With the 11 bytes of the clear before it, byte QueueBytes - 11 is the
                         // first after a full queue.
                         ::testing::Values(TimeUpCase{"SecondByte", 1},
                                           TimeUpCase{"LastToFillTheQueue", QueueBytes - 12},
                                           TimeUpCase{"FirstAfterAFullQueue", QueueBytes - 11},
                                           TimeUpCase{"ThirdQueue", 2 * QueueBytes + 808}),
                         [](const ::testing::TestParamInfo<TimeUpCase>& p) {
                             return std::string(p.param.Name);
                         });

// ---------------------------------------------------------------------------------------
// A lost carrier

class HangUp : public ::testing::TestWithParam<Kind> {};

// The caller reads nothing until the line and the queue are full, then hangs up while the
// door waits for room. On the door's own terminal the hang-up also comes as SIGHUP, which
// must end that wait too.
TEST_P(HangUp, WhileTheQueueIsFullEndsTheVisitWithCodeZero) {
    Caller caller(GetParam());
    Child child;
    const bool screen = caller.HasScreen();
    Start(child, caller.Options, [screen] {
        if (screen) { // nobody reads it here: let it take everything
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            close(null);
        }
        OpenDoor();
        for (int i = 0; i < 20'000'000; ++i) {
            SendChar(static_cast<std::uint8_t>('0' + i % 10));
        }
        Halt(99);
    });
    caller.Started();
    SleepMs(300);
    caller.HangUp(child);
    const auto hungUp = std::chrono::steady_clock::now();
    const Exit end = Wait(child, 5000);
    EXPECT_TRUE(end.Exited) << "signal " << end.Signal;
    EXPECT_EQ(end.Code, 0);
    // The kit waits one second after its message; the rest is the driver noticing.
    EXPECT_LT(MsSince(hungUp), 3000);
}

// A door that only asks the status, sending nothing, still sees the hang-up soon. (The
// door's own terminal is left out: its hang-up comes as SIGHUP, which ends the visit first.)
class StatusHangUp : public ::testing::TestWithParam<Kind> {};

TEST_P(StatusHangUp, IsSeenByTheStatusAloneWithinItsRefresh) {
    Caller caller(GetParam());
    Child child;
    Start(child, caller.Options, [] {
        if (FossilInit(0) != FossilReadyAnswer) {
            Halt(1);
        }
        Report("open");
        while ((FossilStatus(0) & FossilCarrier) != 0) {
        }
        Report("lost");
        Halt(0);
    });
    caller.Started();
    ASSERT_EQ(ReadUntil(child.ReportRead, "open\n"), "open\n");
    SleepMs(50);
    caller.HangUp(child);
    const auto hungUp = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadUntil(child.ReportRead, "lost\n", 3000), "lost\n");
    EXPECT_LT(MsSince(hungUp), 500); // a few milliseconds, with room for a loaded machine
    EXPECT_EQ(Wait(child).Code, 0);
}

// ---------------------------------------------------------------------------------------
// The flush before a save: on a local socket a byte has left once the other side read it

struct FlushCase {
    const char* Name;
    int ReadAfterMs;   // when the caller reads what was sent; -1: never
    int HangUpAfterMs; // when the caller closes its end; -1: never
    bool Carrier;      // the status after the flush
    double MinMs;      // how long the flush takes
    double MaxMs;
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.Name; }

class Flush : public ::testing::TestWithParam<FlushCase> {};

TEST_P(Flush, ReturnsOnceTheBytesAreTakenOrTheCallerIsGoneButNeverWaitsForever) {
    const FlushCase& c = GetParam();
    const std::string sent(300, 'b');
    Caller caller(Kind::Socket);
    Child child;
    Start(child, caller.Options, [&sent] {
        if (FossilInit(0) != FossilReadyAnswer) {
            Halt(1);
        }
        for (const char b : sent) {
            FossilSend(0, static_cast<std::uint8_t>(b));
        }
        Report("sent");
        const auto start = std::chrono::steady_clock::now();
        FossilFlush(0);
        const bool carrier = (FossilStatus(0) & FossilCarrier) != 0;
        Report(std::to_string(MsSince(start)) + (carrier ? " carrier" : " lost"));
        Halt(0);
    });
    caller.Started();
    ASSERT_EQ(ReadUntil(child.ReportRead, "sent\n"), "sent\n");
    if (c.ReadAfterMs >= 0) {
        SleepMs(c.ReadAfterMs);
        EXPECT_EQ(ReadCount(caller.ReadFd(child), sent.size(), 2000), sent);
    }
    if (c.HangUpAfterMs >= 0) {
        SleepMs(c.HangUpAfterMs);
        caller.HangUp(child);
    }
    const std::string report = ReadUntil(child.ReportRead, "\n", 15000);
    ASSERT_NE(report.find(' '), std::string::npos) << report;
    const double ms = std::stod(report);
    EXPECT_GE(ms, c.MinMs) << report;
    EXPECT_LE(ms, c.MaxMs) << report;
    EXPECT_EQ(report.substr(report.find(' ') + 1), c.Carrier ? "carrier\n" : "lost\n");
    EXPECT_EQ(Wait(child, 15000).Code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, Flush,
    // A caller who neither reads nor hangs up holds the flush for the end's 2 s bound.
    ::testing::Values(FlushCase{"ReadsAtOnce", 0, -1, true, 0, 1000},
                      FlushCase{"ReadsAfter300Ms", 300, -1, true, 250, 1500},
                      FlushCase{"HangsUpUnread", -1, 300, false, 250, 1500},
                      FlushCase{"NeverReads", -1, -1, true, 1900, 4000}),
    [](const ::testing::TestParamInfo<FlushCase>& p) { return std::string(p.param.Name); });

// ---------------------------------------------------------------------------------------
// A caller who stops reading

struct StopCase {
    const char* Name;
    Kind K;
    int ResumeAfterMs; // when the caller reads again; -1: never
    bool AsNobody;     // the door cannot open its terminal once more: it has only the BBS's
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.Name; }

class StopsReading : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopsReading, TheEndWaitsForTheLastBytesButNotForever) {
    const StopCase& c = GetParam();
    std::string last;
    for (int i = 0; i < 1000; ++i) {
        last += static_cast<char>('A' + i % 26);
    }
    Caller caller(c.K);
    caller.Options.AsNobody = c.AsNobody;
    Child child;
    Start(child, caller.Options, [&last] {
        if (FossilInit(0) != FossilReadyAnswer) {
            Halt(1);
        }
        Report("open");
        AwaitGo();
        for (const char b : last) {
            FossilSend(0, static_cast<std::uint8_t>(b));
        }
        FossilDeinit(0); // as the door's end handler does
        Halt(0);
    });
    ASSERT_EQ(ReadUntil(child.ReportRead, "open\n"), "open\n");
    // Fill everything the terminal holds for the caller, as a caller who stopped reading
    // leaves it; the terminal may find more room a moment later, so look until it has none.
    const int filler = caller.OpenFiller(child);
    ASSERT_GE(filler, 0);
    std::string fill;
    for (int quiet = 0; quiet < 3;) {
        const std::string chunk(1024, 'f');
        const ssize_t put = write(filler, chunk.data(), chunk.size());
        if (put > 0) {
            fill.append(chunk, 0, static_cast<std::size_t>(put));
            quiet = 0;
        } else {
            ++quiet;
            SleepMs(20);
        }
    }
    close(filler);
    ASSERT_GT(fill.size(), 1000u);
    Go(child);
    const auto went = std::chrono::steady_clock::now();
    const int fd = caller.ReadFd(child);
    std::string got;
    if (c.ResumeAfterMs >= 0) {
        SleepMs(c.ResumeAfterMs);
        got = ReadStream(fd, fill.size() + last.size(), 3000);
    }
    const Exit end = Wait(child, 12000);
    EXPECT_TRUE(end.Exited) << "signal " << end.Signal;
    EXPECT_EQ(end.Code, 0);
    if (c.ResumeAfterMs >= 0) {
        EXPECT_EQ(Difference(fill + last, got), "");
        return;
    }
    EXPECT_LT(MsSince(went), 5000) << "a caller who never reads held the exit";
    // What did get through is the stream's beginning: nothing reordered, nothing made up.
    got = ReadCount(fd, fill.size() + last.size() + 1, 500);
    ASSERT_GE(got.size(), fill.size());
    EXPECT_EQ(Difference((fill + last).substr(0, got.size()), got), "");
}

INSTANTIATE_TEST_SUITE_P(
    Callers, StopsReading,
    ::testing::Values(StopCase{"StdioResumes", Kind::Stdio, 500, false},
                      StopCase{"StdioNever", Kind::Stdio, -1, false},
                      StopCase{"StdioNotReopenedResumes", Kind::Stdio, 500, true},
                      StopCase{"StdioNotReopenedNever", Kind::Stdio, -1, true},
                      StopCase{"DeviceResumes", Kind::Device, 500, false},
                      StopCase{"DeviceNever", Kind::Device, -1, false}),
    [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.Name); });

INSTANTIATE_TEST_SUITE_P(Kinds, Queue,
                         ::testing::Values(Kind::Device, Kind::Stdio, Kind::StdioPipes,
                                           Kind::Socket),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(Kinds, HangUp,
                         ::testing::Values(Kind::Device, Kind::Stdio, Kind::StdioPipes,
                                           Kind::Socket),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(Kinds, StatusHangUp,
                         ::testing::Values(Kind::Device, Kind::StdioPipes, Kind::Socket), NameOf);

} // namespace
