// The time-limit watchdog: the count it starts from, the tick that raises TimeUp, what
// each tick recomputes, and the ending it brings to a door that waits for a key.
#include "tests/unit/kit_fixture.h"

#include <climits>

#include "door/keys.h"
#include "door/output.h"
#include "door/watchdog.h"

namespace {

using kit::Joined;
using kit::RunToEnd;
using kit::TimeUpText;
using Lines = std::vector<std::string>;

constexpr std::uint64_t TickUs = 54945;

class WatchdogTest : public kit::KitTest {};

TEST_F(WatchdogTest, TimeUpFallsOnTheTickThatLeavesFewerThanNineteenAndWakesTheDoor) {
    const struct {
        std::uint16_t seconds;
        std::int32_t ticks;
        int timeUpTick;
    } cases[] = {
        {0,     0,       1      },
        {1,     18,      1      },
        {2,     36,      18     },
        {100,   1820,    1802   },
        {600,   10920,   10902  },
        {65535, 1192737, 1192719}
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " seconds");
        Fresh();
        DoorState.SecondsLeft = c.seconds;
        StartWatchdog();
        EXPECT_EQ(DoorState.TicksLeft, c.ticks);
        EXPECT_EQ(GetIntVector(TimerTickVector), &TickHandler);
        // The platform is asked to wake a waiting door for exactly that tick.
        EXPECT_EQ(fake::WakeUs(WatchdogWakeSlot), std::uint64_t(c.timeUpTick) * TickUs);
        int tick = 0;
        while (!DoorState.TimeUp && tick < c.ticks + 5) {
            TickHandler();
            ++tick;
        }
        EXPECT_EQ(tick, c.timeUpTick);
    }
}

TEST_F(WatchdogTest, EachTickRecomputesSecondsAndMinutesAndNeverClearsTimeUp) {
    const struct {
        std::int32_t before;
        bool timeUpBefore;
        std::int32_t after;
        std::uint16_t seconds;
        std::int16_t minutes;
        bool timeUp;
    } cases[] = {
        {10920,     false, 10919,     599,   9,    false},
        {9829,      false, 9828,      540,   9,    false},
        {20,        false, 19,        1,     0,    false},
        {19,        false, 18,        0,     0,    true },
        {0,         false, -1,        0,     0,    true },
        {-18,       true,  -19,       65535, 1092, true }, // -1 second, kept as its low 16 bits
        {1192737,   false, 1192736,   65534, 1092, false},
        {INT32_MIN, true,  INT32_MAX, 28806, 480,  true }, // 32-bit wrap; the flag stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("TicksLeft " + std::to_string(c.before));
        DoorState.TicksLeft = c.before;
        DoorState.TimeUp = c.timeUpBefore;
        DoorState.SecondsLeft = 12345;
        DoorState.MinutesLeft = 12345;
        TickHandler();
        EXPECT_EQ(DoorState.TicksLeft, c.after);
        EXPECT_EQ(DoorState.SecondsLeft, c.seconds);
        EXPECT_EQ(DoorState.MinutesLeft, c.minutes);
        EXPECT_EQ(DoorState.TimeUp, c.timeUp);
    }
}

// The timer keeps falling during a wait; the check comes with the next byte.
TEST_F(WatchdogTest, TicksCountDuringWaitsAndTheNextByteEndsTheVisit) {
    OpenRemote();
    DoorState.SecondsLeft = 600;
    StartWatchdog();
    DelayMs(599'000); // 10901 ticks
    EXPECT_EQ(DoorState.TicksLeft, 19);
    EXPECT_FALSE(DoorState.TimeUp);
    DelayMs(20); // the 10902nd
    EXPECT_EQ(DoorState.TicksLeft, 18);
    EXPECT_TRUE(DoorState.TimeUp);
    EXPECT_EQ(RunToEnd([] { SendString("xy"); }), 0);
    EXPECT_SAME_BYTES(NewLocal(), "x" + kit::E(TimeUpText));
    EXPECT_BYTES(NewRemote(), TimeUpText);
    EXPECT_EQ(NewLog(), (Lines{"vector set", "delay 599000", "delay 20", "FossilDeinit 0",
                               "vector restored", "end 0"}))
        << Joined(NewLog());
}

TEST_F(WatchdogTest, TimeUpWhileWaitingForAKeyEndsWithinOnePoll) {
    // clang-format off
    const struct {
        const char* name;
        bool local;
        std::uint16_t seconds;
        int ticks;
        Lines log;
    } cases[] = {
        {"remote, 2 seconds", false, 2, 18,
         {"vector set", "FossilDeinit 0", "vector restored", "end 0"}},
        {"remote, 0 seconds", false, 0, 1,
         {"vector set", "FossilDeinit 0", "vector restored", "end 0"}},
        {"local, 2 seconds", true, 2, 18, {"vector set", "vector restored", "end 0"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshOpen(c.local);
        DoorState.SecondsLeft = c.seconds;
        StartWatchdog();
        EXPECT_EQ(RunToEnd([] { GetKey(); }), 0);
        EXPECT_EQ(fake::NowUs(), TickUs * static_cast<std::uint64_t>(c.ticks))
            << "ended at the tick that raised TimeUp";
        EXPECT_BYTES(NewLocal(), TimeUpText);
        EXPECT_BYTES(NewRemote(), c.local ? "" : TimeUpText);
        EXPECT_EQ(NewLog(), c.log) << Joined(NewLog());
    }
}

TEST_F(WatchdogTest, AKeyBeforeTheEndComesThroughAndTheCountGoesOn) {
    OpenRemote();
    DoorState.SecondsLeft = 2;
    StartWatchdog();
    fake::RemoteBytes("k", 500);
    EXPECT_EQ(KeyByte(GetKey()), 'k');
    EXPECT_EQ(DoorState.TicksLeft, 36 - 9) << "nine ticks fell in 500 ms";
    EXPECT_FALSE(DoorState.TimeUp);
}

} // namespace
