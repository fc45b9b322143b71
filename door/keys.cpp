// Key input: the four guarded primitives and GetKey, which waits on both sides and folds
// the caller's ANSI cursor sequences and the PC's 0-prefixed keys into one set of codes,
// and a caller's UTF-8 characters into code page 437 where the line's rule says so.
#include "door/keys.h"

#include "door/charset.h"
#include "door/door_state.h"
#include "door/idle_limit.h"
#include "door/platform/console.h"
#include "door/platform/cp437_linux.h"
#include "door/platform/fossil.h"

// The escape decoder gives a slow line this long for each further byte of a caller's
// sequence. The local terminal's sequences are put together in the platform, with a wait
// of their own.
constexpr uint32_t CallerEscapeWaitMs = 25;

bool LocalKeyReady() {
    if (DoorState.WatchEnabled) {
        CheckTimeUp();
        CheckIdle();
    }
    return ConsoleKeyWaiting();
}

uint8_t ReadLocalKey() {
    if (DoorState.WatchEnabled) {
        CheckTimeUp();
        CheckIdle();
        if (DoorState.LocalMode) {
            CheckCarrier(); // the keyboard that is gone
        }
    }
    const uint8_t b = ConsoleReadByte();
    NoteKeyTyped();
    return b;
}

// RemoteCharReady's look, with the byte that waits in the low half of the answer.
static uint16_t PeekRemoteChar() {
    if (DoorState.WatchEnabled) {
        CheckTimeUp();
        CheckIdle();
    }
    if (DoorState.LocalMode) {
        return FossilNothingWaiting;
    }
    return FossilPeek(DoorState.Port);
}

bool RemoteCharReady() { return PeekRemoteChar() != FossilNothingWaiting; }

// In local mode nothing is read and the answer is 0.
uint8_t ReadRemoteChar() {
    if (DoorState.WatchEnabled) {
        CheckTimeUp();
        CheckIdle();
    }
    if (DoorState.LocalMode) {
        return 0;
    }
    if (DoorState.WatchEnabled) {
        CheckCarrier();
    }
    const auto b = static_cast<uint8_t>(FossilReceive(DoorState.Port) & 0xFF);
    NoteKeyTyped();
    return b;
}

struct ScanKey {
    uint8_t Scan;
    KeyCode Key;
};

// The second byte of a PC extended key.
constexpr ScanKey ScanKeys[] = {
    {0x48, KeyCode::KeyUp      }, // "H"
    {0x50, KeyCode::KeyDown    }, // "P"
    {0x4D, KeyCode::KeyRight   }, // "M"
    {0x4B, KeyCode::KeyLeft    }, // "K"
    {0x49, KeyCode::KeyPageUp  }, // "I"
    {0x51, KeyCode::KeyPageDown}, // "Q"
};

// The second byte of a PC extended key (0, scan code) as a key code.
static KeyCode ScanCodeKey(uint8_t scan) {
    for (const ScanKey& row : ScanKeys) {
        if (row.Scan == scan) {
            return row.Key;
        }
    }
    return KeyCode::KeyOther;
}

struct CursorKey {
    char Final;
    KeyCode Key;
};

// The final byte of ESC "[" x, the caller's cursor keys.
constexpr CursorKey CursorKeys[] = {
    {'A', KeyCode::KeyUp   },
    {'B', KeyCode::KeyDown },
    {'C', KeyCode::KeyRight},
    {'D', KeyCode::KeyLeft },
};

static KeyCode CursorFinalKey(uint8_t final) {
    for (const CursorKey& row : CursorKeys) {
        if (static_cast<uint8_t>(row.Final) == final) {
            return row.Key;
        }
    }
    return KeyCode::KeyOther;
}

// Bytes of the caller's that a UTF-8 character seemed to begin and did not finish: each is
// the next key, before anything else is read.
static struct {
    uint8_t Bytes[3];
    uint8_t Count;
} Pending;

static uint8_t TakePending() {
    const uint8_t b = Pending.Bytes[0];
    for (uint8_t i = 1; i < Pending.Count; ++i) {
        Pending.Bytes[i - 1] = Pending.Bytes[i];
    }
    --Pending.Count;
    return b;
}

// The first byte of a key, and whether it came from the caller.
static uint8_t WaitFirstByte(bool& fromCaller) {
    fromCaller = false;
    if (DoorState.LocalMode) {
        while (!LocalKeyReady()) {
        }
        return ReadLocalKey();
    }
    if (Pending.Count > 0) {
        fromCaller = true;
        return TakePending();
    }
    while (!LocalKeyReady() && !RemoteCharReady()) {
    }
    // Both sides may have spoken: the local key wins and the caller's byte stays waiting.
    if (LocalKeyReady()) {
        return ReadLocalKey();
    }
    fromCaller = true;
    return ReadRemoteChar();
}

// A caller's byte from 80h up under a UTF-8 rule: with the bytes that continue it, one
// character, as its code page 437 byte ('?' where code page 437 has none). Each further byte
// gets the escape decoder's wait, and only a byte that can continue a sequence is read. What
// does not make a well-formed character is, under "auto", the caller's bytes in code page 437
// one key each; under "utf8", no key the door takes (KeyOther).
static uint8_t DecodeUtf8(uint8_t lead) {
    const size_t n = Utf8SequenceLength(lead);
    uint8_t bytes[4] = {lead};
    size_t count = 1;
    while (count < n) {
        if (!RemoteCharReady()) {
            DelayMs(CallerEscapeWaitMs);
        }
        const uint16_t peek = PeekRemoteChar();
        if (peek == FossilNothingWaiting || (peek & 0xC0) != 0x80) {
            break;
        }
        bytes[count++] = ReadRemoteChar();
    }
    const int32_t cp = n != 0 && count == n ? Utf8CodePoint(bytes, n) : -1;
    if (cp >= 0) {
        return Cp437FromCodePoint(static_cast<uint32_t>(cp));
    }
    if (LineCharset.Keys == Charset::Utf8) {
        return KeyByte(KeyCode::KeyOther);
    }
    for (size_t i = 1; i < count; ++i) {
        Pending.Bytes[Pending.Count++] = bytes[i];
    }
    return lead;
}

// After an ESC from either side, the caller's next bytes may finish a cursor sequence.
// The second wait happens whatever the second byte is, so ESC "x" costs 25 ms too.
static uint8_t DecodeEscape() {
    if (!RemoteCharReady()) {
        DelayMs(CallerEscapeWaitMs);
    }
    if (!RemoteCharReady()) {
        return KeyByte(KeyCode::KeyEscape);
    }
    uint8_t c = ReadRemoteChar();
    if (!RemoteCharReady()) {
        DelayMs(CallerEscapeWaitMs);
    }
    if (RemoteCharReady() && c == '[') {
        c = KeyByte(CursorFinalKey(ReadRemoteChar()));
    }
    return c;
}

// A 0 byte with nothing behind it at once is a plain 0.
static uint8_t DecodeExtended() {
    if (LocalKeyReady()) {
        return KeyByte(ScanCodeKey(ReadLocalKey()));
    }
    if (RemoteCharReady()) {
        return KeyByte(ScanCodeKey(ReadRemoteChar()));
    }
    return 0;
}

KeyCode GetKey() {
    bool fromCaller = false;
    uint8_t c = WaitFirstByte(fromCaller);
    if (fromCaller && c >= 0x80 && LineCharset.Keys != Charset::Cp437) {
        return static_cast<KeyCode>(DecodeUtf8(c));
    }
    if (c == KeyByte(KeyCode::KeyEscape)) {
        c = DecodeEscape();
    }
    if (c == 0) {
        c = DecodeExtended();
    }
    return static_cast<KeyCode>(c);
}
