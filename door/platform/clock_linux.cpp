// The clock on Linux: the monotonic time the layer's waits are measured in, DelayMs, and the
// 18.2 Hz timer tick on an interval timer whose signal calls the installed tick handler.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/time.h>

#include "door/platform/console.h"
#include "door/platform/platform_linux.h"

std::int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void DelayMs(std::uint32_t ms) {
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
    // An absolute deadline: a tick that interrupts the sleep takes nothing off it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        CheckEndSignals();
    }
}

// The tick: 18.2 times a second, as the PC's timer chip gave it (1 s / 18.2 = 54945 us).
constexpr suseconds_t TickIntervalUs = 54945;

static std::atomic<TickVector> TickTarget{nullptr};
static_assert(std::atomic<TickVector>::is_always_lock_free);
static bool TickRunning;
static struct sigaction SavedAlarmAction;

// The SIGALRM handler: it calls the installed tick handler and touches nothing else.
static void OnTick(int) {
    const int savedErrno = errno;
    const TickVector target = TickTarget.load(std::memory_order_relaxed);
    if (target != nullptr) {
        target();
    }
    errno = savedErrno;
}

void TickStop() {
    if (TickRunning) {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &SavedAlarmAction, nullptr);
        TickRunning = false;
    }
    TickTarget.store(nullptr);
}

TickVector GetIntVector(std::uint8_t vector) {
    PlatformStart();
    return vector == TimerTickVector ? TickTarget.load() : nullptr;
}

void SetIntVector(std::uint8_t vector, TickVector handler) {
    PlatformStart();
    if (vector != TimerTickVector) {
        return;
    }
    if (handler == nullptr) {
        TickStop(); // the vector found at start: no tick
        return;
    }
    TickTarget.store(handler);
    if (TickRunning) {
        return;
    }
    struct sigaction act {};
    act.sa_handler = OnTick;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;
    sigaction(SIGALRM, &act, &SavedAlarmAction);
    const itimerval every{
        {0, TickIntervalUs},
        {0, TickIntervalUs}
    };
    setitimer(ITIMER_REAL, &every, nullptr);
    TickRunning = true;
}

// The interrupt controller belongs to DOS; a signal needs no acknowledgement.
void SendEndOfInterrupt() {}
