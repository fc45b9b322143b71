// The real clock and surroundings: the 18.2 Hz tick reaching the installed handler (with no
// timer or signal of its own) and stopping when the saved vector goes back, DelayMs
// sleeping the whole time, the idle wait that keeps a waiting door asleep until its wake-up
// tick, the environment and program path lookups, and the UTC calendar.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <sys/time.h>

#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/fossil.h"
#include "door/platform/msg_area.h"
#include "tests/pty/pty_child.h"

using namespace ptytest;

namespace {

// Raised by the tick handler while the door's code runs and read by that code in between, hence
// atomic. Relaxed order is enough because no other data is handed over through the count.
std::atomic<int> Ticks{0};
void CountTick() { Ticks.fetch_add(1, std::memory_order_relaxed); }

// Does nothing when called; its address is the mark by which the first test sees that the earlier
// SIGALRM action has come back.
void OldAlarm(int) {}

// Whole milliseconds on the monotonic clock, which a change of wall time does not move. The
// nanosecond part may be negative and then borrows from the seconds: from 1.9 s to 3.1 s gives
// 2000 + (-800) = 1200.
long ElapsedMs(const timespec& from) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - from.tv_sec) * 1000 + (now.tv_nsec - from.tv_nsec) / 1000000;
}

TEST(Clock, TickReachesTheHandlerWithoutATimerAndStopsWhenTheVectorGoesBack) {
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    Start(child, options, [] {
        struct sigaction old {};
        old.sa_handler = OldAlarm;
        sigaction(SIGALRM, &old, nullptr);
        const TickVector saved = GetIntVector(TimerTickVector);
        Report(saved == nullptr ? "saved none" : "saved some");
        SetIntVector(TimerTickVector, CountTick);
        Report(GetIntVector(TimerTickVector) == CountTick ? "installed" : "not installed");
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        DelayMs(1000);
        const long slept = ElapsedMs(start);
        const int during = Ticks.load();
        SetIntVector(TimerTickVector, saved);
        DelayMs(300);
        const int after = Ticks.load();
        struct sigaction now {};
        sigaction(SIGALRM, nullptr, &now);
        itimerval timer{};
        getitimer(ITIMER_REAL, &timer);
        Report(std::to_string(during) + " " + std::to_string(after - during) + " " +
               std::to_string(slept));
        Report(std::string(now.sa_handler == OldAlarm ? "old action" : "other action") +
               (timer.it_interval.tv_usec == 0 && timer.it_value.tv_usec == 0 ? ", stopped"
                                                                              : ", running"));
        Halt(0);
    });
    EXPECT_EQ(ReadUntil(child.ReportRead, "installed\n"), "saved none\ninstalled\n");
    const std::string counts = ReadUntil(child.ReportRead, "\n");
    int during = 0;
    int after = -1;
    long slept = 0;
    ASSERT_EQ(std::sscanf(counts.c_str(), "%d %d %ld", &during, &after, &slept), 3) << counts;
    EXPECT_GE(during, 18) << "ticks in one second";
    EXPECT_LE(during, 22) << "ticks in one second";
    EXPECT_EQ(after, 0) << "ticks after the vector went back";
    EXPECT_GE(slept, 1000) << "the ticks cut the sleep short";
    // No interval timer was armed, and SIGALRM's action is the one the program had.
    EXPECT_EQ(ReadUntil(child.ReportRead, "\n"), "old action, stopped\n");
    EXPECT_EQ(Wait(child).Code, 0);
}

// A door that waits for a key polls its readiness tests in a loop; the platform must block
// inside them rather than let the loop spin, and no tick may wake it before the wake-up tick
// it was given: the loop comes round a few times, not once a tick.
struct IdleCase {
    const char* Name;
    bool Remote;
};

class IdleWait : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleWait, AWaitingDoorSleepsUntilItsWakeUpTick) {
    const bool remote = GetParam().Remote;
    PtyPair line;
    Child child;
    ChildOptions options;
    options.Env = {
        {"FOSSIL_COM1", line.Path}
    };
    Start(child, options, [remote] {
        if (remote && FossilInit(0) != FossilReadyAnswer) {
            Halt(1);
        }
        SetIntVector(TimerTickVector, CountTick);
        WakeAfterTicks(1, 18);
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        std::uint32_t probes = 0;
        while (Ticks.load() < 18) {
            ConsoleKeyWaiting();
            if (remote) {
                FossilPeek(0);
            }
            ++probes;
        }
        const long waited = ElapsedMs(start);
        SetIntVector(TimerTickVector, nullptr);
        Report(std::to_string(probes) + " " + std::to_string(Ticks.load()) + " " +
               std::to_string(waited));
        Halt(0);
    });
    const Exit end = Wait(child);
    EXPECT_EQ(end.Code, 0);
    EXPECT_LT(end.CpuSeconds, 0.3);
    const std::string report = ReadAll(child.ReportRead);
    unsigned probes = 0;
    int ticks = 0;
    long waited = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "%u %d %ld", &probes, &ticks, &waited), 3) << report;
    EXPECT_LE(probes, 4u) << "the wait came back before its tick";
    EXPECT_EQ(ticks, 18) << "the handler saw every tick once the door looked";
    EXPECT_GE(waited, 18 * 54945 / 1000) << "woken before the 18th tick fell due";
}

INSTANTIATE_TEST_SUITE_P(Modes, IdleWait,
                         ::testing::Values(IdleCase{"Local", false}, IdleCase{"Remote", true}),
                         [](const ::testing::TestParamInfo<IdleCase>& p) {
                             return std::string(p.param.Name);
                         });

TEST(Surroundings, LookupEnvVarUpperCasesAndCutsTheName) {
    const std::string name31 = "PLINTHAR_TEST_VARIABLE_31_CHARS";
    ASSERT_EQ(name31.size(), 31u);
    setenv(name31.c_str(), "cut", 1);
    setenv("PLINTHAR_TEST_RA", "/bbs/node1", 1);
    setenv("plinthar_lower", "hidden", 1);
    // The value is 300 characters long, and the lookup is expected to give back its first 255.
    setenv("PLINTHAR_TEST_LONG", std::string(300, 'v').c_str(), 1);
    EXPECT_EQ(StrView(LookupEnvVar("plinthar_test_ra")), "/bbs/node1");
    // The name asked for has 40 characters. It finds the variable because the lookup keeps the
    // first 31, which are exactly name31.
    EXPECT_EQ(StrView(LookupEnvVar(name31 + "_AND_MORE")), "cut");
    EXPECT_EQ(StrView(LookupEnvVar("plinthar_lower")), ""); // looked up as PLINTHAR_LOWER
    EXPECT_EQ(StrView(LookupEnvVar("PLINTHAR_TEST_LONG")), std::string(255, 'v'));
    EXPECT_EQ(StrView(LookupEnvVar("PLINTHAR_TEST_UNSET")), "");
}

// The path is compared with /proc/self/exe after links are resolved. The last check ties the test
// to an executable named pty_tests, so renaming the test program means changing it here too.
TEST(Surroundings, ProgramPathIsTheRunningExecutable) {
    const std::string path(StrView(ProgramPath()));
    char* real = realpath("/proc/self/exe", nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(path, real);
    // realpath allocates the result itself when given a null buffer, and the caller has to free
    // it.
    std::free(real);
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "pty_tests");
}

std::string Shown(const CalendarTime& c) {
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", c.Year, c.Month, c.Day,
                  c.Hour, c.Minute, c.Second);
    return text;
}

// What the C library's own conversion says: the reference.
std::string ByTheCLibrary(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    CalendarTime c{};
    c.Year = static_cast<std::uint16_t>(tm.tm_year + 1900);
    c.Month = static_cast<std::uint8_t>(tm.tm_mon + 1);
    c.Day = static_cast<std::uint8_t>(tm.tm_mday);
    c.Hour = static_cast<std::uint8_t>(tm.tm_hour);
    c.Minute = static_cast<std::uint8_t>(tm.tm_min);
    c.Second = static_cast<std::uint8_t>(tm.tm_sec);
    return Shown(c);
}

std::string Ours(std::int64_t t) {
    CalendarTime c{};
    CalendarFromSeconds(t, c);
    return Shown(c);
}

// The edges where a calendar goes wrong (the ends of days, months and years, the leap days of
// 4, 100 and 400 years, the end of 32-bit seconds), then one instant of every day from 1900 to
// 2400 at a moment of the day that moves from day to day.
TEST(Calendar, UtcDatesAgreeWithTheCLibrary) {
    const struct {
        std::int64_t t;
        const char* shown;
    } edges[] = {
        {0,           "1970-01-01 00:00:00"},
        {-1,          "1969-12-31 23:59:59"},
        {951782400,   "2000-02-29 00:00:00"},
        {951868799,   "2000-02-29 23:59:59"},
        {-2203891200, "1900-03-01 00:00:00"},
        {4107542399,  "2100-02-28 23:59:59"},
        {4107542400,  "2100-03-01 00:00:00"},
        {2147483647,  "2038-01-19 03:14:07"},
        {4294967295,  "2106-02-07 06:28:15"},
        {1798761599,  "2026-12-31 23:59:59"},
    };
    for (const auto& e : edges) {
        EXPECT_EQ(Ours(e.t), e.shown) << e.t;
        EXPECT_EQ(ByTheCLibrary(e.t), e.shown) << e.t;
    }
    constexpr std::int64_t day = 86400;
    int differ = 0;
    for (std::int64_t d = -25567; d <= 157071 && differ < 5; ++d) { // 1900-01-01 to 2400-01-01
        const std::int64_t t = d * day + (d * 7919) % day;
        if (Ours(t) != ByTheCLibrary(t)) {
            ADD_FAILURE() << t << ": " << Ours(t) << ", the C library " << ByTheCLibrary(t);
            ++differ;
        }
    }
}

TEST(Calendar, NowIsTheSystemClocksSecondInUtc) {
    for (int tries = 0; tries < 3; ++tries) {
        const std::time_t before = std::time(nullptr);
        CalendarTime now{};
        std::uint32_t seconds = 0;
        CalendarNow(now, seconds);
        if (std::time(nullptr) != before) {
            continue; // a second began in between: ask again
        }
        EXPECT_EQ(seconds, static_cast<std::uint32_t>(before));
        EXPECT_EQ(Shown(now), ByTheCLibrary(before));
        return;
    }
    FAIL() << "the clock moved on every try";
}

} // namespace
