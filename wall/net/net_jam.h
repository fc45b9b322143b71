// Liners in a JAM message base: the base's packed records, a liner's stored message turned
// into a JAM message (kludges as subfields, the text as it is) and back, the append of one
// message and the import that follows the index. Under the base's own lock for every write
// and every walk of the index; no system calls here (the files are the platform's) and no
// allocation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "door/counted_string.h"
#include "wall/net/net_import.h"
#include "wall/net/net_message.h"

// The header file's fixed header, at its start.
struct __attribute__((packed)) JamBaseHeader {
    char Signature[4]; // "JAM" and a NUL
    uint32_t DateCreated;
    uint32_t ModCounter; // raised by every writer at every change
    uint32_t ActiveMsgs;
    uint32_t PasswordCrc;
    uint32_t BaseMsgNum; // the number of the index's first entry
    uint8_t Reserved[1000];
};
static_assert(sizeof(JamBaseHeader) == 1024);

// One message's header in the header file, followed by its subfields.
struct __attribute__((packed)) JamMsgHeader {
    char Signature[4];
    uint16_t Revision;
    uint16_t ReservedWord;
    uint32_t SubfieldLen;
    uint32_t TimesRead;
    uint32_t MsgIdCrc;
    uint32_t ReplyCrc;
    uint32_t ReplyTo;
    uint32_t Reply1st;
    uint32_t ReplyNext;
    uint32_t DateWritten; // local time, in seconds since 1970
    uint32_t DateReceived;
    uint32_t DateProcessed;
    uint32_t MessageNumber;
    uint32_t Attribute;
    uint32_t Attribute2;
    uint32_t TxtOffset; // in the text file
    uint32_t TxtLen;
    uint32_t PasswordCrc;
    uint32_t Cost;
};
static_assert(sizeof(JamMsgHeader) == 76);

// One index entry: message BaseMsgNum + i is entry i.
struct __attribute__((packed)) JamIndex {
    uint32_t ToCrc;
    uint32_t HdrOffset; // 0xFFFFFFFF with ToCrc: no message (deleted)
};
static_assert(sizeof(JamIndex) == 8);

struct __attribute__((packed)) JamSubfieldHeader {
    uint16_t LoId;
    uint16_t HiId;
    uint32_t DatLen;
};
static_assert(sizeof(JamSubfieldHeader) == 8);

// The subfields a liner's message uses (and reads back).
enum class JamField : uint16_t {
    OAddress = 0,
    SenderName = 2,
    ReceiverName = 3,
    MsgId = 4,
    Subject = 6,
    Pid = 7,
    FtsKludge = 2000,
};

constexpr uint32_t JamMsgLocal = 0x00000001;
constexpr uint32_t JamMsgSent = 0x00000010;
constexpr uint32_t JamMsgTypeEcho = 0x01000000;
constexpr uint32_t JamMsgDeleted = 0x80000000;

// JAM's CRC-32 of a name or a MSGID: of its lower-case ASCII, not inverted at the end.
uint32_t JamCrc32(TextView text);

// A JAM message held for writing: the header, its subfields and its text.
struct JamMessage {
    JamMsgHeader Header;
    uint32_t SubfieldLen;
    uint8_t Subfields[2048];
    uint32_t TxtLen;
    uint8_t Text[MaxMsgBytes];
};

// The liner's stored message (WriteLinerMessage's bytes) as a JAM message: the header's
// names and the origin's address as subfields, MSGID and PID as their own, every other
// kludge as an FTS kludge, the rest (the text, the tear line and the origin line) as the
// text. False when it does not fit.
bool JamFromStored(const uint8_t* stored, size_t size, const FtnAddress& origin,
                   uint32_t localSeconds, JamMessage& out);
// A JAM message read from a base as the stored message the liner reader takes: a blank
// header, then the kludges from the subfields, then the text and a NUL. `out` must hold
// MaxMsgBytes. Answers the size, 0 when a subfield holds a line end or a NUL (no kludge does),
// and MaxMsgBytes + 1 when it would not fit.
size_t JamToStored(const uint8_t* subfields, uint32_t subfieldLen, const uint8_t* text,
                   uint32_t txtLen, uint8_t* out);

enum class JamAppendResult : uint8_t {
    Appended,
    Locked,   // another program held the base's lock all the time the door waited
    Damaged,  // the base's fixed header or index is not JAM's: nothing written
    Unusable, // the base's files are not regular files this process may write
};
// Appends one message at the end of the base (made when there is none), under its lock: the
// text, then the header, then the index entry, then the fixed header with one more active
// message and its counter raised; all flushed before the lock goes.
JamAppendResult JamAppend(const String255& base, const JamMessage& message, const char* place);

// How long a save waits for a tosser's lock on the base, and an import at the start.
constexpr uint32_t JamSaveWaitMs = 10000;
constexpr uint32_t JamLookWaitMs = 2000;

// One import from a JAM base: ImportWaiting's rules, following the index from where the
// last look ended, at most ImportVisitLimit messages a look.
ImportOutcome ImportJam(const String255& base, const FtnAddress& self, const ImportClock& now,
                        const MsgIdText* justStaged);
