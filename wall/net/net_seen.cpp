// The seen record's lookups and its bounds. No system calls here.
#include "wall/net/net_seen.h"

#include <string.h>

#include "door/base/text_rules.h"

// On pages of its own: a visit without the network never touches it.
alignas(4096) SeenRecord NetSeen;

uint64_t GetLe64(const LeUint64& v) { return LeValue(v.Bytes); }

void SetLe64(LeUint64& v, uint64_t n) { LeStore(v.Bytes, n); }

bool SeenPairedWithOrigins(uint64_t nowNs) {
    const uint32_t pair = GetLe32(NetSeen.Pair);
    if (memcmp(NetSeen.Magic, SeenMagic, sizeof SeenMagic) == 0 && pair != 0 &&
        pair == GetLe32(NetOrigins.SeenPair)) {
        return true;
    }
    // Either record there before means a record lost: the liners already in the area may
    // have been credited. Neither there is a board's first look at the area.
    const bool hadRecord = (memcmp(NetSeen.Magic, SeenMagic, sizeof SeenMagic) == 0 && pair != 0) ||
                           GetLe32(NetOrigins.SeenPair) != 0;
    // A number neither record had: the next loss of either shows again.
    uint32_t next = static_cast<uint32_t>(nowNs / 1000000000u);
    if (next == 0 || next == pair || next == GetLe32(NetOrigins.SeenPair)) {
        next = pair + GetLe32(NetOrigins.SeenPair) + 1;
    }
    NetSeen = SeenRecord{};
    memcpy(NetSeen.Magic, SeenMagic, sizeof SeenMagic);
    SetLe32(NetSeen.Pair, next);
    PairWithSeen(next);
    SetLe64(NetSeen.RebuildBeforeNs, hadRecord ? nowNs : 0);
    return false;
}

// FNV-1a over the MSGID's text.
uint64_t MsgIdHash(const MsgIdText& id) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : StrView(id)) {
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// A stored count, never more than the record holds (a damaged file's may be).
static uint32_t AtMost(uint32_t count, uint32_t capacity) {
    return count < capacity ? count : capacity;
}

bool SeenLiner(uint64_t idHash) {
    const uint32_t n = AtMost(GetLe32(NetSeen.LinerCount), SeenLinerCapacity);
    for (uint32_t i = 0; i < n; ++i) {
        if (GetLe64(NetSeen.Liners[i]) == idHash) {
            return true;
        }
    }
    return false;
}

void RememberLiner(uint64_t idHash) {
    if (SeenLiner(idHash)) {
        return;
    }
    const uint32_t next = GetLe32(NetSeen.LinerNext) % SeenLinerCapacity;
    SetLe64(NetSeen.Liners[next], idHash);
    SetLe32(NetSeen.LinerNext, (next + 1) % SeenLinerCapacity);
    const uint32_t count = GetLe32(NetSeen.LinerCount);
    if (count < SeenLinerCapacity) {
        SetLe32(NetSeen.LinerCount, count + 1);
    }
}

static uint32_t FileCount() { return AtMost(GetLe32(NetSeen.FileCount), SeenFileCapacity); }

bool SeenFileKnown(uint64_t key) {
    const uint32_t n = FileCount();
    for (uint32_t i = 0; i < n; ++i) {
        if (GetLe64(NetSeen.Files[i].Key) == key) {
            return true;
        }
    }
    return false;
}

void KeepSeenFiles(uint64_t frontierNs, const SeenFile* add, int count) {
    uint32_t kept = 0;
    const uint32_t n = FileCount();
    for (uint32_t i = 0; i < n; ++i) {
        if (GetLe64(NetSeen.Files[i].ChangedNs) >= frontierNs) {
            NetSeen.Files[kept++] = NetSeen.Files[i];
        }
    }
    // What finds no room is looked at again at the next look: read twice, never lost.
    for (int i = 0; i < count && kept < SeenFileCapacity; ++i) {
        if (GetLe64(add[i].ChangedNs) >= frontierNs) {
            NetSeen.Files[kept++] = add[i];
        }
    }
    for (uint32_t i = kept; i < n; ++i) {
        NetSeen.Files[i] = SeenFile{};
    }
    SetLe32(NetSeen.FileCount, kept);
}

void WatchOwnLiner(const LinerRecord& liner, const char (&when)[14], const MsgIdText& msgId) {
    OwnLiner* slot = FindOwnLiner(msgId);
    for (OwnLiner& o : NetSeen.Own) {
        if (slot == nullptr && o.State == OwnState::Free) {
            slot = &o;
        }
    }
    if (slot == nullptr) {
        // Full: the oldest goes, after moving the rest up, so the slots stay in the order
        // the liners were written.
        memmove(NetSeen.Own, NetSeen.Own + 1, sizeof(OwnLiner) * (OwnLinerCapacity - 1));
        slot = &NetSeen.Own[OwnLinerCapacity - 1];
    }
    *slot = OwnLiner{};
    slot->State = OwnState::Unconfirmed;
    slot->Liner = liner;
    memcpy(slot->When, when, sizeof slot->When);
    slot->MsgId = msgId;
}

bool MarkOwnResend(OwnLiner& o) {
    if (o.Resent >= MostResends) {
        o = OwnLiner{};
        return false;
    }
    o.State = OwnState::Resend;
    return true;
}

OwnLiner* FindOwnLiner(const MsgIdText& msgId) {
    for (OwnLiner& o : NetSeen.Own) {
        if (o.State != OwnState::Free && StrEqual(o.MsgId, msgId)) {
            return &o;
        }
    }
    return nullptr;
}
