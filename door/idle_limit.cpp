// The idle limit. It keeps no clock of its own: the watchdog's TicksLeft falls by one each
// tick, so the ticks since the last key are the difference from its value then. The
// platform is asked to wake a waiting door for the next deadline, as it is for time up.
#include "door/idle_limit.h"

#include "door/door_state.h"
#include "door/output.h"
#include "door/watchdog.h"

IdleLimitRecord IdleLimit;

static int64_t IdleTicks() { return int64_t{IdleLimit.SinceTicks} - DoorState.TicksLeft; }

// The wake-up for whichever deadline comes next.
static void ArmWake() {
    const int64_t due = IdleLimit.Warned ? IdleLimit.LimitTicks : IdleLimit.WarningTicks;
    const int64_t left = due - IdleTicks();
    WakeAfterTicks(IdleWakeSlot, left > 0 ? static_cast<uint32_t>(left) : 1u);
}

void StartIdleLimit(uint32_t seconds, uint8_t column, uint8_t row) {
    IdleLimit = IdleLimitRecord{};
    if (seconds == 0) {
        return;
    }
    IdleLimit.Column = column;
    IdleLimit.Row = row;
    IdleLimit.LimitTicks = SecondsToTicks(seconds);
    IdleLimit.WarningTicks =
        seconds > IdleWarningSeconds ? SecondsToTicks(seconds - IdleWarningSeconds) : 0;
    IdleLimit.SinceTicks = DoorState.TicksLeft;
    ArmWake();
}

// The message's line, light red as the time-up message, filled out with spaces to the
// width both messages share.
static String255 MessageLine(TextView text) {
    String255 line{};
    StrStore(line, StrView(AnsiColorSeq[AnsiLightRed]));
    StrAppend(line, text);
    for (size_t n = text.size(); n < IdleMessageWidth; ++n) {
        StrAppendChar(line, ' ');
    }
    return line;
}

// ESC "[s" and ESC "[u" keep and put back the cursor, so a caller in the middle of a liner
// goes on where the message found him; the colour he typed in is sent again after it.
static void SendAside(const String255& text) {
    SendString("\x1b[s");
    GotoXY(IdleLimit.Column, IdleLimit.Row);
    SendString(text);
    SendString("\x1b[u");
    SendColorAgain();
}

// The cells the warning took, blank again: ESC "[0m" first, as the background left them.
static void TakeWarningAway() {
    String255 blank{};
    StrStore(blank, StrView(AnsiResetSeq));
    for (size_t n = 0; n < IdleMessageWidth; ++n) {
        StrAppendChar(blank, ' ');
    }
    SendAside(blank);
}

// The idle end's own words on the messages' line, over the warning, then the line end.
// From here on no primitive comes back to the guards, as at time up.
[[noreturn]] static void EndForWantOfAKey() {
    IdleLimit.Ended = true;
    DoorState.WatchEnabled = false;
    GotoXY(IdleLimit.Column, IdleLimit.Row);
    SendLine(MessageLine(IdleEndText));
    Halt(0);
}

void CheckIdle() {
    if (IdleLimit.LimitTicks == 0) {
        return;
    }
    const int64_t idle = IdleTicks();
    if (idle >= IdleLimit.LimitTicks) {
        EndForWantOfAKey();
    }
    if (!IdleLimit.Warned && idle >= IdleLimit.WarningTicks) {
        IdleLimit.Warned = true; // first, since sending comes back through the guards
        IdleLimit.Shown = true;
        ArmWake();
        SendAside(MessageLine(IdleWarningText));
    }
}

void NoteKeyTyped() {
    if (IdleLimit.LimitTicks == 0) {
        return;
    }
    IdleLimit.SinceTicks = DoorState.TicksLeft;
    IdleLimit.Warned = false;
    ArmWake();
    if (IdleLimit.Shown) {
        IdleLimit.Shown = false; // first, since sending comes back through the guards
        TakeWarningAway();
    }
}
