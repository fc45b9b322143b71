// An FTN echo area kept as a folder of stored messages, one file "N.msg" per message
// (the format every tosser writes), and the calendar clock that dates a message.
// Every message file is outside input: opened without following a link or blocking, and
// refused unless it is a regular file of bounded size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "door/counted_string.h"

// Calls `visit` for the number of every "N.msg" in the folder (any case of ".msg", N from
// 1 to 4294967295 in decimal); false when the folder cannot be read. `staged`, when not
// null, is set when a staged message (below) is in the folder too.
using AreaVisitor = void (*)(uint32_t number, void* context);
bool AreaList(const String255& folder, AreaVisitor visit, void* context, bool* staged = nullptr);

enum class AreaReadResult : uint8_t { Ok, Missing, NotRegular, TooLarge };
// Reads message `number` whole into `buf` when it holds at most `cap` bytes; `modified` is
// when the file was last written, in seconds since 1970.
AreaReadResult AreaRead(const String255& folder, uint32_t number, uint8_t* buf, size_t cap,
                        size_t& size, uint32_t& modified);

// What tells one message file from another, and from itself before a change, from one stat.
// `Key` mixes the device, inode, size and the modification and change times; `ChangedNs` is
// the inode's change time in nanoseconds since 1970, which the kernel sets to its clock at
// every write, truncation, rename and link of the file and which no call can set back, so a
// file changed after a moment T shows a change time after T, whatever its name or its
// modification time say (the kernel's clock for it is coarse: a few milliseconds behind).
struct AreaFileStamp {
    uint64_t Key;
    uint64_t ChangedNs;
    uint32_t Size;
    uint32_t ModifiedSeconds;
};

// One look at the area: between the two, the folder is held open and every message is
// listed, looked at and opened relative to it.
void AreaHold(const String255& folder);
void AreaRelease();

// AreaList with each message's stamp, from one stat relative to the folder. A name gone
// between the listing and its stat is not given.
using AreaScanVisitor = void (*)(uint32_t number, const AreaFileStamp& stamp, void* context);
bool AreaScan(const String255& folder, AreaScanVisitor visit, void* context, bool* staged);
// The folder's own stamp: a name made, removed or renamed in it changes it; a write into a
// message already there does not.
bool AreaFolderStamp(const String255& folder, AreaFileStamp& stamp);
// Message `number`'s stamp; false when it is missing or not a regular file.
bool AreaStatMessage(const String255& folder, uint32_t number, AreaFileStamp& stamp);
// AreaRead, with the stamp of the file as it was read.
AreaReadResult AreaReadStamped(const String255& folder, uint32_t number, uint8_t* buf, size_t cap,
                               size_t& size, AreaFileStamp& stamp);
// The calendar clock in nanoseconds since 1970, the clock of the change times.
uint64_t AreaClockNs();

// A message waits under a name no tosser reads until AreaPublish gives it the next free
// number. A failure to write it ends the program with the run-time error report at `place`.
struct AreaStaged {
    char Name[280];
    bool Held;
};
void AreaStage(const String255& folder, const uint8_t* bytes, size_t size, AreaStaged& staged,
               const char* place);
// The number it took; numbers below `lowest` are never used, and numbers above
// AreaHighestNumber are passed over when the next free one is looked for, so no number wraps.
constexpr uint32_t AreaHighestNumber = 0xFFFF0000u;
// The highest number of a message in the folder up to AreaHighestNumber, 0 for none; false
// when the folder cannot be read.
bool AreaHighestListed(const String255& folder, uint32_t& highest);
uint32_t AreaPublish(const String255& folder, AreaStaged& staged, uint32_t lowest,
                     const char* place);
// Removes a staged message that will not be published.
void AreaDiscard(AreaStaged& staged);

// Calls `visit` for every message still staged in the folder: one a save staged and did
// not live to publish or remove. false when the folder cannot be read.
using StagedVisitor = void (*)(const AreaStaged& staged, void* context);
bool AreaListStaged(const String255& folder, StagedVisitor visit, void* context);
// Reads a staged message as AreaRead reads a numbered one.
AreaReadResult AreaReadStaged(const AreaStaged& staged, uint8_t* buf, size_t cap, size_t& size);

// True when `folder` is a folder this process can read and add files to.
bool AreaUsable(const String255& folder);

struct CalendarTime {
    uint16_t Year;
    uint8_t Month;
    uint8_t Day;
    uint8_t Hour;
    uint8_t Minute;
    uint8_t Second;
};
// Now, in UTC, and as seconds since 1970.
void CalendarNow(CalendarTime& now, uint32_t& seconds);
// Seconds since 1970 (before it when negative) as a UTC date and time.
void CalendarFromSeconds(int64_t t, CalendarTime& out);
