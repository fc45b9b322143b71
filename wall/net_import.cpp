// The import: list the area, keep the numbers of the newest arrivals above the mark, read
// and check each, then merge the liners newest first, so that every liner credited in this
// import also stays on the wall. Fixed buffers only.
#include "wall/net_import.h"

#include <cstring>

#include "door/platform/msg_area.h"
#include "wall/net_wall.h"

namespace {

struct Scan {
    std::uint32_t Mark;
    std::uint32_t Highest;
    std::uint32_t Above; // numbers above the mark
    int Kept;
    std::uint32_t Numbers[ImportReadLimit]; // ascending
};

// Keeps the ImportReadLimit highest numbers above the mark, in ascending order.
void Collect(std::uint32_t number, void* context) {
    auto& s = *static_cast<Scan*>(context);
    if (number > s.Highest) {
        s.Highest = number;
    }
    if (number <= s.Mark) {
        return;
    }
    ++s.Above;
    int i;
    if (s.Kept < ImportReadLimit) {
        i = s.Kept++;
    } else if (number > s.Numbers[0]) {
        std::memmove(s.Numbers, s.Numbers + 1, sizeof s.Numbers[0] * (ImportReadLimit - 1));
        i = ImportReadLimit - 1;
    } else {
        return;
    }
    while (i > 0 && s.Numbers[i - 1] > number) {
        s.Numbers[i] = s.Numbers[i - 1];
        --i;
    }
    s.Numbers[i] = number;
}

Scan Found;
// On pages of their own: a visit without the network never touches them.
alignas(4096) NetLiner Candidates[ImportReadLimit];
alignas(4096) std::uint8_t MessageBytes[MaxMsgBytes];

bool Newer(const NetLiner& a, const NetLiner& b) {
    const int w = std::memcmp(a.When, b.When, sizeof a.When);
    if (w != 0) {
        return w > 0;
    }
    return StrView(a.MsgId) > StrView(b.MsgId);
}

void Count(ImportReport& r, SkipReason why, std::uint32_t n = 1) {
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

std::uint64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::uint64_t>(era * 146097 + static_cast<std::int64_t>(doe) - 719468);
}

// A message the tosser may still be writing: written in the last few seconds, not a liner,
// and cut short: shorter than its header, or a body without the NUL that ends every stored
// message. (A header alone is a tosser's high-water mark, rewritten at every toss.) It is
// read again at the next import, so a liner half written is not passed over for good.
bool StillBeingWritten(MsgVerdict v, std::size_t size, std::uint32_t modified, std::uint32_t now) {
    const bool fresh = WrittenLately(modified, now);
    const bool cut =
        size < sizeof(MsgHeader) || (size > sizeof(MsgHeader) && MessageBytes[size - 1] != 0);
    return fresh && cut && v != MsgVerdict::Liner;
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
    const std::string_view id = StrView(l.MsgId);
    std::uint32_t serial = 0;
    for (const char c : SubView(id, id.size() - 8)) { // the reader checked: 8 hex digits
        serial = serial << 4 | static_cast<std::uint32_t>(HexValue(static_cast<std::uint8_t>(c)));
    }
    if (serial <= GetLe32(NetOrigins.LastSerial) || serial > now.Seconds + FutureSlackSeconds) {
        return false;
    }
    SetLe32(NetOrigins.LastSerial, serial);
    return true;
}

std::uint32_t Digits(const char* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = v * 10 + static_cast<std::uint32_t>(p[i] - '0');
    }
    return v;
}

} // namespace

std::uint64_t WhenSeconds(const char (&when)[14]) {
    const std::uint64_t days =
        DaysFromCivil(Digits(when, 4), Digits(when + 4, 2), Digits(when + 6, 2));
    return days * 86400 + Digits(when + 8, 2) * 3600u + Digits(when + 10, 2) * 60u +
           Digits(when + 12, 2);
}

void FormatWhenSeconds(std::uint64_t seconds, char (&when)[14]) {
    UtcTime t{};
    CalendarFromSeconds(static_cast<std::int64_t>(seconds), t);
    FormatWhen(t, when);
}

ImportOutcome ImportWaiting(const String255& area, const FtnAddress& self, const ImportClock& now) {
    ImportReport report{};
    std::memcpy(report.When, now.When, sizeof report.When);
    const std::uint32_t oldMark = GetLe32(NetOrigins.ImportMark);
    Found = Scan{};
    Found.Mark = oldMark;
    bool staged = false;
    if (!AreaList(area, Collect, &Found, &staged)) {
        return {false, false, false};
    }
    if (Found.Highest < oldMark) {
        // The area was renumbered (packed) below the mark: everything in it is new to us,
        // and the wall's own check keeps what is already there from coming in twice.
        Found = Scan{};
        AreaList(area, Collect, &Found);
    }
    Count(report, SkipReason::Backlog, Found.Above - static_cast<std::uint32_t>(Found.Kept));

    int candidates = 0;
    bool serialRaised = false;
    std::uint32_t mark = Found.Highest;
    for (int i = 0; i < Found.Kept; ++i) {
        std::size_t size = 0;
        std::uint32_t modified = 0;
        const AreaReadResult got =
            AreaRead(area, Found.Numbers[i], MessageBytes, sizeof MessageBytes, size, modified);
        if (got == AreaReadResult::Missing) {
            continue; // removed since the listing, by the tosser's maintenance
        }
        NetLiner& c = Candidates[candidates];
        const MsgVerdict v = got == AreaReadResult::Ok ? ReadLinerMessage(MessageBytes, size, c)
                                                       : MsgVerdict::Malformed;
        if (got == AreaReadResult::Ok && StillBeingWritten(v, size, modified, now.Seconds)) {
            if (Found.Numbers[i] <= mark) {
                mark = Found.Numbers[i] - 1;
            }
            continue;
        }
        SetLe32(report.Read, GetLe32(report.Read) + 1);
        if (got == AreaReadResult::TooLarge) {
            Count(report, SkipReason::TooLarge);
            continue;
        }
        if (got != AreaReadResult::Ok) {
            Count(report, SkipReason::Unreadable);
            continue;
        }
        if (v != MsgVerdict::Liner) {
            Count(report, ReasonOf(v));
            continue;
        }
        // This board's liner, sent lately with room below it for a toss under way: the
        // toss's messages may still come into that room, so the mark waits below it.
        const std::uint32_t below = i > 0 ? Found.Numbers[i - 1] : oldMark;
        if (SameAddress(c.From, self) && WrittenLately(modified, now.Seconds) &&
            below + 1 < Found.Numbers[i] && below < mark) {
            mark = below;
        }
        if (WhenSeconds(c.When) > now.Seconds + FutureSlackSeconds) {
            Count(report, SkipReason::FutureTime);
            continue;
        }
        serialRaised = KeepSerialAbove(c, self, now) || serialRaised;
        ++candidates;
    }

    // Newest first: a liner taken now is never pushed off again by an older one.
    for (int i = 1; i < candidates; ++i) {
        for (int j = i; j > 0 && Newer(Candidates[j], Candidates[j - 1]); --j) {
            const NetLiner t = Candidates[j];
            Candidates[j] = Candidates[j - 1];
            Candidates[j - 1] = t;
        }
    }
    std::uint32_t taken = 0;
    for (int i = 0; i < candidates; ++i) {
        switch (MergeRemoteLiner(Candidates[i], self)) {
        case MergeResult::Taken: ++taken; break;
        case MergeResult::OwnBoard: Count(report, SkipReason::OwnBoard); break;
        case MergeResult::Duplicate: Count(report, SkipReason::Duplicate); break;
        case MergeResult::TooOld: Count(report, SkipReason::TooOld); break;
        }
    }
    SetLe32(report.Taken, taken);
    SetLe32(NetOrigins.ImportMark, mark);
    // A look that finds nothing new keeps the report of the last one that did: that is
    // the one the sysop wants to see, and keeping it costs no write.
    const bool reported = Found.Above != 0;
    if (reported) {
        NetOrigins.LastImport = report;
    }
    return {taken > 0 || mark != oldMark || serialRaised, reported, staged};
}
