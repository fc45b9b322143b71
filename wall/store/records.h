// The records of the two data files, byte for byte as they lie on disk and in memory:
// QUARVEX.LIN is one LinerWallRecord, QUARVEX.TOP one TopTableRecord. Liner, cell and
// entry numbers are 1-based; the "- 1" lives in the accessors below.
#pragma once

#include <stdint.h>

#include "door/base/text_rules.h"
#include "door/counted_string.h"

struct __attribute__((packed)) LinerCell {
    uint8_t Ch;
    uint8_t Color; // PcColor of the character; the background is always black
};

constexpr int CellsPerLiner = 70;
constexpr int LinersOnWall = 13;
constexpr int TopEntries = 500;
constexpr int TopEntriesForNewAuthors = 499;

struct __attribute__((packed)) LinerRecord {
    Name24 Author;
    LinerCell Cells[CellsPerLiner];
};

struct __attribute__((packed)) LinerWallRecord {
    LinerRecord Liners[LinersOnWall];
};

// Count is a signed 32-bit number stored least significant byte first, whatever the host.
struct __attribute__((packed)) LeInt32 {
    uint8_t Bytes[4];
};

struct __attribute__((packed)) TopEntry {
    Name24 Name;
    LeInt32 Count;
};

struct __attribute__((packed)) TopTableRecord {
    TopEntry Entries[TopEntries];
};

static_assert(sizeof(LinerCell) == 2);
static_assert(sizeof(LinerRecord) == 165);
static_assert(sizeof(LinerWallRecord) == 2145);
static_assert(sizeof(TopEntry) == 29);
static_assert(sizeof(TopTableRecord) == 14500);

// "·" in dark grey: a cell that holds no typed character.
constexpr LinerCell BlankCell = {0xFA, 8};

extern LinerWallRecord LinerWall;
extern TopTableRecord TopTable;

inline LinerRecord& Liner(int k) { return LinerWall.Liners[k - 1]; }
inline LinerCell& Cell(LinerRecord& liner, int j) { return liner.Cells[j - 1]; }
inline TopEntry& Entry(int k) { return TopTable.Entries[k - 1]; }

inline int32_t CountOf(const TopEntry& e) {
    return static_cast<int32_t>(static_cast<uint32_t>(LeValue(e.Count.Bytes)));
}

inline void SetCount(TopEntry& e, int32_t count) {
    LeStore(e.Count.Bytes, static_cast<uint32_t>(count));
}
