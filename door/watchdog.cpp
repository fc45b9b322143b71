// The time-limit watchdog. TickHandler runs for every timer tick, as an interrupt handler
// would, so it touches only the four counting fields of DoorState and calls nothing that a
// signal handler may not.
#include "door/watchdog.h"

#include "door/door_state.h"
#include "door/platform/console.h"

void TickHandler() {
    const std::int32_t ticks = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(DoorState.TicksLeft) - 1u); // wraps as 32-bit arithmetic
    DoorState.TicksLeft = ticks;
    if (ticks < TimeUpThreshold) {
        DoorState.TimeUp = true;
    }
    const std::int64_t seconds = std::int64_t{ticks} * 10 / TicksPerTenSeconds;
    DoorState.SecondsLeft = static_cast<std::uint16_t>(seconds);
    DoorState.MinutesLeft = static_cast<std::int16_t>(DoorState.SecondsLeft / 60);
    SendEndOfInterrupt();
}

// The platform wakes a waiting door only for a tick that changes what the door does: the one
// that leaves fewer than TimeUpThreshold ticks, or the first when fewer are left already.
static std::uint32_t TicksUntilTimeUp(std::int32_t ticksLeft) {
    return ticksLeft >= TimeUpThreshold
               ? static_cast<std::uint32_t>(ticksLeft - TimeUpThreshold) + 1
               : 1;
}

void StartWatchdog() {
    DoorState.TicksLeft =
        static_cast<std::int32_t>(std::int64_t{DoorState.SecondsLeft} * TicksPerTenSeconds / 10);
    SetIntVector(TimerTickVector, TickHandler);
    WakeAfterTicks(WatchdogWakeSlot, TicksUntilTimeUp(DoorState.TicksLeft));
}
