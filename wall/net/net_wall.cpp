// The origins of the wall's liners and the merge of remote liners. The wall stays in the
// order of (writer's date and time, MSGID), oldest on top; liners written before the
// network was set up have no date and count as older than any that have one.
// No system calls here.
#include "wall/net/net_wall.h"

#include <string.h>

#include "door/base/text_rules.h"

// On pages of its own: a visit without the network never touches them.
alignas(4096) OriginRecord NetOrigins;

const char* SkipReasonName(SkipReason r) {
    switch (r) {
    case SkipReason::NotLiner: return "not a liner";
    case SkipReason::Malformed: return "malformed";
    case SkipReason::FutureVersion: return "later liner format";
    case SkipReason::TooLarge: return "too large";
    case SkipReason::Unreadable: return "not a readable file";
    case SkipReason::OwnBoard: return "from this board's address";
    case SkipReason::Duplicate: return "already on the wall";
    case SkipReason::TooOld: return "older than the whole wall";
    case SkipReason::FutureTime: return "dated ahead of this board's clock (taken as of now)";
    case SkipReason::Backlog: return "left for the next look";
    case SkipReason::Words: return "holds a word this board refuses ([moderation] words)";
    }
    return "?";
}

uint32_t ReportSkipped(const ImportReport& report, SkipReason why) {
    if (why != SkipReason::Words) {
        return GetLe32(report.Skipped[static_cast<int>(why)]);
    }
    uint64_t accounted = GetLe32(report.Taken);
    for (int i = 0; i < SkipReasons; ++i) {
        const auto r = static_cast<SkipReason>(i);
        if (r != SkipReason::FutureTime && r != SkipReason::Backlog) {
            accounted += GetLe32(report.Skipped[i]);
        }
    }
    const uint32_t read = GetLe32(report.Read);
    return accounted < read ? static_cast<uint32_t>(read - accounted) : 0;
}

uint32_t GetLe32(const LeUint32& v) { return static_cast<uint32_t>(LeValue(v.Bytes)); }

void SetLe32(LeUint32& v, uint32_t n) { LeStore(v.Bytes, n); }

// FNV-1a over the author's text and the 140 bytes of cells; the bytes behind a short
// author carry no meaning and are left out.
void LinerFingerprint(const LinerRecord& liner, uint8_t (&out)[8]) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](uint8_t b) {
        h ^= b;
        h *= 0x100000001b3ull;
    };
    const size_t len = StrLength(liner.Author);
    mix(static_cast<uint8_t>(len));
    for (size_t i = 0; i < len; ++i) {
        mix(liner.Author.Text[i]);
    }
    for (const LinerCell& cell : liner.Cells) {
        mix(cell.Ch);
        mix(cell.Color);
    }
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<uint8_t>(h >> (8 * i));
    }
}

static bool HasWhen(const OriginEntry& e) { return e.When[0] != 0; }

// -1, 0 or 1 as liner a's entry is older than, the same as, or newer than b's.
static int CompareKey(const char (&whenA)[14], const MsgIdText& idA, const char (&whenB)[14],
                      const MsgIdText& idB) {
    const int w = memcmp(whenA, whenB, sizeof whenA);
    if (w != 0) {
        return w < 0 ? -1 : 1;
    }
    const TextView a = StrView(idA);
    const TextView b = StrView(idB);
    return a < b ? -1 : (a == b ? 0 : 1);
}

void AttachOrigins(const OriginRecord& known) {
    bool used[LinersOnWall] = {};
    OriginRecord next{};
    memcpy(next.Magic, OriginMagic, sizeof next.Magic);
    next.LastSerial = known.LastSerial;
    next.SeenPair = known.SeenPair;
    next.LastImport = known.LastImport;
    for (int k = 1; k <= LinersOnWall; ++k) {
        OriginEntry& e = next.Entries[k - 1];
        LinerFingerprint(Liner(k), e.Fingerprint);
        for (int m = 0; m < LinersOnWall; ++m) {
            const OriginEntry& old = known.Entries[m];
            if (!used[m] && memcmp(old.Fingerprint, e.Fingerprint, 8) == 0) {
                used[m] = true;
                memcpy(e.When, old.When, sizeof e.When);
                e.Remote = old.Remote != 0 ? 1 : 0;
                e.Board = old.Board;
                e.MsgId = old.MsgId;
                break;
            }
        }
    }
    NetOrigins = next;
}

void MergeSavedOrigins(const OriginRecord& onDisk) {
    const OriginRecord mine = NetOrigins;
    AttachOrigins(onDisk);
    for (int k = 1; k <= LinersOnWall; ++k) {
        if (Origin(k).When[0] != 0 || Origin(k).MsgId.Len != 0) {
            continue;
        }
        for (const OriginEntry& e : mine.Entries) {
            if (memcmp(e.Fingerprint, Origin(k).Fingerprint, 8) == 0) {
                Origin(k) = e;
                break;
            }
        }
    }
    RaiseSerial(GetLe32(mine.LastSerial));
}

void StartOrigins() {
    NetOrigins = OriginRecord{};
    memcpy(NetOrigins.Magic, OriginMagic, sizeof OriginMagic);
}

void ClearOrigins() { NetOrigins = OriginRecord{}; }

uint32_t TakeSerial(uint32_t atLeast) {
    uint32_t serial = GetLe32(NetOrigins.LastSerial) + 1;
    if (serial < atLeast) {
        serial = atLeast;
    }
    SetLe32(NetOrigins.LastSerial, serial);
    return serial;
}

bool RaiseSerial(uint32_t serial) {
    if (serial <= GetLe32(NetOrigins.LastSerial)) {
        return false;
    }
    SetLe32(NetOrigins.LastSerial, serial);
    return true;
}

void PairWithSeen(uint32_t pair) { SetLe32(NetOrigins.SeenPair, pair); }

void KeepImportReport(const ImportReport& report) { NetOrigins.LastImport = report; }

void FollowChangedLiners() {
    for (int k = 1; k <= LinersOnWall; ++k) {
        LinerFingerprint(Liner(k), Origin(k).Fingerprint);
    }
}

void StampLocalLiner(int k, const char (&when)[14], const BoardName& board,
                     const MsgIdText& msgId) {
    OriginEntry& e = Origin(k);
    LinerFingerprint(Liner(k), e.Fingerprint);
    e.Remote = 0;
    memcpy(e.When, when, sizeof e.When);
    e.Board = board;
    e.MsgId = msgId;
}

MergeResult MergeRemoteLiner(const NetLiner& liner, const FtnAddress& self) {
    if (SameAddress(liner.From, self)) {
        return MergeResult::OwnBoard;
    }
    uint8_t print[8];
    LinerFingerprint(liner.Liner, print);
    for (int k = 1; k <= LinersOnWall; ++k) {
        // The same MSGID, or the same liner on a line whose origin was not kept (QUARVEX.NET
        // lost, and the area read again). A liner with an origin of its own is another
        // message, even with the same author and text: a caller may write "hi" twice, and
        // every board must then show it twice.
        if (StrEqual(Origin(k).MsgId, liner.MsgId)) {
            return MergeResult::Duplicate;
        }
        if (Origin(k).MsgId.Len == 0 && memcmp(Origin(k).Fingerprint, print, sizeof print) == 0) {
            OriginEntry& e = Origin(k); // its origin back from its message
            e.Remote = 1;
            memcpy(e.When, liner.When, sizeof e.When);
            e.Board = liner.Board;
            e.MsgId = liner.MsgId;
            return MergeResult::Duplicate;
        }
    }
    // From the bottom up, past every liner newer than this one.
    int place = LinersOnWall;
    while (place >= 1 && HasWhen(Origin(place)) &&
           CompareKey(Origin(place).When, Origin(place).MsgId, liner.When, liner.MsgId) > 0) {
        --place;
    }
    if (place == 0) {
        return MergeResult::TooOld;
    }
    for (int k = 1; k < place; ++k) {
        Liner(k) = Liner(k + 1);
        Origin(k) = Origin(k + 1);
    }
    Liner(place) = liner.Liner;
    OriginEntry& e = Origin(place);
    memcpy(e.Fingerprint, print, sizeof print);
    e.Remote = 1;
    memcpy(e.When, liner.When, sizeof e.When);
    e.Board = liner.Board;
    e.MsgId = liner.MsgId;
    return MergeResult::Taken;
}
