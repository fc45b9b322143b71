// The time-limit watchdog: TickHandler counts the caller's ticks down on every timer tick
// and raises TimeUp; the ending itself happens in CheckTimeUp, never here.
#pragma once

#include <stdint.h>

// 18.2 ticks a second, kept as tenths so that the arithmetic stays in integers:
// x * 18.2 is x * 182 / 10, and t / 18.2 is t * 10 / 182, both truncated toward zero.
constexpr int64_t TicksPerTenSeconds = 182;
// Seconds as ticks, as TicksLeft starts and the idle limit counts them.
constexpr int32_t SecondsToTicks(uint32_t seconds) {
    return static_cast<int32_t>(int64_t{seconds} * TicksPerTenSeconds / 10);
}
constexpr int32_t TimeUpThreshold = 19; // ticks: about one second before the end
// The platform's wake-up slot that holds the tick that raises TimeUp.
constexpr uint8_t WatchdogWakeSlot = 1;

void TickHandler();
// Sets TicksLeft from SecondsLeft, hooks TickHandler on the timer tick and asks the platform
// to wake a waiting door for the tick that raises TimeUp.
void StartWatchdog();
