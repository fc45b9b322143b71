// The idle limit. It keeps no clock of its own: the watchdog's TicksLeft falls by one each
// tick, so the ticks since the last key are the difference from its value then. The
// platform is asked to wake a waiting door for the next deadline, as it is for time up.
#include "door/idle_limit.h"

#include "door/door_state.h"
#include "door/output.h"

IdleLimitRecord IdleLimit;

// Seconds to ticks as the watchdog counts them: 18.2 a second, truncated.
static std::int32_t SecondsToTicks(std::uint32_t seconds) {
    return static_cast<std::int32_t>(std::int64_t{seconds} * 182 / 10);
}

static std::int64_t IdleTicks() { return std::int64_t{IdleLimit.SinceTicks} - DoorState.TicksLeft; }

// The wake-up for whichever deadline comes next.
static void ArmWake() {
    const std::int64_t due = IdleLimit.Warned ? IdleLimit.LimitTicks : IdleLimit.WarningTicks;
    const std::int64_t left = due - IdleTicks();
    WakeAfterTicks(IdleWakeSlot, left > 0 ? static_cast<std::uint32_t>(left) : 1u);
}

void StartIdleLimit(std::uint32_t seconds) {
    IdleLimit = IdleLimitRecord{};
    if (seconds == 0) {
        return;
    }
    IdleLimit.LimitTicks = SecondsToTicks(seconds);
    IdleLimit.WarningTicks =
        seconds > IdleWarningSeconds ? SecondsToTicks(seconds - IdleWarningSeconds) : 0;
    IdleLimit.SinceTicks = DoorState.TicksLeft;
    ArmWake();
}

// ESC "[s" and ESC "[u" keep and put back the cursor, so a caller in the middle of a liner
// goes on where the warning found him; the colour he typed in is sent again after it.
static void SendIdleWarning() {
    SendString("\x1b[s");
    GotoXY(IdleWarningColumn, IdleWarningRow);
    String255 message{};
    StrStore(message, StrView(AnsiColorSeq[9])); // light red, as the time-up message
    StrAppend(message, "\xfe HELLO? One more minute without a key and you are out.....");
    SendString(message);
    SendString("\x1b[u");
    SendColorAgain();
}

void CheckIdle() {
    if (IdleLimit.LimitTicks == 0) {
        return;
    }
    const std::int64_t idle = IdleTicks();
    if (idle >= IdleLimit.LimitTicks) {
        IdleLimit.Ended = true;
        EndAsTimeUp();
    }
    if (!IdleLimit.Warned && idle >= IdleLimit.WarningTicks) {
        IdleLimit.Warned = true; // first, since sending comes back through the guards
        ArmWake();
        SendIdleWarning();
    }
}

void NoteKeyTyped() {
    if (IdleLimit.LimitTicks == 0) {
        return;
    }
    IdleLimit.SinceTicks = DoorState.TicksLeft;
    IdleLimit.Warned = false;
    ArmWake();
}
