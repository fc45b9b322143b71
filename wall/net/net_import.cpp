// The import: look at the folder only when it may hold something new, list it with each
// message's stamp, keep the earliest changed of the messages not yet seen, read and check
// each, then merge the liners newest first. Fixed buffers only.
#include "wall/net/net_import.h"

#include <string.h>

#include "door/base/text_rules.h"
#include "door/platform/msg_area.h"
#include "wall/net/net_config.h"
#include "wall/net/net_jam.h"
#include "wall/net/net_seen.h"
#include "wall/net/net_wall.h"
#include "wall/store/top_table.h"

RemoteLinerCheck RemoteLinerRefused = nullptr;

namespace {

struct Pending {
    uint64_t ChangedNs;
    uint64_t Key;
    uint32_t Number;
};

bool Before(const Pending& a, const Pending& b) {
    return a.ChangedNs != b.ChangedNs ? a.ChangedNs < b.ChangedNs : a.Key < b.Key;
}

// One listing: the messages not seen yet, the ImportVisitLimit changed first of them kept
// in a heap whose top is the latest kept.
struct Listing {
    uint64_t FrontierNs;
    uint64_t NewestNs; // the latest change time of any message listed
    uint32_t Unseen;
    uint32_t High; // numbered above AreaHighestNumber
    int Kept;
    Pending Heap[ImportVisitLimit];
};

// On pages of their own: a visit without the network never touches them.
alignas(4096) Listing Found;
alignas(4096) NetLiner Candidates[ImportVisitLimit];
alignas(4096) SeenFile Looked[ImportVisitLimit];
alignas(4096) SeenRecord SeenBefore;
alignas(4096) uint8_t MessageBytes[MaxMsgBytes];
alignas(4096) bool CreditOnlyIfTaken[ImportVisitLimit];
alignas(4096) int Order[ImportVisitLimit];
int CandidateCount;
bool SerialRaised; // this board's serial raised above one of its liners in the area

void SiftDown(int i) {
    for (;;) {
        const int l = 2 * i + 1;
        const int r = l + 1;
        int top = i;
        if (l < Found.Kept && Before(Found.Heap[top], Found.Heap[l])) {
            top = l;
        }
        if (r < Found.Kept && Before(Found.Heap[top], Found.Heap[r])) {
            top = r;
        }
        if (top == i) {
            return;
        }
        const Pending t = Found.Heap[i];
        Found.Heap[i] = Found.Heap[top];
        Found.Heap[top] = t;
        i = top;
    }
}

void Keep(const Pending& p) {
    if (Found.Kept < ImportVisitLimit) {
        int i = Found.Kept++;
        Found.Heap[i] = p;
        while (i > 0 && Before(Found.Heap[(i - 1) / 2], Found.Heap[i])) {
            const Pending t = Found.Heap[i];
            Found.Heap[i] = Found.Heap[(i - 1) / 2];
            Found.Heap[(i - 1) / 2] = t;
            i = (i - 1) / 2;
        }
    } else if (Before(p, Found.Heap[0])) {
        Found.Heap[0] = p;
        SiftDown(0);
    }
}

// A message is seen when it was changed before the frontier (every such message has been
// looked at) or its stamp is among the files looked at since.
void Collect(uint32_t number, const AreaFileStamp& stamp, void*) {
    if (number > AreaHighestNumber) {
        ++Found.High; // no tosser can number on from there; the sysop's tool says so
        return;
    }
    if (stamp.ChangedNs > Found.NewestNs) {
        Found.NewestNs = stamp.ChangedNs;
    }
    if (stamp.ChangedNs < Found.FrontierNs || SeenFileKnown(stamp.Key)) {
        return;
    }
    ++Found.Unseen;
    Keep({stamp.ChangedNs, stamp.Key, number});
}

void SortKept() {
    // Heap order to ascending: the top (the latest) goes to the end, one at a time.
    const int n = Found.Kept;
    for (int end = n - 1; end > 0; --end) {
        const Pending t = Found.Heap[0];
        Found.Heap[0] = Found.Heap[end];
        Found.Heap[end] = t;
        Found.Kept = end;
        SiftDown(0);
    }
    Found.Kept = n;
}

bool Newer(const NetLiner& a, const NetLiner& b) {
    const int w = memcmp(a.When, b.When, sizeof a.When);
    if (w != 0) {
        return w > 0;
    }
    return StrView(a.MsgId) > StrView(b.MsgId);
}
void Count(ImportReport& r, SkipReason why, uint32_t n = 1) {
    LeUint32& slot = r.Skipped[static_cast<int>(why)];
    SetLe32(slot, GetLe32(slot) + n);
}

SkipReason ReasonOf(MsgVerdict v) {
    switch (v) {
    case MsgVerdict::NotLiner: return SkipReason::NotLiner;
    case MsgVerdict::FutureVersion: return SkipReason::FutureVersion;
    case MsgVerdict::TooLarge: return SkipReason::TooLarge;
    case MsgVerdict::Malformed:
    case MsgVerdict::Liner: break;
    }
    return SkipReason::Malformed;
}

uint64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<uint64_t>(era * 146097 + static_cast<int64_t>(doe) - 719468);
}

// A message the tosser may still be writing: written in the last few seconds, not a liner, and cut
// short: shorter than its header, or a body without the NUL that ends every stored message.
// (A header alone is a tosser's high-water mark.) It is read again at the next look, so a
// liner half written is not passed over for good.
bool StillBeingWritten(MsgVerdict v, size_t size, uint32_t modified, uint32_t now) {
    const bool cut =
        size < sizeof(MsgHeader) || (size > sizeof(MsgHeader) && MessageBytes[size - 1] != 0);
    return WrittenLately(modified, now) && cut && v != MsgVerdict::Liner;
}

// This board's own liner in the area (sent from here, or coming back): the serials given
// from now on stay above its serial. A QUARVEX.NET lost or put back from a copy forgets the
// last serial, and the clock alone would then give one of the last few seconds again; the
// board's newest messages still lie in the area and keep the count. A serial more than a
// day ahead of the clock is not ours to follow (a forgery would use up the serials).
bool KeepSerialAbove(const NetLiner& l, const FtnAddress& self, const ImportClock& now) {
    if (!SameAddress(l.From, self)) {
        return false;
    }
    const TextView id = StrView(l.MsgId);
    uint32_t serial = 0;
    for (const char c : SubView(id, id.size() - 8)) { // the reader checked: 8 hex digits
        serial = serial << 4 | static_cast<uint32_t>(HexDigitValue(static_cast<uint8_t>(c)));
    }
    constexpr uint32_t SerialSlackSeconds = 24 * 60 * 60;
    return serial <= now.Seconds + SerialSlackSeconds && RaiseSerial(serial);
}

// The one place where a liner of another board seen for the first time is taken or passed
// over, and why: one holding a word the board refuses is passed over (counted as what the
// report's Read leaves over); the date of a board whose clock runs ahead is taken as this
// board's time of seeing it, plus a little, so it cannot stand below every later liner for
// ever.
bool AcceptRemoteLiner(NetLiner& l, const ImportClock& now, ImportReport& report) {
    if (RemoteLinerRefused != nullptr && RemoteLinerRefused(l.Liner)) {
        return false;
    }
    if (WhenSeconds(l.When) > now.Seconds + FutureSlackSeconds) {
        FormatWhenSeconds(now.Seconds + FutureSlackSeconds, l.When);
        Count(report, SkipReason::FutureTime);
    }
    return true;
}

// A record made again from the area: a liner already on the wall whose origin was lost
// (QUARVEX.NET gone or older) gets it back from its message, and is not taken twice.
bool RestoreOrigin(const NetLiner& l, bool remote) {
    uint8_t print[8];
    LinerFingerprint(l.Liner, print);
    for (int k = 1; k <= LinersOnWall; ++k) {
        OriginEntry& e = Origin(k);
        if (StrEqual(e.MsgId, l.MsgId)) {
            return true;
        }
        if (e.MsgId.Len == 0 && memcmp(e.Fingerprint, print, sizeof print) == 0) {
            e.Remote = remote ? 1 : 0;
            memcpy(e.When, l.When, sizeof e.When);
            e.Board = l.Board;
            e.MsgId = l.MsgId;
            return true;
        }
    }
    return false;
}

// The stored message's Sent attribute: the tosser has exported it.
bool MarkedSent(size_t size) {
    constexpr size_t At = offsetof(MsgHeader, Attribute);
    constexpr uint16_t Sent = 0x0008;
    return size >= sizeof(MsgHeader) && (MessageBytes[At] & Sent) != 0;
}

// This board's own liner found in the area: watched at its number from now on, or no more
// once the tosser has marked it sent.
void ConfirmOwn(const NetLiner& l, uint32_t number, const AreaFileStamp& stamp, size_t size) {
    OwnLiner* o = FindOwnLiner(l.MsgId);
    if (o == nullptr) {
        return;
    }
    if (MarkedSent(size)) {
        *o = OwnLiner{};
        return;
    }
    o->State = OwnState::Confirmed;
    SetLe32(o->Number, number);
    SetLe64(o->Key, stamp.Key);
}

// Own liners watched at a number: a change of the file there (a toss that opened the number
// again and wrote over it, a purge that took it away or moved it) is looked into.
bool CheckOwnLiners(const String255& area) {
    bool open = false;
    for (OwnLiner& o : NetSeen.Own) {
        if (o.State == OwnState::Confirmed) {
            AreaFileStamp st{};
            if (!AreaStatMessage(area, GetLe32(o.Number), st) || st.Key != GetLe64(o.Key)) {
                o.State = OwnState::Unconfirmed;
            }
        }
        open = open || o.State == OwnState::Unconfirmed || o.State == OwnState::Resend;
    }
    return open;
}

} // namespace

uint64_t WhenSeconds(const char (&when)[14]) {
    const uint64_t days =
        DaysFromCivil(DecimalValue(when, 4), DecimalValue(when + 4, 2), DecimalValue(when + 6, 2));
    return days * 86400 + DecimalValue(when + 8, 2) * 3600u + DecimalValue(when + 10, 2) * 60u +
           DecimalValue(when + 12, 2);
}

void FormatWhenSeconds(uint64_t seconds, char (&when)[14]) {
    UtcTime t{};
    CalendarFromSeconds(static_cast<int64_t>(seconds), t);
    FormatWhen(t, when);
}

void ConsiderBegin() {
    CandidateCount = 0;
    SerialRaised = false;
}

NetLiner& ConsideredLiner() { return Candidates[CandidateCount]; }

Considered ConsiderMessage(MsgVerdict v, bool beforeRecord, const FtnAddress& self,
                           const ImportClock& now, ImportReport& report) {
    NetLiner& c = Candidates[CandidateCount];
    if (v != MsgVerdict::Liner) {
        Count(report, ReasonOf(v));
        return Considered::Counted;
    }
    if (SameAddress(c.From, self)) {
        SerialRaised = KeepSerialAbove(c, self, now) || SerialRaised;
        if (beforeRecord) {
            RestoreOrigin(c, false);
        }
        Count(report, SkipReason::OwnBoard);
        return Considered::OwnLiner;
    }
    const uint64_t id = MsgIdHash(c.MsgId);
    if (SeenLiner(id) || (beforeRecord && RestoreOrigin(c, true))) {
        RememberLiner(id);
        Count(report, SkipReason::Duplicate);
        return Considered::Counted;
    }
    RememberLiner(id);
    if (!AcceptRemoteLiner(c, now, report)) {
        return Considered::Counted;
    }
    // A liner from before a lost record may have been credited when it came; only one
    // that reaches the wall now is.
    CreditOnlyIfTaken[CandidateCount] = beforeRecord;
    ++CandidateCount;
    return Considered::Candidate;
}

uint32_t MergeConsidered(const FtnAddress& self, ImportReport& report) {
    // Newest first: a liner taken now is never pushed off again by an older one.
    const int candidates = CandidateCount;
    for (int i = 0; i < candidates; ++i) {
        int j = i;
        for (; j > 0 && Newer(Candidates[i], Candidates[Order[j - 1]]); --j) {
            Order[j] = Order[j - 1];
        }
        Order[j] = i;
    }
    uint32_t taken = 0;
    for (int i = 0; i < candidates; ++i) {
        const NetLiner& c = Candidates[Order[i]];
        const MergeResult got = MergeRemoteLiner(c, self);
        switch (got) {
        case MergeResult::Taken: ++taken; break;
        case MergeResult::OwnBoard: Count(report, SkipReason::OwnBoard); break;
        case MergeResult::Duplicate: Count(report, SkipReason::Duplicate); break;
        case MergeResult::TooOld: Count(report, SkipReason::TooOld); break;
        }
        // Every board that sees the liner credits its author once, on the wall or not.
        if (got == MergeResult::Taken ||
            (got == MergeResult::TooOld && !CreditOnlyIfTaken[Order[i]])) {
            CreditName(StrView(c.Liner.Author));
        }
    }
    SetLe32(report.Taken, taken);
    return taken;
}

bool ConsideredSerialRaised() { return SerialRaised; }

void CountSkipped(ImportReport& report, SkipReason why, uint32_t n) { Count(report, why, n); }

namespace {

ImportOutcome Look(const String255& area, const FtnAddress& self, const ImportClock& now,
                   const MsgIdText* justStaged) {
    const OriginRecord originsBefore = NetOrigins;
    SeenPairedWithOrigins(now.Ns);
    if (GetLe64(NetSeen.FrontierNs) > now.Ns) {
        // The clock was set back: what changed since bears times below the frontier. The
        // whole area is looked at again; the liners seen before are known by their MSGIDs,
        // and those from before now that are not are credited only if they reach the wall.
        SetLe64(NetSeen.FrontierNs, 0);
        SetLe64(NetSeen.RebuildBeforeNs, now.Ns);
        SetLe64(NetSeen.FolderKey, 0);
    }
    SeenBefore = NetSeen;
    const bool ownOpen = CheckOwnLiners(area);
    // Nothing can be new when the folder's stamp is the one of the last look that left
    // nothing open: a tosser adds, renames and removes messages by name, and each of those
    // changes the folder. A write into a message already there does not; the messages this
    // board sent are watched by their own stamps above, a message the last look found half
    // written left that look open, and a tosser's rewrites of its high-water mark and of the
    // Sent flag of what it exported bring nothing to take in. (crashmail's toss adds
    // messages, crashmaint's PACK renames them and its MAINT removes them; binkd writes only
    // into the inbound.)
    AreaFileStamp folder{};
    const bool stamped = AreaFolderStamp(area, folder);
    if (stamped && !ownOpen && folder.Key == GetLe64(NetSeen.FolderKey) &&
        memcmp(&SeenBefore, &NetSeen, sizeof NetSeen) == 0) {
        return {false, false, false, 0};
    }

    ImportReport report{};
    memcpy(report.When, now.When, sizeof report.When);
    Found.FrontierNs = GetLe64(NetSeen.FrontierNs);
    Found.NewestNs = 0;
    Found.Unseen = 0;
    Found.High = 0;
    Found.Kept = 0;
    bool staged = false;
    if (!AreaScan(area, Collect, nullptr, &staged)) {
        return {false, false, false, 0};
    }
    SortKept();

    constexpr uint64_t Settled = ~uint64_t{0};
    uint64_t openFrom = Settled; // the earliest change time left to look at again
    int looked = 0;
    ConsiderBegin();
    const uint64_t rebuildBefore = GetLe64(NetSeen.RebuildBeforeNs);
    for (int i = 0; i < Found.Kept; ++i) {
        const Pending& p = Found.Heap[i];
        size_t size = 0;
        AreaFileStamp stamp{};
        const AreaReadResult got =
            AreaReadStamped(area, p.Number, MessageBytes, sizeof MessageBytes, size, stamp);
        if (got == AreaReadResult::Missing) {
            continue; // removed since the listing: nothing to take in
        }
        if (got != AreaReadResult::NotRegular && stamp.Key != p.Key) {
            openFrom = p.ChangedNs < openFrom ? p.ChangedNs : openFrom; // changed since
            continue;
        }
        NetLiner& c = ConsideredLiner();
        const MsgVerdict v = got == AreaReadResult::Ok ? ReadLinerMessage(MessageBytes, size, c)
                                                       : MsgVerdict::Malformed;
        if (got == AreaReadResult::Ok &&
            StillBeingWritten(v, size, stamp.ModifiedSeconds, now.Seconds)) {
            openFrom = p.ChangedNs < openFrom ? p.ChangedNs : openFrom;
            continue;
        }
        Looked[looked++] = {{}, {}};
        SetLe64(Looked[looked - 1].Key, p.Key);
        SetLe64(Looked[looked - 1].ChangedNs, p.ChangedNs);
        SetLe32(report.Read, GetLe32(report.Read) + 1);
        if (got == AreaReadResult::TooLarge) {
            Count(report, SkipReason::TooLarge);
            continue;
        }
        if (got != AreaReadResult::Ok) {
            Count(report, SkipReason::Unreadable);
            continue;
        }
        const bool beforeRecord = p.ChangedNs < rebuildBefore;
        if (ConsiderMessage(v, beforeRecord, self, now, report) == Considered::OwnLiner) {
            ConfirmOwn(c, p.Number, stamp, size);
        }
    }
    if (Found.Unseen > static_cast<uint32_t>(Found.Kept) && Found.Kept > 0) {
        // Those not kept were changed no earlier than the latest kept.
        const uint64_t last = Found.Heap[Found.Kept - 1].ChangedNs;
        openFrom = last < openFrom ? last : openFrom;
    }

    const uint32_t taken = MergeConsidered(self, report);

    // The frontier moves up to what this look has seen, and stays a little behind the clock:
    // the kernel dates a change by a clock a few milliseconds behind this one, so a message
    // made while the folder was read may bear a time just before the look.
    constexpr uint64_t ClockMarginNs = 2'000'000'000;
    const uint64_t upTo = now.Ns > ClockMarginNs ? now.Ns - ClockMarginNs : 0;
    uint64_t frontier = openFrom < upTo ? openFrom : upTo;
    if (frontier < GetLe64(NetSeen.FrontierNs)) {
        frontier = GetLe64(NetSeen.FrontierNs);
    }
    SetLe64(NetSeen.FrontierNs, frontier);
    KeepSeenFiles(frontier, Looked, looked);
    SetLe32(NetSeen.HighNumbers, Found.High);
    SetLe32(NetSeen.Left, Found.Unseen - static_cast<uint32_t>(looked));
    Count(report, SkipReason::Backlog, Found.Unseen - static_cast<uint32_t>(looked));

    // Own liners still not found in a look that saw the whole area were written over or
    // taken away before they were sent: they go out again. One staged and not yet numbered
    // (this save's own, or one a killed save left for the next) is not looked for yet.
    int resend = 0;
    bool ownLeftOpen = false;
    for (OwnLiner& o : NetSeen.Own) {
        if (o.State != OwnState::Unconfirmed) {
            ownLeftOpen = ownLeftOpen || o.State == OwnState::Resend;
            resend += o.State == OwnState::Resend ? 1 : 0;
            continue;
        }
        const bool fresh = justStaged != nullptr && StrEqual(o.MsgId, *justStaged);
        if (!fresh && !staged && openFrom == Settled) {
            if (!MarkOwnResend(o)) {
                continue;
            }
            ++resend;
        }
        ownLeftOpen = true;
    }
    const bool settled = openFrom == Settled && stamped && !ownLeftOpen && Found.NewestNs < upTo &&
                         folder.ChangedNs < upTo;
    SetLe64(NetSeen.FolderKey, settled ? folder.Key : 0);

    // A look that finds nothing new keeps the report of the last one that did: that is
    // the one the sysop wants to see.
    const bool reported = looked != 0;
    if (reported) {
        KeepImportReport(report);
    }
    const bool changed = taken > 0 || SerialRaised || reported ||
                         memcmp(&SeenBefore, &NetSeen, sizeof NetSeen) != 0 ||
                         memcmp(&originsBefore, &NetOrigins, sizeof NetOrigins) != 0;
    return {changed, reported, staged, resend};
}

} // namespace

ImportOutcome ImportWaiting(const String255& area, const FtnAddress& self, const ImportClock& now,
                            const MsgIdText* justStaged) {
    if (Net.Format == NetFormat::Jam) {
        return ImportJam(area, self, now, justStaged);
    }
    AreaHold(area);
    const ImportOutcome got = Look(area, self, now, justStaged);
    AreaRelease();
    return got;
}
