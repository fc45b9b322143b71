// DoorState, the kit's one global record, and the frame of its life: DoorInit, OpenPort,
// the two guards CheckCarrier and CheckTimeUp, and DoorExitHandler, which every ending
// passes through once.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"
#include "door/platform/console.h"
#include "door/platform/end_handling.h"

struct DropDate {
    uint8_t Day;
    uint8_t Month;
    uint8_t Year;
};

struct DropTime {
    uint8_t Hour;
    uint8_t Minute;
};

// TimeUp, SecondsLeft, MinutesLeft and TicksLeft are written by TickHandler, which the
// platform calls in the door's own course, for the ticks due whenever the door looks (no
// timer, no signal handler): plain fields, no read ever meets half a write.
using TickFlag = bool;
using TickCount16 = uint16_t;
using TickSigned16 = int16_t;
using TickCount32 = int32_t;

struct DoorStateRecord {
    bool DropFileLoaded;
    TickFlag TimeUp;
    uint8_t ComNumber;
    String255 UserName;
    String255 DropLine11;
    String255 DropLine13;
    String255 DropLine12;
    String255 DropLine14; // the caller's password on some boards: never shown or written
    int16_t DropLine15;
    DropDate DropLine17;
    TickCount16 SecondsLeft;
    TickSigned16 MinutesLeft;
    bool DropLine20NotNG;
    int16_t DropLine26;
    int16_t DropLine28;
    int16_t DropLine29;
    int16_t DropLine30;
    String255 DropLine35;
    String255 DropLine36;
    DropTime DropLine44;
    DropTime DropLine45;
    int16_t DropLine47;
    int16_t DropLine48;
    int16_t DropLine49;
    String255 DropLine50;
    bool LocalMode;
    String255 DropFilePath;
    int16_t Port;
    EndHandler SavedEndHandler;
    bool FossilActive;
    TickCount32 TicksLeft;
    TickVector SavedTickVector;
    bool WatchEnabled;
    int16_t DropLine4; // the node number, for the visit log
    // DOOR32.SYS, where the board wrote that instead of DOOR.SYS.
    bool Door32Loaded;
    bool DropFileDamaged;    // DOOR32.SYS was refused: the set-up error ends the program
    uint8_t Door32CommType;  // 0 local, 1 serial, 2 telnet
    int32_t Door32Handle;    // the descriptor the board left open for the caller
    int32_t Door32Emulation; // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics
    String255 Door32BbsId;   // line 4: the board's software and version
    String255 Door32RealName;
    String255 Door32Alias;
};

extern DoorStateRecord DoorState;

void DoorInit();
void OpenPort(uint8_t comNumber);
// OpenPort without its first clear screen: the line opened (or local mode chosen), nothing sent.
void OpenLine(uint8_t comNumber);
void CheckCarrier();
void CheckTimeUp();
// The time-up message to both sides, then the end with exit code 0.
[[noreturn]] void EndAsTimeUp();
void DoorExitHandler();
