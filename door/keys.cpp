// Key input: the four guarded primitives and GetKey, which waits on both sides and folds
// the caller's ANSI cursor sequences and the PC's 0-prefixed keys into one set of codes.
#include "door/keys.h"

#include <array>

#include "door/door_state.h"
#include "door/idle_limit.h"
#include "door/platform/console.h"
#include "door/platform/fossil.h"

// The escape decoder gives a slow line this long for each further byte of a caller's
// sequence. The local terminal's sequences are put together in the platform, with a wait
// of their own.
constexpr std::uint32_t CallerEscapeWaitMs = 25;

bool LocalKeyReady() {
    if (DoorState.WatchEnabled) {
        CheckTimeUp();
        CheckIdle();
    }
    return ConsoleKeyWaiting();
}

std::uint8_t ReadLocalKey() {
    if (DoorState.WatchEnabled) {
        CheckTimeUp();
        CheckIdle();
        if (DoorState.LocalMode) {
            CheckCarrier(); // the keyboard that is gone
        }
    }
    const std::uint8_t b = ConsoleReadByte();
    NoteKeyTyped();
    return b;
}

bool RemoteCharReady() {
    if (DoorState.WatchEnabled) {
        CheckTimeUp();
        CheckIdle();
    }
    if (DoorState.LocalMode) {
        return false;
    }
    return FossilPeek(DoorState.Port) != FossilNothingWaiting;
}

// In local mode nothing is read and the answer is 0.
std::uint8_t ReadRemoteChar() {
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
    const auto b = static_cast<std::uint8_t>(FossilReceive(DoorState.Port) & 0xFF);
    NoteKeyTyped();
    return b;
}

struct ScanKey {
    std::uint8_t Scan;
    KeyCode Key;
};

// The second byte of a PC extended key.
constexpr std::array<ScanKey, 6> ScanKeys = {{
    {0x48, KeyCode::KeyUp},       // "H"
    {0x50, KeyCode::KeyDown},     // "P"
    {0x4D, KeyCode::KeyRight},    // "M"
    {0x4B, KeyCode::KeyLeft},     // "K"
    {0x49, KeyCode::KeyPageUp},   // "I"
    {0x51, KeyCode::KeyPageDown}, // "Q"
}};

// The second byte of a PC extended key (0, scan code) as a key code.
static KeyCode ScanCodeKey(std::uint8_t scan) {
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
constexpr std::array<CursorKey, 4> CursorKeys = {{
    {'A', KeyCode::KeyUp},
    {'B', KeyCode::KeyDown},
    {'C', KeyCode::KeyRight},
    {'D', KeyCode::KeyLeft},
}};

static KeyCode CursorFinalKey(std::uint8_t final) {
    for (const CursorKey& row : CursorKeys) {
        if (static_cast<std::uint8_t>(row.Final) == final) {
            return row.Key;
        }
    }
    return KeyCode::KeyOther;
}

static std::uint8_t WaitFirstByte() {
    if (DoorState.LocalMode) {
        while (!LocalKeyReady()) {
        }
        return ReadLocalKey();
    }
    while (!LocalKeyReady() && !RemoteCharReady()) {
    }
    // Both sides may have spoken: the local key wins and the caller's byte stays waiting.
    return LocalKeyReady() ? ReadLocalKey() : ReadRemoteChar();
}

// After an ESC from either side, the caller's next bytes may finish a cursor sequence.
// The second wait happens whatever the second byte is, so ESC "x" costs 25 ms too.
static std::uint8_t DecodeEscape() {
    if (!RemoteCharReady()) {
        DelayMs(CallerEscapeWaitMs);
    }
    if (!RemoteCharReady()) {
        return KeyByte(KeyCode::KeyEscape);
    }
    std::uint8_t c = ReadRemoteChar();
    if (!RemoteCharReady()) {
        DelayMs(CallerEscapeWaitMs);
    }
    if (RemoteCharReady() && c == '[') {
        c = KeyByte(CursorFinalKey(ReadRemoteChar()));
    }
    return c;
}

// A 0 byte with nothing behind it at once is a plain 0.
static std::uint8_t DecodeExtended() {
    if (LocalKeyReady()) {
        return KeyByte(ScanCodeKey(ReadLocalKey()));
    }
    if (RemoteCharReady()) {
        return KeyByte(ScanCodeKey(ReadRemoteChar()));
    }
    return 0;
}

KeyCode GetKey() {
    std::uint8_t c = WaitFirstByte();
    if (c == KeyByte(KeyCode::KeyEscape)) {
        c = DecodeEscape();
    }
    if (c == 0) {
        c = DecodeExtended();
    }
    return static_cast<KeyCode>(c);
}
