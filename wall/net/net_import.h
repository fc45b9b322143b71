// Taking in the liners that the tosser has put into the echo area and the import has not
// seen yet.
// Works on the wall, the tally and the origins in memory; the caller holds the data files'
// lock and writes them afterwards. No system calls here: the area's files are the platform's.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"
#include "wall/net/net_message.h"
#include "wall/net/net_wall.h"

struct ImportClock {
    char When[14];    // now, as liners are dated
    uint32_t Seconds; // now, in seconds since 1970
    uint64_t Ns;      // now, in nanoseconds since 1970: the clock of the files' change times
};

// Looks at every message of the area not yet seen (QUARVEX.SEE), whatever its number: a
// liner of another board seen for the first time credits its author and goes onto the wall
// at its place when it fits; this board's own liners are watched until the tosser has sent
// them, and one written over or gone before that is marked to be sent again. The report goes
// to NetOrigins.LastImport when there was anything new. `justStaged`, when not null, is the
// MSGID of the liner this save has staged and not yet numbered.
struct ImportOutcome {
    bool Changed;  // the wall, the tally, the origins or the seen record changed: write them
    bool Reported; // there were new messages, and NetOrigins.LastImport tells of them
    bool Staged;   // the area holds a message that a save staged and did not number
    int Resend;    // own liners to send again (OwnState::Resend)
};
// The words check of a remote liner seen for the first time, nullptr for none: one that it
// answers true for is passed over (SkipReason::Words), remembered as seen, its author not
// credited. [moderation] sets it when it has words; the network reads no settings.
using RemoteLinerCheck = bool (*)(const LinerRecord& liner);
extern RemoteLinerCheck RemoteLinerRefused;

// `area` is the folder of *.msg, or the JAM base with Net.Format jam.
ImportOutcome ImportWaiting(const String255& area, const FtnAddress& self, const ImportClock& now,
                            const MsgIdText* justStaged = nullptr);

// What the imports of both kinds of area share, within one look: ConsiderBegin, then for
// each message read into ConsideredLiner() by ReadLinerMessage, ConsiderMessage, which counts
// it in the report or keeps a remote liner not seen before; MergeConsidered then puts them
// on the wall newest first, credits their authors, and answers how many it took.
enum class Considered : uint8_t { Counted, OwnLiner, Candidate };
void ConsiderBegin();
NetLiner& ConsideredLiner();
// `beforeRecord`: the message is older than the seen record (one lost and made again), so
// its liner may have been credited when it came.
Considered ConsiderMessage(MsgVerdict v, bool beforeRecord, const FtnAddress& self,
                           const ImportClock& now, ImportReport& report);
uint32_t MergeConsidered(const FtnAddress& self, ImportReport& report);
// Whether a liner of this board's own in the area raised the serial its MSGIDs count on.
bool ConsideredSerialRaised();
void CountSkipped(ImportReport& report, SkipReason why, uint32_t n = 1);

// How long after a tosser's last write to the area a toss may still be under way: a message
// cut short may still be being written, and a liner sent from here takes a number with room
// below it (net_flow.cpp).
constexpr uint32_t TosserRunSeconds = 10;
inline bool WrittenLately(uint32_t modified, uint32_t now) {
    return modified + TosserRunSeconds >= now && modified <= now + TosserRunSeconds;
}

// A liner dated ahead of this board's clock by more than this, when it is first seen, is
// dated this far ahead instead: a date far ahead would stand below every later liner.
constexpr uint64_t FutureSlackSeconds = 5 * 60;

// Seconds since 1970 of a liner's date and time (already checked by the reader).
uint64_t WhenSeconds(const char (&when)[14]);
// The date and time, as liners are dated, of `seconds` since 1970 (before the year 10000).
void FormatWhenSeconds(uint64_t seconds, char (&when)[14]);
