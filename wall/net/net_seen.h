// What the import has already taken in or passed over, kept in QUARVEX.SEE beside the wall
// and written with it under the lock: the MSGIDs of the liners seen, the stamps of the other
// messages near the last look, the change time before which every message has been looked
// at, and this board's own recent liners until the tosser has sent them. Bounded: the oldest
// MSGIDs are forgotten first, long after their liners have left any wall.
// No system calls here.
#pragma once

#include <stdint.h>

#include "wall/net/net_message.h"
#include "wall/net/net_wall.h"
#include "wall/store/records.h"

struct __attribute__((packed)) LeUint64 {
    uint8_t Bytes[8];
};
uint64_t GetLe64(const LeUint64& v);
void SetLe64(LeUint64& v, uint64_t n);

constexpr int SeenLinerCapacity = 2048; // MSGIDs: well beyond a full wall
constexpr int SeenFileCapacity = 2048;  // messages looked at lately, by their stamps
constexpr int OwnLinerCapacity = 16;    // this board's liners not yet seen sent
// One look reads at most this many messages, the ones changed first; the rest wait for the
// next look, which begins where this one ended.
constexpr int ImportVisitLimit = 1024;

struct __attribute__((packed)) SeenFile {
    LeUint64 Key;
    LeUint64 ChangedNs;
};
static_assert(sizeof(SeenFile) == 16);

enum class OwnState : uint8_t {
    Free,
    Unconfirmed, // staged or sent again: not yet found in the area
    Confirmed,   // found in the area at Number, with Key as its stamp
    Resend,      // written over or gone before it was sent: to be sent again
};

// How many times one liner is sent again: a tosser that removes what it has exported (a
// kill-sent setting) leaves no mark of the sending, and the liner must not go out for ever.
constexpr uint8_t MostResends = 3;

struct __attribute__((packed)) OwnLiner {
    OwnState State;
    uint8_t Resent; // times sent again
    LinerRecord Liner;
    char When[14];
    MsgIdText MsgId;
    LeUint32 Number;
    LeUint64 Key;
};
static_assert(sizeof(OwnLiner) == 2 + 165 + 14 + 48 + 4 + 8);

// Where the import of a JAM base stands: the base as the last look found it, and how far
// into its index it has looked. Messages are only ever added at the index's end; a base
// packed or made again shows by another base number, an index shorter than what was looked
// at, or the last entry looked at leading to another message. (The creation date is kept
// for the look that finds nothing changed, not as the base's identity: a tosser may rewrite
// it.)
struct __attribute__((packed)) SeenJam {
    LeUint32 DateCreated;
    LeUint32 BaseMsgNum;
    LeUint32 ModCounter;
    LeUint64 HeaderSize;
    LeUint64 IndexSize;
    LeUint64 TextSize;
    LeUint32 Next;         // index entries looked at, from the first
    LeUint32 LastAt;       // where the last of them led in the header file
    LeUint32 LastNumber;   // and that message's number
    LeUint32 RebuildBelow; // entries below this are older than the record
    uint8_t Settled;       // the last look left nothing for the next
};
static_assert(sizeof(SeenJam) == 4 * 3 + 8 * 3 + 4 * 4 + 1);

constexpr char SeenMagic[8] = {'P', 'L', 'N', 'T', 'S', 'E', 'E', '1'};

struct __attribute__((packed)) SeenRecord {
    char Magic[8];
    // The same number as QUARVEX.NET's: the two were written together. When they differ (one
    // of them lost, or put back from another day's copy), the record is made again from the
    // area.
    LeUint32 Pair;
    LeUint64 FrontierNs;      // every message changed before this has been looked at
    LeUint64 RebuildBeforeNs; // messages changed before this are older than the record
    LeUint64 FolderKey;       // the folder's stamp at the last look that left nothing open
    LeUint32 HighNumbers;     // messages numbered near the top at the last look
    LeUint32 Left;            // messages left for the next look
    LeUint32 FileCount;
    SeenFile Files[SeenFileCapacity];
    LeUint32 LinerCount;
    LeUint32 LinerNext;
    LeUint64 Liners[SeenLinerCapacity]; // hashes of MSGIDs, oldest overwritten first
    OwnLiner Own[OwnLinerCapacity];
    SeenJam Jam;
};
static_assert(sizeof(SeenRecord) == 8 + 4 + 8 * 3 + 4 * 3 + 16 * SeenFileCapacity + 8 +
                                        8 * SeenLinerCapacity +
                                        sizeof(OwnLiner) * OwnLinerCapacity + sizeof(SeenJam));

extern SeenRecord NetSeen;

// Whether QUARVEX.SEE belongs with QUARVEX.NET as loaded; when not, NetSeen starts again
// and both take a new pair number. When either was there before (a record lost, not a
// board's first look), the messages changed before `nowNs` are older than the record.
bool SeenPairedWithOrigins(uint64_t nowNs);

uint64_t MsgIdHash(const MsgIdText& id);
bool SeenLiner(uint64_t idHash);
void RememberLiner(uint64_t idHash);

bool SeenFileKnown(uint64_t key);
// Keeps the files changed at or after `frontierNs` and adds `add` (when there is room).
void KeepSeenFiles(uint64_t frontierNs, const SeenFile* add, int count);

// This board's own liner, just staged: watched until the tosser has sent it.
void WatchOwnLiner(const LinerRecord& liner, const char (&when)[14], const MsgIdText& msgId);
OwnLiner* FindOwnLiner(const MsgIdText& msgId);
// An own liner the area no longer holds unsent: marked to be sent again, or forgotten once it
// has been sent again MostResends times. True when it is to be sent.
bool MarkOwnResend(OwnLiner& o);
