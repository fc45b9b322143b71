// The idle limit: a caller who types nothing for the set number of seconds is warned one
// minute before the end, on the line the wall keeps for it, and then leaves with a message
// of the idle end's own. A key takes the warning away and starts the count again. Off until
// StartIdleLimit is given a limit; with it off nothing here sends a byte or arms a wake-up.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"

// The platform's wake-up slot for the idle limit's next deadline (the warning or the end).
constexpr uint8_t IdleWakeSlot = 2;
// The warning comes this long before the end.
constexpr uint32_t IdleWarningSeconds = 60;

// Both messages take the same cells, so that the end covers the warning whole and a key
// takes either away with the same spaces.
constexpr TextView IdleWarningText =
    "\xfe HELLO? One more minute without a key and you are out.....";
constexpr TextView IdleEndText = "\xfe ZZZ... No key for too long: back to the board.";
constexpr uint8_t IdleMessageWidth = 59;
static_assert(IdleWarningText.size() == IdleMessageWidth && IdleEndText.size() <= IdleMessageWidth);

struct IdleLimitRecord {
    int32_t LimitTicks;   // 0: no limit
    int32_t WarningTicks; // idle ticks at which the warning goes out
    int32_t SinceTicks;   // TicksLeft when the caller last typed, or when the count began
    bool Warned;
    bool Shown;     // the warning is on the caller's screen
    bool Ended;     // the visit ended for want of a key
    uint8_t Column; // where the messages start: a line of the screen that hides nothing
    uint8_t Row;
};

extern IdleLimitRecord IdleLimit;

// Starts the count with the watchdog's: after ReadDropFile. 0 seconds keeps it off; a limit
// of no more than the warning's minute warns at once. The messages go to (column, row), where
// IdleMessageWidth cells are free for them.
void StartIdleLimit(uint32_t seconds, uint8_t column, uint8_t row);
// The guard the key primitives call: sends the warning when it is due and ends the visit
// at the limit, with the idle end's message and exit code 0.
void CheckIdle();
// A byte came from the caller or the local keyboard: the count starts again, and a warning
// on the screen is taken away.
void NoteKeyTyped();
