// DoorState and the frame of a visit: the defaults, the opening of the caller's line, the
// two guards that end a visit from inside the I/O primitives, and the end handler that
// gives the BBS its port and timer back. No system calls here.
#include "door/door_state.h"

#include "door/output.h"
#include "door/platform/fossil.h"

DoorStateRecord DoorState;

void DoorInit() {
    DoorState.SavedEndHandler = GetEndHandler();
    SetEndHandler(DoorExitHandler);
    DoorState.SavedTickVector = GetIntVector(TimerTickVector);
    StrStore(DoorState.UserName, "UnKnown");
    DoorState.FossilActive = false;
    DoorState.LocalMode = false;
    DoorState.DropFileLoaded = false;
    DoorState.Port = 0;
    DoorState.ComNumber = 0;
    DoorState.TimeUp = false;
    DoorState.WatchEnabled = true;
}

void OpenPort(uint8_t comNumber) {
    OpenLine(comNumber);
    ClearScreen();
}

void OpenLine(uint8_t comNumber) {
    if (comNumber == 0) {
        DoorState.LocalMode = true;
    }
    // The flag decides, not the number: a door that set LocalMode itself stays local.
    if (!DoorState.LocalMode) {
        DoorState.Port = static_cast<int16_t>(comNumber - 1);
        if (FossilInit(DoorState.Port) != FossilReadyAnswer) {
            // ESC "[0;1;31m" light red, ESC "[0m" reset; on the local screen only.
            ConsoleWriteText("\x1b[0;1;31m\xfe ERROR: Fossil couldn't be initiated\x1b[0m\r\n");
            Halt(0);
        }
    }
    DoorState.FossilActive = true;
}

// In local mode the keyboard stands where the line would: once it can give nothing more,
// nobody is there, and the visit ends as a hang-up ends it.
void CheckCarrier() {
    const bool there = DoorState.LocalMode ? !ConsoleInputEnded()
                                           : (FossilStatus(DoorState.Port) & FossilCarrier) != 0;
    if (there) {
        return;
    }
    // Local screen only, and no line end: the BBS's own screen follows.
    ConsoleWriteText("\x1b[0;1;31m\xfe CARRIER LOST!!!\x1b[0m");
    DelayMs(1000);
    Halt(0);
}

void CheckTimeUp() {
    if (DoorState.TimeUp) {
        EndAsTimeUp();
    }
}

void EndAsTimeUp() {
    // From here on no primitive comes back to the guards, so the message goes out whole
    // even to a caller who hangs up during it.
    DoorState.WatchEnabled = false;
    String255 message{};
    StrStore(message, StrView(AnsiColorSeq[AnsiLightRed]));
    StrAppend(message, "\xfe BUMMER! Time is up.....");
    SendLine(message);
    Halt(0);
}

void DoorExitHandler() {
    if (!DoorState.LocalMode && DoorState.FossilActive) {
        FossilDeinit(DoorState.Port);
    }
    SetIntVector(TimerTickVector, DoorState.SavedTickVector);
    SetEndHandler(DoorState.SavedEndHandler);
}
