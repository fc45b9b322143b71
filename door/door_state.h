// DoorState, the kit's one global record, and the frame of its life: DoorInit, OpenPort,
// the two guards CheckCarrier and CheckTimeUp, and DoorExitHandler, which every ending
// passes through once.
#pragma once

#include <atomic>
#include <cstdint>

#include "door/counted_string.h"
#include "door/platform/console.h"
#include "door/platform/end_handling.h"

struct DropDate {
    std::uint8_t Day;
    std::uint8_t Month;
    std::uint8_t Year;
};

struct DropTime {
    std::uint8_t Hour;
    std::uint8_t Minute;
};

// TimeUp, SecondsLeft, MinutesLeft and TicksLeft are written by TickHandler alone, which the
// platform hands the ticks that fell due when the door next looks for input, waits or sends:
// between the door's own steps, never inside one. They are lock-free atomics of the fields'
// own widths, though no read can now meet a write half done.
using TickFlag = std::atomic<bool>;
using TickCount16 = std::atomic<std::uint16_t>;
using TickSigned16 = std::atomic<std::int16_t>;
using TickCount32 = std::atomic<std::int32_t>;
static_assert(TickFlag::is_always_lock_free && TickCount16::is_always_lock_free &&
              TickSigned16::is_always_lock_free && TickCount32::is_always_lock_free);
static_assert(sizeof(TickFlag) == 1 && sizeof(TickCount16) == 2 && sizeof(TickSigned16) == 2 &&
              sizeof(TickCount32) == 4);

struct DoorStateRecord {
    bool DropFileLoaded;
    TickFlag TimeUp;
    std::uint8_t ComNumber;
    String255 UserName;
    String255 DropLine11;
    String255 DropLine13;
    String255 DropLine12;
    String255 DropLine14; // the caller's password on some boards: never shown or written
    std::int16_t DropLine15;
    DropDate DropLine17;
    TickCount16 SecondsLeft;
    TickSigned16 MinutesLeft;
    bool DropLine20NotNG;
    std::int16_t DropLine26;
    std::int16_t DropLine28;
    std::int16_t DropLine29;
    std::int16_t DropLine30;
    String255 DropLine35;
    String255 DropLine36;
    DropTime DropLine44;
    DropTime DropLine45;
    std::int16_t DropLine47;
    std::int16_t DropLine48;
    std::int16_t DropLine49;
    String255 DropLine50;
    bool LocalMode;
    String255 DropFilePath;
    std::int16_t Port;
    EndHandler SavedEndHandler;
    bool FossilActive;
    TickCount32 TicksLeft;
    TickVector SavedTickVector;
    bool WatchEnabled;
    std::int16_t DropLine4; // the node number, for the visit log
    // DOOR32.SYS, where the board wrote that instead of DOOR.SYS.
    bool Door32Loaded;
    bool DropFileDamaged;         // DOOR32.SYS was refused: the set-up error ends the program
    std::uint8_t Door32CommType;  // 0 local, 1 serial, 2 telnet
    std::int32_t Door32Handle;    // the descriptor the board left open for the caller
    std::int32_t Door32Emulation; // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics
    String255 Door32BbsId;        // line 4: the board's software and version
    String255 Door32RealName;
    String255 Door32Alias;
};

extern DoorStateRecord DoorState;

void DoorInit();
void OpenPort(std::uint8_t comNumber);
// OpenPort without its first clear screen: the line opened (or local mode chosen), nothing sent.
void OpenLine(std::uint8_t comNumber);
void CheckCarrier();
void CheckTimeUp();
// The time-up message to both sides, then the end with exit code 0.
[[noreturn]] void EndAsTimeUp();
void DoorExitHandler();
