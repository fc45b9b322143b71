// A JAM base as the network's echo area. The door appends under the base's lock, as every
// JAM writer does, so nothing another program writes can land on a liner saved here; the
// import walks the index under the same lock, so it never reads a message half written.
#include "wall/net/net_jam.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "door/log.h"
#include "door/platform/files.h"
#include "door/platform/jam_base.h"
#include "wall/net/net_seen.h"
#include "wall/net/net_wall.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "JAM's records are little-endian");

namespace {

constexpr char JamSignature[4] = {'J', 'A', 'M', '\0'};
constexpr uint32_t NoEntry = 0xFFFFFFFFu;

struct Crc32Table {
    uint32_t Entries[256];
};
constexpr Crc32Table MakeCrc32Table() {
    Crc32Table t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        t.Entries[i] = c;
    }
    return t;
}
constexpr Crc32Table Crc32 = MakeCrc32Table();

// ---- writing ----

struct Builder {
    JamMessage& M;
    bool Full;
};

void AddSubfield(Builder& b, JamField id, TextView data) {
    const size_t need = sizeof(JamSubfieldHeader) + data.size();
    if (b.M.SubfieldLen + need > sizeof b.M.Subfields) {
        b.Full = true;
        return;
    }
    JamSubfieldHeader h{static_cast<uint16_t>(id), 0, static_cast<uint32_t>(data.size())};
    memcpy(b.M.Subfields + b.M.SubfieldLen, &h, sizeof h);
    memcpy(b.M.Subfields + b.M.SubfieldLen + sizeof h, data.data(), data.size());
    b.M.SubfieldLen += static_cast<uint32_t>(need);
}

void AddText(Builder& b, TextView line) {
    if (b.M.TxtLen + line.size() + 1 > sizeof b.M.Text) {
        b.Full = true;
        return;
    }
    memcpy(b.M.Text + b.M.TxtLen, line.data(), line.size());
    b.M.TxtLen += static_cast<uint32_t>(line.size());
    b.M.Text[b.M.TxtLen++] = '\r';
}

// A NUL-terminated header field of the stored message.
TextView Field(const char* field, size_t size) {
    const void* end = memchr(field, '\0', size);
    return {field,
            end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - field) : size};
}

// ---- reading ----

struct Image {
    uint8_t* Out;
    size_t Len;
    bool Over;
};

void Emit(Image& im, TextView bytes) {
    if (im.Len + bytes.size() > MaxMsgBytes) {
        im.Over = true;
        return;
    }
    memcpy(im.Out + im.Len, bytes.data(), bytes.size());
    im.Len += bytes.size();
}

// On pages of their own: a visit without the network never touches them.
alignas(4096) uint8_t Subfields[MaxMsgBytes];
alignas(4096) uint8_t Text[MaxMsgBytes];
alignas(4096) uint8_t Stored[MaxMsgBytes + 1];
alignas(4096) SeenRecord JamSeenBefore;
alignas(4096) JamIndex Entries[128];

struct BaseLook {
    JamBaseHeader Header;
    uint64_t HeaderSize;
    uint64_t IndexSize;
    uint64_t TextSize;
};

// The fixed header and the three sizes; false when the header file does not start with
// JAM's fixed header, or the index is not whole entries, or an offset would not fit in the
// 32 bits JAM gives it.
bool LookAtBase(const JamFiles& f, BaseLook& look, const char* place) {
    look.HeaderSize = JamFileSize(f.Header, place);
    look.IndexSize = JamFileSize(f.Index, place);
    look.TextSize = JamFileSize(f.Text, place);
    const uint32_t got = JamReadAt(f.Header, 0, &look.Header, sizeof look.Header, place);
    constexpr uint64_t Most = 0xFFFFFFFFull;
    return got == sizeof look.Header &&
           memcmp(look.Header.Signature, JamSignature, sizeof JamSignature) == 0 &&
           look.IndexSize % sizeof(JamIndex) == 0 && look.HeaderSize < Most && look.TextSize < Most;
}

void WarnDamaged(const String255& base, TextView what) {
    String255 line{};
    StrStore(line, "network area ");
    StrAppend(line, StrView(base));
    StrAppend(line, ": ");
    StrAppend(line, what);
    LogWarning(StrView(line));
}

constexpr const char* LookPlace = "read echomail";

// Message i of the index as the liner reader takes it, with the header it had; the answer
// says whether there is a message there at all (a deleted one is none).
enum class EntryRead : uint8_t { None, Read, Unreadable, TooLarge, Malformed };
EntryRead ReadEntry(const JamFiles& f, const JamIndex& e, const BaseLook& look, JamMsgHeader& h,
                    size_t& size) {
    if (e.HdrOffset == NoEntry) {
        return EntryRead::None;
    }
    if (e.HdrOffset < sizeof(JamBaseHeader) || e.HdrOffset + uint64_t{sizeof h} > look.HeaderSize ||
        JamReadAt(f.Header, e.HdrOffset, &h, sizeof h, LookPlace) != sizeof h ||
        memcmp(h.Signature, JamSignature, sizeof JamSignature) != 0) {
        return EntryRead::Unreadable;
    }
    if ((h.Attribute & JamMsgDeleted) != 0) {
        return EntryRead::None;
    }
    if (h.SubfieldLen > sizeof Subfields || h.TxtLen > sizeof Text) {
        return EntryRead::TooLarge;
    }
    if (JamReadAt(f.Header, e.HdrOffset + uint64_t{sizeof h}, Subfields, h.SubfieldLen,
                  LookPlace) != h.SubfieldLen ||
        JamReadAt(f.Text, h.TxtOffset, Text, h.TxtLen, LookPlace) != h.TxtLen) {
        return EntryRead::Unreadable;
    }
    size = JamToStored(Subfields, h.SubfieldLen, Text, h.TxtLen, Stored);
    if (size == 0) {
        return EntryRead::Malformed;
    }
    return size > MaxMsgBytes ? EntryRead::TooLarge : EntryRead::Read;
}

// The number in the message header at `at`; 0 where there is none to read (a deleted entry,
// an offset outside the header file), so that a damaged entry compares as itself.
uint32_t NumberAt(const JamFiles& f, uint32_t at, const BaseLook& look) {
    JamMsgHeader h{};
    if (at == NoEntry || at < sizeof(JamBaseHeader) || at + uint64_t{sizeof h} > look.HeaderSize ||
        JamReadAt(f.Header, at, &h, sizeof h, LookPlace) != sizeof h) {
        return 0;
    }
    return h.MessageNumber;
}

bool SameBase(const SeenJam& j, const BaseLook& look) {
    return GetLe32(j.DateCreated) == look.Header.DateCreated &&
           GetLe32(j.BaseMsgNum) == look.Header.BaseMsgNum &&
           GetLe32(j.ModCounter) == look.Header.ModCounter &&
           GetLe64(j.HeaderSize) == look.HeaderSize && GetLe64(j.IndexSize) == look.IndexSize &&
           GetLe64(j.TextSize) == look.TextSize;
}

// Whether the messages looked at are still where they were: the base was neither made again
// nor packed since (a pack writes the base anew, numbered from another base number or with
// fewer entries, and the entry looked at last then leads elsewhere). The creation date is
// not asked: Debian 12's crashmail 1.7 writes it back changed at every toss.
bool StillTheBase(const JamFiles& f, const SeenJam& j, const BaseLook& look) {
    const uint32_t next = GetLe32(j.Next);
    if (GetLe32(j.BaseMsgNum) != look.Header.BaseMsgNum ||
        uint64_t{next} * sizeof(JamIndex) > look.IndexSize) {
        return false;
    }
    if (next == 0) {
        return true;
    }
    JamIndex e{};
    return JamReadAt(f.Index, uint64_t{next - 1} * sizeof e, &e, sizeof e, LookPlace) == sizeof e &&
           e.HdrOffset == GetLe32(j.LastAt) &&
           NumberAt(f, e.HdrOffset, look) == GetLe32(j.LastNumber);
}

bool OwnOpen() {
    for (const OwnLiner& o : NetSeen.Own) {
        if (o.State == OwnState::Unconfirmed || o.State == OwnState::Resend) {
            return true;
        }
    }
    return false;
}

void Remember(SeenJam& j, const BaseLook& look) {
    SetLe32(j.DateCreated, look.Header.DateCreated);
    SetLe32(j.BaseMsgNum, look.Header.BaseMsgNum);
    SetLe32(j.ModCounter, look.Header.ModCounter);
    SetLe64(j.HeaderSize, look.HeaderSize);
    SetLe64(j.IndexSize, look.IndexSize);
    SetLe64(j.TextSize, look.TextSize);
}

// Own liners not found once the whole index has been looked at never reached the base (a
// save ended before its append, or the base stayed locked all the time it waited): they go
// out again. The one this save is about to append is not looked for yet. The answer is how
// many are to be sent again.
int MarkUnsent(const MsgIdText* justStaged, bool wholeSeen) {
    int resend = 0;
    for (OwnLiner& o : NetSeen.Own) {
        if (o.State == OwnState::Unconfirmed && wholeSeen &&
            (justStaged == nullptr || !StrEqual(o.MsgId, *justStaged))) {
            if (!MarkOwnResend(o)) {
                continue;
            }
        }
        resend += o.State == OwnState::Resend ? 1 : 0;
    }
    return resend;
}

ImportOutcome Walk(const JamFiles& f, const String255& base, const FtnAddress& self,
                   const ImportClock& now, const MsgIdText* justStaged, bool madeAgain) {
    BaseLook look{};
    const bool ok = LookAtBase(f, look, LookPlace);
    if (!ok && look.HeaderSize == 0 && look.IndexSize == 0 && look.TextSize == 0) {
        return {false, false, false, 0}; // a base whose making was cut off: nothing in it
    }
    if (!ok) {
        WarnDamaged(base, "its header file is not a JAM base (or its index is cut short); "
                          "nothing read from it or written to it");
        return {false, false, false, 0};
    }
    SeenJam& j = NetSeen.Jam;
    const auto count = static_cast<uint32_t>(look.IndexSize / sizeof(JamIndex));
    if (madeAgain || !StillTheBase(f, j, look)) {
        // Everything there now is looked at again: the liners already seen are known by
        // their MSGIDs, and the others from before are credited only if they reach the wall.
        const bool before = madeAgain ? GetLe64(NetSeen.RebuildBeforeNs) != 0
                                      : GetLe32(j.Next) != 0 || GetLe32(j.ModCounter) != 0;
        j = SeenJam{};
        SetLe32(j.RebuildBelow, before ? count : 0);
    }
    ImportReport report{};
    memcpy(report.When, now.When, sizeof report.When);
    ConsiderBegin();
    const uint32_t from = GetLe32(j.Next);
    const uint32_t to =
        count - from > static_cast<uint32_t>(ImportVisitLimit) ? from + ImportVisitLimit : count;
    const uint32_t rebuildBelow = GetLe32(j.RebuildBelow);
    uint32_t looked = 0;
    for (uint32_t i = from; i < to;) {
        const uint32_t n = to - i < CountOf(Entries) ? to - i : CountOf(Entries);
        const uint32_t bytes = n * static_cast<uint32_t>(sizeof(JamIndex));
        if (JamReadAt(f.Index, uint64_t{i} * sizeof(JamIndex), Entries, bytes, LookPlace) !=
            bytes) {
            break; // cut short under the lock: no writer does that; the next look sees more
        }
        for (uint32_t k = 0; k < n; ++k, ++i) {
            const JamIndex& e = Entries[k];
            JamMsgHeader h{};
            size_t size = 0;
            const EntryRead got = ReadEntry(f, e, look, h, size);
            SetLe32(j.Next, i + 1);
            SetLe32(j.LastAt, e.HdrOffset);
            if (got == EntryRead::None) {
                continue;
            }
            ++looked;
            SetLe32(report.Read, GetLe32(report.Read) + 1);
            if (got == EntryRead::Unreadable || got == EntryRead::TooLarge) {
                CountSkipped(report, got == EntryRead::TooLarge ? SkipReason::TooLarge
                                                                : SkipReason::Unreadable);
                continue;
            }
            NetLiner& c = ConsideredLiner();
            const MsgVerdict v =
                got == EntryRead::Read ? ReadLinerMessage(Stored, size, c) : MsgVerdict::Malformed;
            if (ConsiderMessage(v, i < rebuildBelow, self, now, report) == Considered::OwnLiner) {
                // Appended under the lock, it stays as it is until a tosser has sent it
                // (and marked it so): no toss writes over a message of a JAM base, so there
                // is nothing left to watch.
                if (OwnLiner* o = FindOwnLiner(c.MsgId); o != nullptr) {
                    *o = OwnLiner{};
                }
            }
        }
    }
    if (GetLe32(j.Next) != from) {
        SetLe32(j.LastNumber, NumberAt(f, GetLe32(j.LastAt), look));
    }
    const uint32_t taken = MergeConsidered(self, report);
    const uint32_t left = count - GetLe32(j.Next);
    SetLe32(NetSeen.Left, left);
    CountSkipped(report, SkipReason::Backlog, left);

    const int resend = MarkUnsent(justStaged, left == 0);
    Remember(j, look);
    j.Settled = left == 0 && !OwnOpen() ? 1 : 0;
    const bool reported = looked != 0;
    if (reported) {
        KeepImportReport(report);
    }
    return {taken > 0 || reported || ConsideredSerialRaised(), reported, false, resend};
}

} // namespace

uint32_t JamCrc32(TextView text) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : text) {
        auto c = static_cast<uint8_t>(ch);
        c = c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
        crc = Crc32.Entries[(crc ^ c) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

bool JamFromStored(const uint8_t* stored, size_t size, const FtnAddress& origin,
                   uint32_t localSeconds, JamMessage& out) {
    out = JamMessage{};
    if (size < sizeof(MsgHeader)) {
        return false;
    }
    MsgHeader mh{};
    memcpy(&mh, stored, sizeof mh);
    Builder b{out, false};
    AddSubfield(b, JamField::SenderName, Field(mh.FromUserName, sizeof mh.FromUserName));
    AddSubfield(b, JamField::ReceiverName, Field(mh.ToUserName, sizeof mh.ToUserName));
    AddSubfield(b, JamField::Subject, Field(mh.Subject, sizeof mh.Subject));
    char addr[32];
    AddSubfield(b, JamField::OAddress, {addr, FormatFtnAddress(origin, addr, sizeof addr)});
    TextView msgId;
    const auto* body = reinterpret_cast<const char*>(stored + sizeof mh);
    const TextView all{body, size - sizeof mh};
    const TextView text = SubView(all, 0, all.find('\0'));
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\r', at);
        end = end == TextView::npos ? text.size() : end;
        const TextView line = SubView(text, at, end - at);
        at = end + 1;
        if (line.empty() || line[0] != '\1') {
            AddText(b, line);
            continue;
        }
        const TextView kludge = SubView(line, 1);
        if (kludge.starts_with("MSGID: ")) {
            msgId = SubView(kludge, 7);
            AddSubfield(b, JamField::MsgId, msgId);
        } else if (kludge.starts_with("PID: ")) {
            AddSubfield(b, JamField::Pid, SubView(kludge, 5));
        } else {
            AddSubfield(b, JamField::FtsKludge, kludge);
        }
    }
    JamMsgHeader& h = out.Header;
    memcpy(h.Signature, JamSignature, sizeof JamSignature);
    h.Revision = 1;
    h.SubfieldLen = out.SubfieldLen;
    h.MsgIdCrc = msgId.empty() ? NoEntry : JamCrc32(msgId);
    h.ReplyCrc = NoEntry;
    h.DateWritten = localSeconds;
    h.DateProcessed = localSeconds;
    h.Attribute = JamMsgLocal | JamMsgTypeEcho; // written here, not sent: a tosser's scan sends it
    h.TxtLen = out.TxtLen;
    h.PasswordCrc = NoEntry;
    return !b.Full;
}

size_t JamToStored(const uint8_t* subfields, uint32_t subfieldLen, const uint8_t* text,
                   uint32_t txtLen, uint8_t* out) {
    Image im{out, 0, false};
    memset(out, 0, sizeof(MsgHeader));
    im.Len = sizeof(MsgHeader);
    for (uint32_t at = 0; at + sizeof(JamSubfieldHeader) <= subfieldLen;) {
        JamSubfieldHeader sh{};
        memcpy(&sh, subfields + at, sizeof sh);
        at += static_cast<uint32_t>(sizeof sh);
        if (sh.DatLen > subfieldLen - at) {
            return 0; // a subfield running past the header's end
        }
        const TextView data{reinterpret_cast<const char*>(subfields + at), sh.DatLen};
        at += sh.DatLen;
        TextView prefix;
        switch (static_cast<JamField>(sh.LoId)) {
        case JamField::MsgId: prefix = "\1MSGID: "; break;
        case JamField::Pid: prefix = "\1PID: "; break;
        case JamField::FtsKludge: prefix = "\1"; break;
        default: continue; // names, addresses, SEEN-BY and PATH: no liner needs them
        }
        if (data.find('\r') != TextView::npos || data.find('\n') != TextView::npos ||
            data.find('\0') != TextView::npos) {
            return 0; // a line end inside a kludge would make a line of its own
        }
        Emit(im, prefix);
        Emit(im, data);
        Emit(im, "\r");
    }
    Emit(im, {reinterpret_cast<const char*>(text), txtLen});
    Emit(im, TextView("\0", 1));
    return im.Over ? MaxMsgBytes + 1 : im.Len;
}

JamAppendResult JamAppend(const String255& base, const JamMessage& message, const char* place) {
    JamFiles f{};
    // A base as a tosser makes it, numbered from 1.
    JamBaseHeader fresh{};
    memcpy(fresh.Signature, JamSignature, sizeof JamSignature);
    fresh.DateCreated = message.Header.DateWritten;
    fresh.PasswordCrc = NoEntry;
    fresh.BaseMsgNum = 1;
    JamOpenResult opened = JamOpen(base, f);
    if (opened == JamOpenResult::Missing) {
        // No base yet: no toss has made it.
        opened =
            JamCreate(base, &fresh, sizeof fresh, f, place) ? JamOpenResult::Ok : JamOpen(base, f);
    }
    if (opened != JamOpenResult::Ok) {
        return JamAppendResult::Unusable;
    }
    if (!f.Locked && !JamLock(f, JamSaveWaitMs)) {
        JamClose(f);
        return JamAppendResult::Locked;
    }
    if (JamFileSize(f.Header, place) == 0 && JamFileSize(f.Index, place) == 0 &&
        JamFileSize(f.Text, place) == 0) {
        // Three empty files: the making of a base was cut off before its fixed header.
        JamWriteAt(f.Header, 0, &fresh, sizeof fresh, place);
    }
    // Read again under the lock: what was read before it may have changed.
    BaseLook look{};
    if (!LookAtBase(f, look, place) || look.TextSize + message.TxtLen >= 0xFFFFFFFFull ||
        look.HeaderSize + sizeof(JamMsgHeader) + message.SubfieldLen >= 0xFFFFFFFFull) {
        JamUnlock(f);
        JamClose(f);
        return JamAppendResult::Damaged;
    }
    const auto count = static_cast<uint32_t>(look.IndexSize / sizeof(JamIndex));
    JamMsgHeader h = message.Header;
    h.MessageNumber = look.Header.BaseMsgNum + count;
    h.TxtOffset = static_cast<uint32_t>(look.TextSize);
    const JamIndex entry{JamCrc32("All"), static_cast<uint32_t>(look.HeaderSize)};
    JamWriteAt(f.Text, look.TextSize, message.Text, message.TxtLen, place);
    JamWriteAt(f.Header, look.HeaderSize, &h, sizeof h, place);
    JamWriteAt(f.Header, look.HeaderSize + sizeof h, message.Subfields, message.SubfieldLen, place);
    JamWriteAt(f.Index, look.IndexSize, &entry, sizeof entry, place);
    ++look.Header.ActiveMsgs;
    ++look.Header.ModCounter;
    JamWriteAt(f.Header, 0, &look.Header, sizeof look.Header, place);
    FileSync(f.Text, place);
    FileSync(f.Index, place);
    FileSync(f.Header, place);
    JamUnlock(f);
    JamClose(f);
    return JamAppendResult::Appended;
}

ImportOutcome ImportJam(const String255& base, const FtnAddress& self, const ImportClock& now,
                        const MsgIdText* justStaged) {
    const OriginRecord originsBefore = NetOrigins;
    const bool madeAgain = !SeenPairedWithOrigins(now.Ns);
    JamSeenBefore = NetSeen;
    JamFiles f{};
    const JamOpenResult opened = JamOpen(base, f);
    if (opened == JamOpenResult::Missing) {
        // No base: nothing to take in, and no liner of this board's in it either.
        const int resend = MarkUnsent(justStaged, true);
        return {memcmp(&JamSeenBefore, &NetSeen, sizeof NetSeen) != 0, false, false, resend};
    }
    if (opened != JamOpenResult::Ok) {
        return {madeAgain, false, false, 0};
    }
    // Nothing can be new when the fixed header's counter and the three files' sizes are as
    // the last look left them: every JAM writer raises the counter at each change, and a
    // message added makes all three files longer. Read without the lock, this is only a
    // hint that nothing changed; whatever it finds changed is read again under the lock.
    BaseLook quick{};
    if (!madeAgain && NetSeen.Jam.Settled != 0 && !OwnOpen() && LookAtBase(f, quick, LookPlace) &&
        SameBase(NetSeen.Jam, quick)) {
        JamClose(f);
        return {false, false, false, 0};
    }
    if (!JamLock(f, JamLookWaitMs)) {
        JamClose(f);
        return {madeAgain, false, false, 0}; // a toss under way: the next look takes it in
    }
    ImportOutcome got = Walk(f, base, self, now, justStaged, madeAgain);
    JamUnlock(f);
    JamClose(f);
    got.Changed = got.Changed || madeAgain ||
                  memcmp(&JamSeenBefore, &NetSeen, sizeof NetSeen) != 0 ||
                  memcmp(&originsBefore, &NetOrigins, sizeof NetOrigins) != 0;
    return got;
}
