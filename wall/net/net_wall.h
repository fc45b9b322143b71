// Where each liner of the wall came from, and the merge of other boards' liners into it.
// The origins live in QUARVEX.NET beside the wall (QUARVEX.LIN keeps its format); each
// entry names the liner it belongs to by a fingerprint of its author and cells, so a wall
// changed by a node or a tool that knows nothing of the network never gets wrong origins.
#pragma once

#include <stdint.h>

#include "wall/net/net_message.h"
#include "wall/store/records.h"

struct __attribute__((packed)) OriginEntry {
    uint8_t Fingerprint[8]; // of the liner described: author and cells
    uint8_t Remote;         // 1: taken in from another board
    char When[14];          // the writer's UTC date and time; zeros when not known
    BoardName Board;
    MsgIdText MsgId;
};
static_assert(sizeof(OriginEntry) == 108);

// Why an import passed a message over, for the sysop's tool.
enum class SkipReason : uint8_t {
    NotLiner,
    Malformed,
    FutureVersion,
    TooLarge,
    Unreadable, // not a regular file, or gone while read
    OwnBoard,   // this board's address in the MSGID: our own liner coming back, or a forgery
    Duplicate,  // already on the wall
    TooOld,     // older than every liner on a full wall
    FutureTime, // dated ahead of this board's clock: taken at the clock's time instead
    Backlog,    // beyond what one look reads: left for the next
    // Not stored: a liner holding one of [moderation]'s words, read and counted nowhere else,
    // is what Read leaves over (ReportSkipped), so a board without words keeps its bytes.
    Words,
};
constexpr int SkipReasons = 10; // stored in the report
constexpr int ReportedReasons = SkipReasons + 1;
const char* SkipReasonName(SkipReason r);

struct __attribute__((packed)) LeUint32 {
    uint8_t Bytes[4];
};
uint32_t GetLe32(const LeUint32& v);
void SetLe32(LeUint32& v, uint32_t n);

struct __attribute__((packed)) ImportReport {
    char When[14];  // UTC date and time of the last import
    LeUint32 Read;  // messages read
    LeUint32 Taken; // liners put on the wall
    LeUint32 Skipped[SkipReasons];
};
static_assert(sizeof(ImportReport) == 14 + 4 + 4 + 4 * SkipReasons);

// How many messages the report passed over for `why`. Each message read is taken or counted
// under exactly one stored reason (FutureTime counts liners taken all the same, Backlog
// messages not read), but for a liner holding a word: their count is Read less the others.
uint32_t ReportSkipped(const ImportReport& report, SkipReason why);

constexpr char OriginMagic[8] = {'P', 'L', 'N', 'T', 'N', 'E', 'T', '1'};

struct __attribute__((packed)) OriginRecord {
    char Magic[8];
    OriginEntry Entries[LinersOnWall]; // liner 1 first, as the wall
    LeUint32 LastSerial;               // the last MSGID serial this board gave out
    LeUint32 SeenPair;                 // the pair number of QUARVEX.SEE written with it
    ImportReport LastImport;
};
static_assert(sizeof(OriginRecord) == 8 + 108 * 13 + 4 + 4 + sizeof(ImportReport));
static_assert(sizeof(OriginRecord) == 1482);

// This file's procedures are the only writers of the record; the others read it, and change
// it through them.
extern OriginRecord NetOrigins;

inline OriginEntry& Origin(int k) { return NetOrigins.Entries[k - 1]; }

// A record as a board's first look makes it: no origins, no serial, no report.
void StartOrigins();
// Nothing known, not even the record's mark, as when no QUARVEX.NET could be read.
void ClearOrigins();
// The next MSGID serial: one above the last given, and at least `atLeast`; kept as the last.
uint32_t TakeSerial(uint32_t atLeast);
// Keeps `serial` as the last one given when it is above it; true then.
bool RaiseSerial(uint32_t serial);
// The pair number of the seen record written with this one.
void PairWithSeen(uint32_t pair);
// The report of the last import that found new messages.
void KeepImportReport(const ImportReport& report);
// Each liner's entry names it again after its author or cells changed (a rename).
void FollowChangedLiners();

void LinerFingerprint(const LinerRecord& liner, uint8_t (&out)[8]);

// Gives every liner of LinerWall the entry of `known` that names it, or a blank local one;
// the serial, pair number and report come from `known` as well.
void AttachOrigins(const OriginRecord& known);
// At a save over another node's: the origins as `onDisk` has them are the newer word on every
// liner both know, what this visit knew fills in the rest, and the higher serial is kept.
void MergeSavedOrigins(const OriginRecord& onDisk);
// Liner k was written on this board now, under `msgId`.
void StampLocalLiner(int k, const char (&when)[14], const BoardName& board, const MsgIdText& msgId);

enum class MergeResult : uint8_t { Taken, OwnBoard, Duplicate, TooOld };

// Puts a remote liner into its place on the wall by date and time (ties by MSGID), so
// every board that has the same liners shows them in the same order; the liners above it
// move up and liner 1 drops out. The import credits its author, whether it was taken or not.
MergeResult MergeRemoteLiner(const NetLiner& liner, const FtnAddress& self);
