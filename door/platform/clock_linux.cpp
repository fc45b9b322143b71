// The clock on Linux: the monotonic time the layer's waits are measured in, DelayMs, and the
// 18.2 Hz timer tick, counted from the clock when the door looks, with the wake-up ticks
// that end the idle wait. No timer and no signal: a door that waits is never woken for a
// tick that changes nothing.
#include <errno.h>
#include <limits.h>
#include <time.h>

#include "door/platform/console.h"
#include "door/platform/platform_linux.h"

int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void DelayMs(uint32_t ms) {
    PlatformStart();
    CheckEndSignals();
    IdleActivity();
    OutputFlush(); // nothing the door sent waits out the delay in a buffer
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // An absolute deadline: a signal that interrupts the sleep takes nothing off it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        CheckEndSignals();
    }
    TickCatchUp();
}

// ---------------------------------------------------------------------------------------
// The tick

// 18.2 times a second of wall time, as the PC's timer chip gave it (1 s / 18.2 = 54945 us).
// No timer runs: the ticks that have fallen due are counted from the clock whenever the door
// looks (for input, at a delay's end, when its output goes out) and handed to the handler
// one by one, in order. The clock counts while the process is stopped or the machine
// sleeps, so a caller's time runs as wall time does, as on the BIOS clock.
constexpr int64_t TickNs = 54945000;

static TickVector TickTarget;
static int64_t TickStartNs; // when the count began
static uint64_t TicksSeen;  // ticks handed to the handler since then
// By slot: the tick count at which a wait ends, 0 for none.
static uint64_t WakeTicks[WakeSlotCount + 1];
static bool WakeDue; // a wake tick has passed and no wait has answered it yet

static int64_t TickClockNs() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void TickCatchUp() {
    if (TickTarget == nullptr) {
        return;
    }
    const int64_t elapsed = TickClockNs() - TickStartNs;
    const uint64_t due = elapsed > 0 ? static_cast<uint64_t>(elapsed / TickNs) : 0;
    while (TicksSeen < due && TickTarget != nullptr) {
        ++TicksSeen;
        TickTarget();
    }
    for (uint64_t& wake : WakeTicks) {
        if (wake != 0 && wake <= TicksSeen) {
            wake = 0;
            WakeDue = true;
        }
    }
}

bool TickWakeTaken() {
    const bool due = WakeDue;
    WakeDue = false;
    return due;
}

int TickWaitMs() {
    uint64_t first = 0;
    for (const uint64_t wake : WakeTicks) {
        if (wake != 0 && (first == 0 || wake < first)) {
            first = wake;
        }
    }
    if (first == 0 || TickTarget == nullptr) {
        return -1;
    }
    const int64_t dueNs = TickStartNs + static_cast<int64_t>(first) * TickNs - TickClockNs();
    if (dueNs <= 0) {
        return 0;
    }
    const int64_t ms = (dueNs + 999999) / 1000000; // never before the tick
    return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX;
}

void WakeAfterTicks(uint8_t slot, uint32_t ticks) {
    if (slot < 1 || slot > WakeSlotCount) {
        return;
    }
    TickCatchUp(); // "from now" counts from the ticks the handler has seen
    WakeTicks[slot] = ticks == 0 ? 0 : TicksSeen + ticks;
}

void TickStop() {
    TickTarget = nullptr;
    for (uint64_t& wake : WakeTicks) {
        wake = 0;
    }
    WakeDue = false;
}

TickVector GetIntVector(uint8_t vector) {
    PlatformStart();
    return vector == TimerTickVector ? TickTarget : nullptr;
}

void SetIntVector(uint8_t vector, TickVector handler) {
    PlatformStart();
    if (vector != TimerTickVector) {
        return;
    }
    if (handler == nullptr) {
        TickStop(); // the vector found at start: no tick
        return;
    }
    if (TickTarget == nullptr) { // a new count; a new handler on a running one goes on with it
        TickStartNs = TickClockNs();
        TicksSeen = 0;
    }
    TickTarget = handler;
}

// The interrupt controller belongs to DOS; a tick counted from the clock needs no
// acknowledgement.
void SendEndOfInterrupt() {}
