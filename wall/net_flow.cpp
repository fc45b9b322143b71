// The network wall inside a visit. The outbound message is written under a name the tosser
// never reads before the data files are written, and takes its number only once they are
// in place; an ending in between removes it, so the area never holds a liner the wall lost.
#include "wall/net_flow.h"

#include <stdint.h>
#include <string.h>

#include "door/base/text_rules.h"
#include "door/end_chain.h"
#include "door/log.h"
#include "door/platform/console.h"
#include "door/platform/jam_base.h"
#include "door/platform/msg_area.h"
#include "wall/net/net_files.h"
#include "wall/net/net_import.h"
#include "wall/net/net_jam.h"
#include "wall/net/net_seen.h"
#include "wall/settings.h"
#include "wall/store/data_files.h"
#include "wall/visit_log.h"
#include "wall/visit_save.h"

namespace {

// The network's records on pages of their own: a visit without the network never touches them.
alignas(4096) AreaStaged Staged;
alignas(4096) uint8_t Outbound[MaxMsgBytes];

// The lowest number a new message takes: a tosser keeps its high-water mark in 1.msg.
constexpr uint32_t LowestMessageNumber = 2;

void StagedEndHandler() { AreaDiscard(Staged); }
EndLink StagedEnd{StagedEndHandler, nullptr};

ImportClock Now(UtcTime& t) {
    ImportClock c{};
    CalendarNow(t, c.Seconds);
    FormatWhen(t, c.When);
    c.Ns = AreaClockNs();
    return c;
}

// "zone:net/node[.point] serial": a serial is never given twice by this board, since it
// is the last one plus one, and at least the clock's seconds, so a lost QUARVEX.NET does
// not start the count again (and the import keeps the last one above this board's own
// messages still in the area, for the serials of the last few seconds).
MsgIdText NextMsgId(uint32_t seconds) {
    const uint32_t serial = TakeSerial(seconds);
    char text[48];
    size_t n = FormatFtnAddress(Net.Address, text, 32);
    text[n++] = ' ';
    for (int shift = 28; shift >= 0; shift -= 4) {
        text[n++] = HexDigit(serial >> shift);
    }
    MsgIdText id{};
    StrStore(id, {text, n});
    return id;
}

// The date a liner written now takes: now, or a second after the newest liner above it
// when that one is dated now or later. Walls order liners by date alone, so a liner from a
// board whose clock runs ahead would otherwise stand above this one elsewhere and below it
// here. A date more than a day ahead (no import takes one) is left out of it.
void DateAfterWall(int k, const ImportClock& now, char (&when)[14]) {
    memcpy(when, now.When, sizeof when);
    const char* newest = nullptr;
    for (int j = 1; j < k; ++j) {
        const char(&w)[14] = Origin(j).When;
        if (ValidWhen({w, sizeof w}) && WhenSeconds(w) <= now.Seconds + FutureSlackSeconds &&
            memcmp(w, newest != nullptr ? newest : when, sizeof when) >= 0) {
            newest = w;
        }
    }
    if (newest != nullptr) {
        char after[14];
        memcpy(after, newest, sizeof after);
        FormatWhenSeconds(WhenSeconds(after) + 1, when);
    }
}

// A JAM base takes the liner whole, under its lock, once the data files are in place: no
// name to stage it under, and nothing to publish. A save that ends before the append leaves
// the liner watched as this board's own, and the next import that finds it missing from the
// base sends it again.
alignas(4096) JamMessage OutboundJam;
bool JamPending;

bool UsingJam() { return Net.Format == NetFormat::Jam; }

// The liner's stored message as the JAM message that carries it.
bool MakeJamMessage(size_t size) {
    uint32_t seconds = 0;
    UtcTime t{};
    CalendarNow(t, seconds);
    const auto local =
        static_cast<uint32_t>(static_cast<int64_t>(seconds) + LocalUtcOffset(seconds));
    return JamFromStored(Outbound, size, Net.Address, local, OutboundJam);
}

// One line in the log for an append that did not happen; the liner stays watched and goes
// out at a later visit.
bool JamAppended(JamAppendResult got) {
    const char* why = nullptr;
    switch (got) {
    case JamAppendResult::Appended: return true;
    case JamAppendResult::Locked:
        why = ": another program held its lock for 10 s; the liner goes out at a later visit";
        break;
    case JamAppendResult::Damaged:
        why = ": not a JAM base (its fixed header or index is damaged); nothing written to it";
        break;
    case JamAppendResult::Unusable:
        why = ": its files are not regular files the door may write; nothing written to it";
        break;
    }
    String255 line{};
    StrStore(line, "network area ");
    StrAppend(line, StrView(Net.Area));
    StrAppend(line, why);
    LogWarning(StrView(line));
    return false;
}

void StageLiner(int k, const UtcTime& t, const ImportClock& now) {
    NetLiner out{};
    out.Liner = Liner(k);
    out.Board = Net.Board;
    out.From = Net.Address;
    DateAfterWall(k, now, out.When);
    out.MsgId = NextMsgId(now.Seconds);
    StampLocalLiner(k, out.When, out.Board, out.MsgId);
    WatchOwnLiner(out.Liner, out.When, out.MsgId);
    const MsgWriteInput in{&out, &t, StrView(Net.Origin)};
    const size_t size = WriteLinerMessage(in, Outbound, sizeof Outbound);
    if (UsingJam()) {
        JamPending = MakeJamMessage(size);
        return;
    }
    JoinEndChain(StagedEnd);
    AreaStage(Net.Area, Outbound, size, Staged, "save echomail");
}

// A tosser numbers the messages of one run from one look at the folder: crashmail reads it
// at the run's first message into the area and counts on from there, opening each number
// with O_TRUNC. A message put at the next free number while such a run goes on is written
// over, and its liner never leaves this board. When the newest message in the area came
// from elsewhere in the last few seconds, a run may be going on, and the message takes a
// number this far above it. (Tossers look for messages to export up to the highest number,
// past the numbers missing in between.) A toss longer than that still writes over it; the
// import finds that at a later look and sends the liner again.
constexpr uint32_t TosserRunRoom = 64;
alignas(4096) uint8_t Newest[MaxMsgBytes]; // on pages of its own, as Staged above

uint32_t LowestFreeNumber() {
    uint32_t highest = 0;
    if (!AreaHighestListed(Net.Area, highest) || highest == 0 ||
        highest > UINT32_MAX - 1 - TosserRunRoom) {
        return LowestMessageNumber;
    }
    size_t size = 0;
    uint32_t modified = 0;
    const AreaReadResult got = AreaRead(Net.Area, highest, Newest, sizeof Newest, size, modified);
    if (got == AreaReadResult::Missing || got == AreaReadResult::NotRegular) {
        return LowestMessageNumber;
    }
    UtcTime t{};
    uint32_t now = 0;
    CalendarNow(t, now);
    const bool lately = WrittenLately(modified, now);
    NetLiner l{};
    const bool ours = got == AreaReadResult::Ok &&
                      ReadLinerMessage(Newest, size, l) == MsgVerdict::Liner &&
                      SameAddress(l.From, Net.Address);
    if (!lately || ours) {
        return LowestMessageNumber;
    }
    return highest + 1 + TosserRunRoom;
}

// Messages found staged by a save that did not live to publish them; a few at a time, the
// rest at the next look (there is one at most per save killed at that moment).
constexpr int LeftoversPerLook = 8;
alignas(4096) AreaStaged Leftovers[LeftoversPerLook]; // on pages of their own, as Staged
int LeftoverCount;

void CollectLeftover(const AreaStaged& staged, void*) {
    if (LeftoverCount < LeftoversPerLook) {
        Leftovers[LeftoverCount++] = staged;
    }
}

// Whether a staged message's liner is on the wall as this board's own: then the save that
// staged it put the data files in place (or the save's record let the next holder of the
// lock finish it), and only the publishing was cut off.
bool LeftoverSaved(AreaStaged& staged) {
    size_t size = 0;
    if (AreaReadStaged(staged, Outbound, sizeof Outbound, size) != AreaReadResult::Ok) {
        return false;
    }
    NetLiner l{};
    if (ReadLinerMessage(Outbound, size, l) != MsgVerdict::Liner ||
        !SameAddress(l.From, Net.Address)) {
        return false;
    }
    for (int k = 1; k <= LinersOnWall; ++k) {
        if (Origin(k).Remote == 0 && StrEqual(Origin(k).MsgId, l.MsgId)) {
            return true;
        }
    }
    return FindOwnLiner(l.MsgId) != nullptr;
}

// This board's liners that the import found written over or gone before the tosser sent
// them: each goes out again under its own MSGID (the other boards take it once).
bool ResendOwnLiners(const char* place) {
    bool any = false;
    for (OwnLiner& o : NetSeen.Own) {
        if (o.State != OwnState::Resend) {
            continue;
        }
        NetLiner out{};
        out.Liner = o.Liner;
        out.Board = Net.Board;
        out.From = Net.Address;
        memcpy(out.When, o.When, sizeof out.When);
        out.MsgId = o.MsgId;
        UtcTime t{};
        Now(t);
        const MsgWriteInput in{&out, &t, StrView(Net.Origin)};
        const size_t size = WriteLinerMessage(in, Outbound, sizeof Outbound);
        if (UsingJam()) {
            if (!MakeJamMessage(size) || !JamAppended(JamAppend(Net.Area, OutboundJam, place))) {
                continue; // still to be sent
            }
            o.State = OwnState::Unconfirmed;
            ++o.Resent;
            any = true;
            continue;
        }
        AreaStaged again{};
        AreaStage(Net.Area, Outbound, size, again, place);
        AreaPublish(Net.Area, again, LowestFreeNumber(), place);
        o.State = OwnState::Unconfirmed;
        ++o.Resent;
        any = true;
    }
    return any;
}

// Under the lock, with the wall and its origins read: a save killed between writing the
// data files and publishing its message left the message staged (the start of a visit
// looks when its import's listing saw one; a save always looks, before it stages its own). Its
// liner is sent when the wall kept it and removed when the wall did not, so wall and area agree
// again.
void SettleLeftovers(const char* place) {
    LeftoverCount = 0;
    AreaListStaged(Net.Area, CollectLeftover, nullptr);
    for (int i = 0; i < LeftoverCount; ++i) {
        if (LeftoverSaved(Leftovers[i])) {
            AreaPublish(Net.Area, Leftovers[i], LowestFreeNumber(), place);
        } else {
            AreaDiscard(Leftovers[i]);
        }
    }
}

[[noreturn]] void RefuseSetting(const char* key, TextView what) {
    String255 line{};
    StrStore(line, "plinthar.ini: [network] ");
    StrAppend(line, key);
    StrAppend(line, ": ");
    StrAppend(line, what);
    RefuseSettings(StrView(line));
}

} // namespace

static constexpr NetConfig NoNetwork{};

void NetConfigure() {
    // Cleared only where an earlier run of this program set it: without the network the
    // record stays as the program started, zero and untouched.
    if (memcmp(&Net, &NoNetwork, sizeof Net) != 0) {
        Net = NoNetwork;
    }
    const NetworkSettingsRecord& s = Settings.Network;
    const struct {
        const char* Key;
        const String255& Value;
    } keys[] = {
        {"area",    s.Area   },
        {"address", s.Address},
        {"board",   s.Board  },
        {"tag",     s.Tag    },
        {"origin",  s.Origin },
    };
    bool any = false;
    for (const auto& k : keys) {
        any = any || StrLength(k.Value) != 0;
    }
    if (!any) {
        return; // no network
    }
    for (const auto& k : keys) {
        if (StrLength(k.Value) == 0) {
            RefuseSetting(k.Key, "empty (the network needs every [network] setting)");
        }
    }
    Net.Area = s.Area;
    Net.Format = StrLength(s.Format) != 0 && (s.Format.Text[0] == 'j' || s.Format.Text[0] == 'J')
                     ? NetFormat::Jam
                     : NetFormat::Msg; // the value is msg or jam, checked when the file was read
    if (Net.Format == NetFormat::Jam) {
        if (!JamUsable(Net.Area)) {
            String255 what = s.Area;
            StrAppend(what, " is not a JAM base the door can read and write (its folder must "
                            "take new files)");
            RefuseSetting("area", StrView(what));
        }
    } else if (StrLast(Net.Area) != '/') {
        StrAppendChar(Net.Area, '/');
    }
    if (Net.Format == NetFormat::Msg && !AreaUsable(Net.Area)) {
        String255 what = s.Area;
        StrAppend(what, " is not a folder the door can read and add files to");
        RefuseSetting("area", StrView(what));
    }
    ParseFtnAddress(StrView(s.Address), Net.Address); // checked when the file was read
    StrStore(Net.Board, StrView(s.Board));
    StrStore(Net.Origin, StrView(s.Origin));
    StrStore(Net.EchoTag, StrView(s.Tag));
    Net.Enabled = true;
}

bool NetImportAtStart(const char* place) {
    LockDataFiles(place, nullptr);
    ReadDataFiles(place);
    AttachOrigins(NetOrigins);
    UtcTime t{};
    const ImportClock now = Now(t);
    const ImportOutcome got = ImportWaiting(Net.Area, Net.Address, now);
    if (got.Staged) {
        SettleLeftovers(place);
    }
    if (got.Reported) {
        LogImportWarnings(NetOrigins.LastImport);
    }
    const bool resent = got.Resend > 0 && ResendOwnLiners(place);
    if (got.Changed || resent) {
        WriteDataFiles(place);
    }
    UnlockDataFiles();
    return got.Reported;
}

void NetBeforeWrite() {
    MergeSavedOrigins(OriginsOnDisk);
    // What the imports have seen is the newest word as the disk has it: every import writes it.
    NetSeen = SeenOnDisk;
    if (!UsingJam()) {
        SettleLeftovers("save echomail");
    }
    UtcTime t{};
    const ImportClock now = Now(t);
    StageLiner(LinersOnWall, t, now); // a visit saves only when its caller wrote a liner
    const MsgIdText mineNow = Origin(LinersOnWall).MsgId; // the merge may move liner 13
    const ImportOutcome got = ImportWaiting(Net.Area, Net.Address, now, &mineNow);
    if (got.Reported) {
        LogImportWarnings(NetOrigins.LastImport);
    }
    if (got.Resend > 0) {
        ResendOwnLiners("save echomail");
    }
}

void NetAfterWrite() {
    if (UsingJam()) {
        if (JamPending) {
            JamPending = false;
            JamAppended(JamAppend(Net.Area, OutboundJam, "save echomail"));
        }
        return;
    }
    if (!Staged.Held) {
        return;
    }
    AreaPublish(Net.Area, Staged, LowestFreeNumber(), "save echomail");
    LeaveEndChain(StagedEnd);
}
