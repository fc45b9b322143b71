// The settings the network runs on, as the visit read them: the record net/ and the store
// are handed, with nothing of the settings file's text.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"
#include "wall/net/net_message.h"

// How the echo area is kept: a folder of *.msg stored messages, or a JAM message base.
enum class NetFormat : uint8_t { Msg, Jam };

struct NetConfig {
    bool Enabled;
    NetFormat Format;
    String255 Area; // the folder of *.msg, ending in the separator; or the JAM base's path
                    // without an extension
    FtnAddress Address;
    BoardName Board;
    CountedString<60> Origin;
    CountedString<60> EchoTag;
};
// On pages of its own, which a visit without the network never writes (NetConfigure).
alignas(4096) inline NetConfig Net;

inline bool NetworkOn() { return Net.Enabled; }
