// The settings the network runs on, as the visit read them: the record net/ and the store
// are handed, with nothing of the settings file's text.
#pragma once

#include "door/counted_string.h"
#include "wall/net/net_message.h"

struct NetConfig {
    bool Enabled;
    String255 Area; // the echo area's folder of *.msg, ending in the separator
    FtnAddress Address;
    BoardName Board;
    CountedString<60> Origin;
    CountedString<60> EchoTag;
};
// On pages of its own, which a visit without the network never writes (NetConfigure).
alignas(4096) inline NetConfig Net;

inline bool NetworkOn() { return Net.Enabled; }
