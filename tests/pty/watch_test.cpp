// The kit's watchdog on the real clock, with no timer behind it: time up on its tick while
// the door sleeps in its key wait (and nothing wakes it before), while a caller who stopped
// reading holds the transmit queue, after the process was stopped past its due time, and a
// key echoed at once while ticks are pending, every one of them counted.
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "door/door_state.h"
#include "door/keys.h"
#include "door/output.h"
#include "door/platform/fossil.h"
#include "door/watchdog.h"
#include "tests/pty/pty_child.h"

using namespace ptytest;

namespace {

// Three seconds left: 54 ticks, and TimeUp on the 36th, which falls due 1978 ms after the
// count starts.
constexpr std::uint16_t ThreeSeconds = 3;
constexpr long TimeUpDueMs = 36 * 54945 / 1000;
// How late a test lets an answer come on a loaded machine beyond the tick it belongs to.
constexpr long LoadSlackMs = 250;
constexpr long TickMs = 55;

// The kit's state for a visit on COM1 with `seconds` left, the count started. The line is
// opened without OpenPort's clear-screen, so that the only ESC a test sees is the time-up
// message's.
long long CountStartNs; // taken just before the count starts: never after it

void StartVisit(std::uint16_t seconds) {
    DoorInit();
    DoorState.SecondsLeft = seconds;
    CountStartNs = MonotonicNs();
    StartWatchdog();
    DoorState.Port = 0;
    if (FossilInit(0) != FossilReadyAnswer) {
        Halt(1);
    }
    DoorState.FossilActive = true;
}

// The child's start of the count, on the monotonic clock the test reads too.
void ReportStart() { Report("start " + std::to_string(CountStartNs)); }

long long ReadStart(Child& child) {
    const std::string line = ReadUntil(child.ReportRead, "\n");
    long long ns = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "start %lld", &ns), 1) << line;
    return ns;
}

long MsSince(long long ns) { return static_cast<long>((MonotonicNs() - ns) / 1000000); }

TEST(Watch, TimeUpComesOnItsTickAndNothingWakesTheWaitBefore) {
    PtyPair line;
    Child child;
    ChildOptions options;
    options.Env = {
        {"FOSSIL_COM1", line.Path}
    };
    Start(child, options, [] {
        StartVisit(ThreeSeconds);
        ReportStart();
        GetKey();
        Halt(9); // a key came from nowhere
    });
    const long long start = ReadStart(child);
    SleepMs(300); // the door is asleep in its key wait by now, or its runs show it
    const long before = RunCount(child.Pid);
    SleepMs(1400);
    const long after = RunCount(child.Pid);
    const std::string got = ReadUntil(line.Master, "\n", 3000);
    const long tookMs = MsSince(start);
    EXPECT_EQ(Wait(child).Code, 0);
    EXPECT_EQ(Escaped(got), Escaped(TimeUpMessage));
    EXPECT_EQ(after - before, 0) << "wake-ups while the door only waited";
    EXPECT_GE(tookMs, TimeUpDueMs) << "time up before its tick";
    EXPECT_LT(tookMs, TimeUpDueMs + TickMs + LoadSlackMs) << "time up late";
}

// The door sends byte by byte, or in runs that the queue takes whole until it is full.
class WatchFullQueue : public ::testing::TestWithParam<bool> {};

TEST_P(WatchFullQueue, TimeUpComesOnItsTickWhileACallerWhoStoppedReadingHoldsTheQueue) {
    const bool runs = GetParam();
    PtyPair line;
    Child child;
    ChildOptions options;
    options.Stdout = Stream::Pipe; // the local screen, read at once
    options.Env = {
        {"FOSSIL_COM1", line.Path}
    };
    Start(child, options, [runs] {
        StartVisit(ThreeSeconds);
        ReportStart();
        const std::string run(1000, 'x');
        for (;;) {
            if (runs) {
                SendString(run);
            } else {
                SendChar('x');
            }
        }
    });
    const long long start = ReadStart(child);
    // The caller reads nothing until well after the due time: the door waits for room on the
    // line all that while, and must see its tick there.
    std::string screen = ReadUntil(child.StdoutRead, "\x1b", 5000);
    const long decidedMs = MsSince(start);
    const std::string wire = ReadUntil(line.Master, TimeUpMessage, 10000);
    screen += ReadAll(child.StdoutRead, 3000);
    EXPECT_EQ(Wait(child, 10000).Code, 0);
    EXPECT_GE(decidedMs, TimeUpDueMs) << "time up before its tick";
    EXPECT_LT(decidedMs, TimeUpDueMs + TickMs + LoadSlackMs) << "time up late";
    // Nothing behind the message; every 'x' the caller got was shown locally first, and the
    // one in hand at time up was shown but never sent.
    ASSERT_GE(wire.size(), TimeUpMessage.size());
    const std::size_t sent = wire.size() - TimeUpMessage.size();
    EXPECT_EQ(wire.find_first_not_of('x'), sent) << "a byte that is no 'x' before the message";
    EXPECT_EQ(Escaped(wire.substr(sent)), Escaped(TimeUpMessage));
    ASSERT_GE(screen.size(), TimeUpMessage.size());
    const std::size_t shown = screen.size() - TimeUpMessage.size();
    EXPECT_EQ(screen.find_first_not_of('x'), shown);
    EXPECT_EQ(Escaped(screen.substr(shown)), Escaped(TimeUpMessage));
    EXPECT_EQ(shown, sent + 1) << "the caller got " << sent << " of the " << shown << " shown";
}

INSTANTIATE_TEST_SUITE_P(Sends, WatchFullQueue, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "InRuns" : "ByteByByte");
                         });

TEST(Watch, TicksThatPassWhileTheProcessIsStoppedCount) {
    PtyPair line;
    Child child;
    ChildOptions options;
    options.Env = {
        {"FOSSIL_COM1", line.Path}
    };
    Start(child, options, [] {
        StartVisit(ThreeSeconds);
        ReportStart();
        GetKey();
        Halt(9);
    });
    const long long start = ReadStart(child);
    SleepMs(500);
    kill(child.Pid, SIGSTOP);
    SleepMs(2500); // past the due time: a count of the ticks seen would still have 27 to go
    const long continuedMs = MsSince(start);
    kill(child.Pid, SIGCONT);
    const std::string got = ReadUntil(line.Master, "\n", 5000);
    const long tookMs = MsSince(start);
    EXPECT_EQ(Wait(child).Code, 0);
    EXPECT_EQ(Escaped(got), Escaped(TimeUpMessage));
    EXPECT_LT(tookMs - continuedMs, TickMs + LoadSlackMs) << "the stopped time was not counted";
}

TEST(Watch, AKeyIsEchoedAtOnceAndTheHandlerSeesEveryTickBeforeIt) {
    PtyPair line;
    Child child;
    ChildOptions options;
    options.Env = {
        {"FOSSIL_COM1", line.Path}
    };
    Start(child, options, [] {
        StartVisit(100); // 1820 ticks
        ReportStart();
        const KeyCode key = GetKey();
        SendChar(KeyByte(key));
        const long long at = MonotonicNs();
        Report(std::to_string(DoorState.TicksLeft) + " " + std::to_string(at));
        Halt(0);
    });
    const long long start = ReadStart(child);
    SleepMs(1000);
    const long long sent = MonotonicNs();
    WriteAll(line.Master, "k");
    const std::string echo = ReadUntil(line.Master, "k", 3000);
    const long echoMs = static_cast<long>((MonotonicNs() - sent) / 1000000);
    const std::string report = ReadUntil(child.ReportRead, "\n");
    int ticksLeft = 0;
    long long at = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "%d %lld", &ticksLeft, &at), 2) << report;
    EXPECT_EQ(Wait(child).Code, 0);
    EXPECT_EQ(echo, "k");
    EXPECT_LT(echoMs, TickMs) << "the echo waited for a tick";
    // Every tick that fell due before the echo reached the handler, one by one.
    const long long ticksDue = (at - start) / 54945000LL;
    EXPECT_GE(1820 - ticksLeft, ticksDue - 1);
    EXPECT_LE(1820 - ticksLeft, ticksDue + 1);
    EXPECT_GE(1820 - ticksLeft, 18);
}

} // namespace
