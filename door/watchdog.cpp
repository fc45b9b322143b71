// The time-limit watchdog. TickHandler is handed every timer tick, in order, when the door
// next looks (for input, at a delay's end, when its output goes out); it touches only the
// four counting fields of DoorState.
#include "door/watchdog.h"

#include "door/door_state.h"
#include "door/platform/console.h"

void TickHandler() {
    const int32_t ticks = static_cast<int32_t>(static_cast<uint32_t>(DoorState.TicksLeft) -
                                               1u); // wraps as 32-bit arithmetic
    DoorState.TicksLeft = ticks;
    if (ticks < TimeUpThreshold) {
        DoorState.TimeUp = true;
    }
    const int64_t seconds = int64_t{ticks} * 10 / TicksPerTenSeconds;
    DoorState.SecondsLeft = static_cast<uint16_t>(seconds);
    DoorState.MinutesLeft = static_cast<int16_t>(DoorState.SecondsLeft / 60);
    SendEndOfInterrupt();
}

// The platform wakes a waiting door only for a tick that changes what the door does: the one
// that leaves fewer than TimeUpThreshold ticks, or the first when fewer are left already.
static uint32_t TicksUntilTimeUp(int32_t ticksLeft) {
    return ticksLeft >= TimeUpThreshold ? static_cast<uint32_t>(ticksLeft - TimeUpThreshold) + 1
                                        : 1;
}

void StartWatchdog() {
    DoorState.TicksLeft = SecondsToTicks(DoorState.SecondsLeft);
    SetIntVector(TimerTickVector, TickHandler);
    WakeAfterTicks(WatchdogWakeSlot, TicksUntilTimeUp(DoorState.TicksLeft));
}
