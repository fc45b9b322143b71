// The idle limit: a caller who types nothing for the set number of seconds is warned one
// minute before the end, on a line of its own, and then leaves as on time up. Off until
// StartIdleLimit is given a limit; with it off nothing here sends a byte or arms a wake-up.
#pragma once

#include <cstdint>

// The platform's wake-up slot for the idle limit's next deadline (the warning or the end).
constexpr std::uint8_t IdleWakeSlot = 2;
// The warning comes this long before the end.
constexpr std::uint32_t IdleWarningSeconds = 60;
// Where the warning stands: the bottom row but one, so that it never scrolls the screen.
constexpr std::uint8_t IdleWarningColumn = 1;
constexpr std::uint8_t IdleWarningRow = 24;

struct IdleLimitRecord {
    std::int32_t LimitTicks;   // 0: no limit
    std::int32_t WarningTicks; // idle ticks at which the warning goes out
    std::int32_t SinceTicks;   // TicksLeft when the caller last typed, or when the count began
    bool Warned;
    bool Ended; // the visit ended for want of a key
};

extern IdleLimitRecord IdleLimit;

// Starts the count with the watchdog's: after ReadDropFile. 0 seconds keeps it off; a limit
// of no more than the warning's minute warns at once.
void StartIdleLimit(std::uint32_t seconds);
// The guard the key primitives call: sends the warning when it is due and ends the visit
// at the limit, with the time-up message and exit code 0.
void CheckIdle();
// A byte came from the caller or the local keyboard: the count starts again.
void NoteKeyTyped();
