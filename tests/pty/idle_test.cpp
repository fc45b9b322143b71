// The idle limit on the real clock: the door that warned sleeps in its key wait until the
// limit's tick, which the platform wakes it for, and then leaves with the idle end's message.
#include <gtest/gtest.h>
#include <string>

#include "door/door_state.h"
#include "door/idle_limit.h"
#include "door/keys.h"
#include "door/platform/fossil.h"
#include "door/watchdog.h"
#include "tests/pty/pty_child.h"

using namespace ptytest;

namespace {

// Two seconds: 36 ticks, due 1978 ms after the count starts; a limit this short warns at
// once (the settings allow no less than two minutes, which would make a slow test).
constexpr std::uint32_t TwoSeconds = 2;
constexpr long EndDueMs = 36 * 54945 / 1000;
constexpr long LoadSlackMs = 250;
constexpr long TickMs = 55;

// ESC "[s" keeps the cursor, ESC "[23;11H" the messages' place, light red; ESC "[u" puts the
// cursor back and ESC "[0m" the colour, none having been set.
const std::string Warning = "\x1b[s\x1b[23;11H\x1b[0;1;31m\xfe HELLO? One more minute without "
                            "a key and you are out.....\x1b[u\x1b[0m";
// At the same place, the idle end's words filled out to the warning's width, and CR LF.
const std::string IdleEnd =
    "\x1b[23;11H\x1b[0;1;31m\xfe ZZZ... No key for too long: back to the board.           \r\n";

TEST(Idle, TheLimitEndsTheWaitOnItsTickAndNothingWakesItBefore) {
    PtyPair line;
    Child child;
    ChildOptions options;
    options.Env = {
        {"FOSSIL_COM1", line.Path}
    };
    const long long start = MonotonicNs(); // before the child's count: never after it
    Start(child, options, [] {
        DoorInit();
        DoorState.SecondsLeft = 3600;
        StartWatchdog();
        DoorState.Port = 0;
        if (FossilInit(0) != FossilReadyAnswer) {
            Halt(1);
        }
        DoorState.FossilActive = true;
        StartIdleLimit(TwoSeconds, 11, 23);
        GetKey();
        Halt(9); // a key came from nowhere
    });
    const std::string warned = ReadUntil(line.Master, "\x1b[0m", 3000);
    ASSERT_TRUE(WaitUntilPolling(child)) << "never asleep in its key wait after the warning";
    const long before = RunCount(child.Pid);
    SleepMs(1200);
    const long after = RunCount(child.Pid);
    const std::string ended = ReadUntil(line.Master, "\n", 3000);
    const long tookMs = static_cast<long>((MonotonicNs() - start) / 1000000);
    EXPECT_EQ(Wait(child).Code, 0);
    EXPECT_EQ(Escaped(warned), Escaped(Warning));
    EXPECT_EQ(Escaped(ended), Escaped(IdleEnd));
    EXPECT_EQ(after - before, 0) << "wake-ups while the door only waited";
    EXPECT_GE(tookMs, EndDueMs) << "ended before the limit's tick";
    EXPECT_LT(tookMs, EndDueMs + TickMs + LoadSlackMs) << "ended late";
}

} // namespace
