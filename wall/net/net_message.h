// Liners as FTN echomail: the stored message (*.msg, the header record and a body of CR
// lines) that carries one liner between boards, written into a fixed buffer and read from
// one. No system calls and no allocation here; the area's files are the platform's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "door/counted_string.h"
#include "door/platform/msg_area.h"
#include "wall/store/records.h"

// The stored message's header, as every tosser writes it: names and date NUL-terminated.
struct __attribute__((packed)) MsgHeader {
    char FromUserName[36];
    char ToUserName[36];
    char Subject[72];
    char DateTime[20]; // "22 Dec 26  07:04:21"
    uint8_t TimesRead[2];
    uint8_t DestNode[2];
    uint8_t OrigNode[2];
    uint8_t Cost[2];
    uint8_t OrigNet[2];
    uint8_t DestNet[2];
    uint8_t DestZone[2];
    uint8_t OrigZone[2];
    uint8_t DestPoint[2];
    uint8_t OrigPoint[2];
    uint8_t ReplyTo[2];
    uint8_t Attribute[2];
    uint8_t NextReply[2];
};
static_assert(sizeof(MsgHeader) == 190);

constexpr uint16_t MsgAttrLocal = 0x0100; // written here, for the tosser to export

struct FtnAddress {
    uint16_t Zone;
    uint16_t Net;
    uint16_t Node;
    uint16_t Point;
};

// A date and time in UTC, the order key of liners from every board.
using UtcTime = CalendarTime;

using BoardName = CountedString<36>;
using MsgIdText = CountedString<47>; // "21:1/101 6765a3b1" and room for a 5D address

// One liner as it travels: what the wall keeps, and where and when it was written.
struct NetLiner {
    LinerRecord Liner;
    BoardName Board;
    MsgIdText MsgId;
    FtnAddress From; // the address in the MSGID
    char When[14];   // YYYYMMDDHHMMSS in UTC: compared as text, it orders by time
};

// What the reader made of a message: a liner, or why it was passed over.
enum class MsgVerdict : uint8_t {
    Liner,
    NotLiner,      // no liner kludge: ordinary echomail, the tosser's own mark
    Malformed,     // a liner kludge, but a field missing, doubled or out of range
    FutureVersion, // a liner format this door does not know yet
    TooLarge,      // more bytes than any liner message takes
};
constexpr int MsgVerdicts = 5;
const char* MsgVerdictName(MsgVerdict v);

// The whole message of one liner is a few hundred bytes; a tosser adds PATH and SEEN-BY
// lines. Anything longer than this is not one of ours.
constexpr size_t MaxMsgBytes = 16384;

// The liner format this door writes, in the liner kludge. A message of a later major
// version is passed over; a later minor version only adds fields and is read.
constexpr int LinerFormatMajor = 1;
constexpr int LinerFormatMinor = 0;

bool ParseFtnAddress(TextView text, FtnAddress& out);
bool SameAddress(const FtnAddress& a, const FtnAddress& b);
// "zone:net/node", with ".point" when the point is not 0.
size_t FormatFtnAddress(const FtnAddress& a, char* out, size_t cap);
void FormatWhen(const UtcTime& t, char (&when)[14]);
// True for 14 digits of a date and time from 1980 on, each field in its range.
bool ValidWhen(TextView text);

struct MsgWriteInput {
    const NetLiner* Liner;
    const UtcTime* Now;
    TextView Origin; // the origin line's text, before the address
};

// The message of one liner, header and body, into `out`; the answer is its length.
size_t WriteLinerMessage(const MsgWriteInput& in, uint8_t* out, size_t cap);

// Reads one stored message of `size` bytes. On Liner, `out` holds the liner; otherwise
// `out` is left in an unspecified but harmless state.
MsgVerdict ReadLinerMessage(const uint8_t* bytes, size_t size, NetLiner& out);
