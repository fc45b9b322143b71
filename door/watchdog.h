// The time-limit watchdog: TickHandler counts the caller's ticks down on every timer tick
// and raises TimeUp; the ending itself happens in CheckTimeUp, never here.
#pragma once

#include <cstdint>

constexpr std::int32_t TimeUpThreshold = 19; // ticks: about one second before the end

void TickHandler();
// Sets TicksLeft from SecondsLeft and hooks TickHandler on the timer tick.
void StartWatchdog();
