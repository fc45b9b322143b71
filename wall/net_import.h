// Taking in the liners that the tosser has put into the echo area since the last look.
// Works on the wall, the tally and the origins in memory; the caller holds the data files'
// lock and writes them afterwards. No system calls here: the area's files are the platform's.
#pragma once

#include <cstdint>

#include "door/counted_string.h"
#include "wall/net_message.h"

// One visit reads at most this many new messages, the most recent arrivals: however many
// wait, only the newest liners can reach a 13-line wall.
constexpr int ImportReadLimit = 128;

struct ImportClock {
    char When[14];         // now, as liners are dated
    std::uint32_t Seconds; // now, in seconds since 1970
};

// Reads the messages numbered above NetOrigins.ImportMark (all of them again when the area
// was renumbered below the mark), merges the liners into the wall and credits their
// authors, records the report in NetOrigins.LastImport when there was anything new, and
// moves the mark.
struct ImportOutcome {
    bool Changed;  // the wall, the tally or the mark changed: the files need writing
    bool Reported; // there were new messages, and NetOrigins.LastImport tells of them
    bool Staged;   // the area holds a message that a save staged and did not number
};
ImportOutcome ImportWaiting(const String255& area, const FtnAddress& self, const ImportClock& now);

// How long after a tosser's last write to the area a toss may still be under way, numbering
// its messages from one earlier look at the folder: a liner sent from here in that time
// takes a number with room below it (net_flow.cpp), and the import's mark waits below that
// room until the time is over, for the toss's messages numbered into it.
constexpr std::uint32_t TosserRunSeconds = 10;
inline bool WrittenLately(std::uint32_t modified, std::uint32_t now) {
    return modified + TosserRunSeconds >= now && modified <= now + TosserRunSeconds;
}

// A liner dated more than this far ahead of this board's clock would stay the newest for
// ever; it is passed over.
constexpr std::uint64_t FutureSlackSeconds = 24 * 60 * 60;

// Seconds since 1970 of a liner's date and time (already checked by the reader).
std::uint64_t WhenSeconds(const char (&when)[14]);
// The date and time, as liners are dated, of `seconds` since 1970 (before the year 10000).
void FormatWhenSeconds(std::uint64_t seconds, char (&when)[14]);
